#include "shell/routing.h"

#include <gtest/gtest.h>

#include "shell/acl.h"
#include "support/fake_shell.h"

namespace {

struct Answer {
  bool answered = false;
  bool ok = false;
  std::string text;
  common::ErrorKind kind;
};

class RoutingTest : public ::testing::Test {
 protected:
  Answer call(const std::string& name, common::Json args = common::Json::object(),
              bool own_origin = true) {
    Answer a;
    shell::Reply reply([&a](bool ok, std::string text, common::ErrorKind kind) {
      a.answered = true;
      a.ok = ok;
      a.text = std::move(text);
      a.kind = std::move(kind);
    });
    shell::route_call(shell::CallTarget{fake, fake, context, handler}, name, std::move(args), reply,
                      own_origin);
    return a;
  }

  shell_test::FakeShell fake;
  shell::AppContext context = shell::generate_context();
  int handler_calls = 0;
  shell::CommandHandler handler = [this](shell::AppHandle&, const std::string& name,
                                         common::Json args, shell::Reply reply) {
    ++handler_calls;
    if (name != "list_cases") return false;
    reply.resolve(common::Json{{"got", args}}.dump());
    return true;
  };
};

TEST(Acl, GrantHoldsTheDefaultSetsTitleAndDialogs) {
  EXPECT_EQ(shell::acl_grant_size(), 96u);
  for (const char* allowed :
       {"plugin:window|set_title", "plugin:window|title", "plugin:window|is_visible",
        "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save", "plugin:event|emit",
        "plugin:event|listen", "plugin:event|unlisten", "plugin:app|version",
        "plugin:webview|webview_size", "plugin:menu|new"}) {
    EXPECT_TRUE(shell::acl_allows(allowed)) << allowed;
  }
  for (const char* refused :
       {"plugin:window|show", "plugin:window|hide", "plugin:window|close", "plugin:window|set_size",
        "plugin:window|set_fullscreen", "plugin:webview|set_webview_zoom",
        "plugin:webview|create_webview", "plugin:dialog|ask", "plugin:shell|open",
        "plugin:window|Set_title"}) {
    EXPECT_FALSE(shell::acl_allows(refused)) << refused;
  }
  EXPECT_FALSE(shell::acl_allows("plugin:window|set_title", "other"));
  EXPECT_FALSE(shell::acl_allows("plugin:window|set_title", "main", false));
}

TEST_F(RoutingTest, RefusedFacilityCallsNameTheCommandAndRunNothing) {
  for (const char* name : {"plugin:window|show", "plugin:window|hide", "plugin:window|close",
                           "plugin:window|set_size", "plugin:window|set_fullscreen",
                           "plugin:webview|set_webview_zoom", "plugin:webview|create_webview"}) {
    Answer a = call(name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, std::string("Command ") + name + " not allowed by ACL");
  }
  EXPECT_EQ(handler_calls, 0);
  EXPECT_EQ(fake.title, "vANTREL / Tamsard");
}

TEST_F(RoutingTest, TitleCanBeSetAndRead) {
  Answer set = call("plugin:window|set_title", {{"title", "vANTREL"}});
  EXPECT_TRUE(set.ok) << set.text;
  EXPECT_EQ(set.text, "null");
  EXPECT_EQ(fake.title, "vANTREL");
  EXPECT_EQ(call("plugin:window|title").text, "\"vANTREL\"");
  Answer bad = call("plugin:window|set_title", {{"title", 3}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("title"), std::string::npos);
}

TEST_F(RoutingTest, WindowQueriesAndAppInformation) {
  EXPECT_EQ(call("plugin:window|is_visible").text, "true");
  EXPECT_EQ(call("plugin:window|is_fullscreen").text, "false");
  EXPECT_EQ(common::Json::parse(call("plugin:window|inner_size").text),
            (common::Json{{"width", 1440}, {"height", 900}}));
  EXPECT_EQ(call("plugin:window|scale_factor").text, "1.0");
  EXPECT_EQ(call("plugin:app|name").text, "\"Vantrel\"");
  EXPECT_EQ(call("plugin:app|version").text, "\"0.1.2\"");
  EXPECT_EQ(call("plugin:app|identifier").text, "\"dev.korvath.vantrel\"");
}

TEST_F(RoutingTest, EventsFromThePageReachEveryListener) {
  Answer id1 = call("plugin:event|listen", {{"event", "advanced-mode-changed"}});
  Answer id2 = call("plugin:event|listen", {{"event", "advanced-mode-changed"}});
  ASSERT_TRUE(id1.ok && id2.ok);
  EXPECT_NE(id1.text, id2.text);
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "x"}, {"eventId", 1}}).ok);

  Answer emitted = call("plugin:event|emit", {{"event", "ui-note"}, {"payload", {{"a", 1}}}});
  EXPECT_TRUE(emitted.ok);
  ASSERT_EQ(fake.emitted.size(), 1u);
  EXPECT_EQ(fake.emitted[0].first, "ui-note");
  EXPECT_EQ(fake.emitted[0].second, "{\"a\":1}");

  Answer bad = call("plugin:event|emit", {{"event", "bad name\n"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(fake.emitted.size(), 1u);
}

TEST_F(RoutingTest, DialogCallsReachTheNativeDialogs) {
  EXPECT_TRUE(call("plugin:dialog|message", {{"message", "hi"}}).ok);
  EXPECT_TRUE(call("plugin:dialog|open", {{"directory", true}}).ok);
  ASSERT_EQ(fake.dialogs.size(), 2u);
  EXPECT_EQ(fake.dialogs[0].first, "message");
  EXPECT_EQ(fake.dialogs[1].first, "open");
}

TEST_F(RoutingTest, GrantedButUnimplementedFacilityCallsSaySo) {
  Answer a = call("plugin:menu|new");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "plugin:menu|new is not available in this shell");
}

TEST_F(RoutingTest, OwnCommandsGoToTheHandlerWithTheirArguments) {
  Answer a = call("list_cases", {{"caseId", "case_1"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(common::Json::parse(a.text), (common::Json{{"got", {{"caseId", "case_1"}}}}));
  Answer nulled = call("list_cases", nullptr);
  EXPECT_EQ(common::Json::parse(nulled.text), (common::Json{{"got", common::Json::object()}}));
}

TEST_F(RoutingTest, UnknownNamesAreRejectedNamingExactlyTheNameSent) {
  for (const char* name : {"List_cases", "list_cases ", "list_case", "", "plugin-ish"}) {
    Answer a = call(name);
    EXPECT_TRUE(a.answered);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.kind.name, "shell.command_not_found");
    EXPECT_EQ(a.kind.fields, (common::ErrorFields{{"name", name}}));
  }
}

TEST_F(RoutingTest, NonObjectArgumentsAreRefusedBeforeTheHandler) {
  for (const common::Json& args : {common::Json::array({1}), common::Json("x"), common::Json(3)}) {
    Answer a = call("list_cases", args);
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.text.find("expected a JSON object"), std::string::npos);
  }
  EXPECT_EQ(handler_calls, 0);
}

TEST_F(RoutingTest, PagesOfAnotherOriginCanCallNothing) {
  Answer own = call("list_cases", common::Json::object(), false);
  EXPECT_FALSE(own.ok);
  EXPECT_EQ(own.text, "Command list_cases not allowed by ACL");
  EXPECT_EQ(handler_calls, 0);
}

TEST_F(RoutingTest, ThrowingHandlerStillAnswersOnce) {
  handler = [](shell::AppHandle&, const std::string&, common::Json, shell::Reply) -> bool {
    throw std::runtime_error("boom");
  };
  Answer a = call("anything");
  EXPECT_TRUE(a.answered);
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("boom"), std::string::npos);
}

}  // namespace

/*
 * Sends calls by name through shell::route_call against a fake shell and checks the answer text,
 * the error kind and the effects left on the fake. A call is tested against the grant first, then
 * goes either to a built-in window, event, dialog or app facility or to the command handler, whose
 * false return means the name is unknown. The fixture's call() turns the reply callback into a
 * plain value, so the tests read as request and answer. The last tests build the refusals
 * directly, without routing, to pin their wording and kinds.
 */
#include "shell/routing.h"

#include <gtest/gtest.h>

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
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
  // Routes one call and returns its answer. The callback writes into the local `a` by reference,
  // so the reply has to come before route_call returns; a handler that kept the Reply for later
  // would write to a dead object. If nothing replies, `answered` stays false, which is why some
  // tests check it separately from `ok`.
  Answer call(const std::string& name, common::Json args = common::Json::object(),
              bool own_origin = true) {
    Answer a;
    shell::Reply reply([&a](bool ok, std::string text, common::ErrorKind kind) {
      a.answered = true;
      a.ok = ok;
      a.text = std::move(text);
      a.kind = std::move(kind);
    });
    // The one fake fills two places of the target, so effects on either are read from the same
    // object.
    shell::route_call(shell::CallTarget{fake, fake, context, handler}, name, std::move(args), reply,
                      own_origin);
    return a;
  }

  shell_test::FakeShell fake;
  shell::AppContext context = shell::generate_context();
  // Counts each entry to the default handler, also for names it then declines, so zero proves that
  // routing stopped earlier. Each test gets a new fixture, so the count starts at zero.
  int handler_calls = 0;
  shell::CommandHandler handler = [this](shell::AppHandle&, const std::string& name,
                                         common::Json args, shell::Reply reply) {
    ++handler_calls;
    // Declining leaves the reply unused; routing then answers with shell.command_not_found.
    if (name != "list_cases") return false;
    // Echoes the arguments so that a test can see what routing handed over, not just what the page
    // sent.
    reply.resolve(common::Json{{"got", args}}.dump());
    return true;
  };
};

TEST(Acl, GrantHoldsTheDefaultSetsTitleAndDialogs) {
  // The exact size makes an added or dropped grant fail here even when it is not among the names
  // sampled below.
  EXPECT_EQ(shell::acl_grant_size(), 96u);
  for (const char* allowed :
       {"plugin:window|set_title", "plugin:window|title", "plugin:window|is_visible",
        "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save", "plugin:event|emit",
        "plugin:event|listen", "plugin:event|unlisten", "plugin:app|version",
        "plugin:webview|webview_size", "plugin:menu|new"}) {
    EXPECT_TRUE(shell::acl_allows(allowed)) << allowed;
  }
  // The last name differs from a granted one only in its capital S: matching is case-sensitive.
  for (const char* refused :
       {"plugin:window|show", "plugin:window|hide", "plugin:window|close", "plugin:window|set_size",
        "plugin:window|set_fullscreen", "plugin:webview|set_webview_zoom",
        "plugin:webview|create_webview", "plugin:dialog|ask", "plugin:shell|open",
        "plugin:window|Set_title"}) {
    EXPECT_FALSE(shell::acl_allows(refused)) << refused;
  }
  // A granted name is still refused when the second argument is "other" instead of "main", or when
  // the third is false.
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
    EXPECT_KIND(a, "app.not_allowed", {{"command", name}});
  }
  // Neither the handler ran nor did the title change, so the refusal came before any effect.
  EXPECT_EQ(handler_calls, 0);
  EXPECT_EQ(fake.title, "vANTREL / Tamsard");
}

TEST_F(RoutingTest, TitleCanBeSetAndRead) {
  Answer set = call("plugin:window|set_title", {{"title", "vANTREL"}});
  EXPECT_TRUE(set.ok) << set.text;
  // A call with no result still answers with JSON text, here null.
  EXPECT_EQ(set.text, "null");
  EXPECT_EQ(fake.title, "vANTREL");
  EXPECT_EQ(call("plugin:window|title").text, "\"vANTREL\"");
  Answer bad = call("plugin:window|set_title", {{"title", 3}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("title"), std::string::npos);
  EXPECT_KIND(bad, "app.invalid_args",
              {{"command", "plugin:window|set_title"}, {"arg", "title"}, {"detail", "expected a string"}});
  // A space is enough to make an event name invalid; the refusal blames the `event` argument.
  Answer event = call("plugin:event|emit", {{"event", "a b"}});
  EXPECT_KIND(event, "app.invalid_args", {{"command", "plugin:event|emit"}, {"arg", "event"}});
}

TEST_F(RoutingTest, WindowQueriesAndAppInformation) {
  EXPECT_EQ(call("plugin:window|is_visible").text, "true");
  EXPECT_EQ(call("plugin:window|is_fullscreen").text, "false");
  // Parsed before comparing, so key order does not matter. The scale factor below is compared as
  // raw text and must keep its decimal: 1.0, not 1.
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
  // Two listeners on the same event name must get different ids.
  EXPECT_NE(id1.text, id2.text);
  // Nothing in this test listens to "x", yet the call succeeds: unlisten is not an error for an
  // unknown event name.
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "x"}, {"eventId", 1}}).ok);

  Answer emitted = call("plugin:event|emit", {{"event", "ui-note"}, {"payload", {{"a", 1}}}});
  EXPECT_TRUE(emitted.ok);
  ASSERT_EQ(fake.emitted.size(), 1u);
  EXPECT_EQ(fake.emitted[0].first, "ui-note");
  // The payload is passed on as compact JSON text, not as a parsed value.
  EXPECT_EQ(fake.emitted[0].second, "{\"a\":1}");

  Answer bad = call("plugin:event|emit", {{"event", "bad name\n"}});
  EXPECT_FALSE(bad.ok);
  // Still the one event from before, so the refused emit never reached the shell.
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
  // This name is in the grant, as the Acl test shows, so it passes that check and fails later with
  // a different text from an ACL refusal.
  Answer a = call("plugin:menu|new");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "plugin:menu|new is not available in this shell");
}

TEST_F(RoutingTest, OwnCommandsGoToTheHandlerWithTheirArguments) {
  Answer a = call("list_cases", {{"caseId", "case_1"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(common::Json::parse(a.text), (common::Json{{"got", {{"caseId", "case_1"}}}}));
  // Null arguments become an empty object before the handler sees them, so a handler need not deal
  // with null.
  Answer nulled = call("list_cases", nullptr);
  EXPECT_EQ(common::Json::parse(nulled.text), (common::Json{{"got", common::Json::object()}}));
}

TEST_F(RoutingTest, UnknownNamesAreRejectedNamingExactlyTheNameSent) {
  // Near misses in case, trailing space and spelling stay unknown, and the name comes back
  // untrimmed. "plugin-ish" lacks the colon of the "plugin:" names and is treated like any other
  // unknown command.
  for (const char* name : {"List_cases", "list_cases ", "list_case", "", "plugin-ish"}) {
    Answer a = call(name);
    EXPECT_TRUE(a.answered);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.kind.name, "shell.command_not_found");
    EXPECT_EQ(a.kind.fields, (common::ErrorFields{{"name", name}}));
  }
}

TEST_F(RoutingTest, NonObjectArgumentsAreRefusedBeforeTheHandler) {
  // An array, a string and a number are refused alike. `arg` is empty in the kind because the
  // arguments as a whole are wrong, not one named member.
  for (const common::Json& args : {common::Json::array({1}), common::Json("x"), common::Json(3)}) {
    Answer a = call("list_cases", args);
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.text.find("expected a JSON object"), std::string::npos);
    EXPECT_KIND(a, "app.invalid_args",
                {{"command", "list_cases"}, {"arg", ""}, {"detail", "expected a JSON object"}});
  }
  EXPECT_EQ(handler_calls, 0);
}

TEST_F(RoutingTest, PagesOfAnotherOriginCanCallNothing) {
  // The origin check also covers the application's own commands, which would otherwise reach the
  // handler: the same call succeeds from the page's own origin.
  Answer own = call("list_cases", common::Json::object(), false);
  EXPECT_FALSE(own.ok);
  EXPECT_EQ(own.text, "Command list_cases not allowed by ACL");
  EXPECT_KIND(own, "app.not_allowed", {{"command", "list_cases"}});
  EXPECT_EQ(handler_calls, 0);
}

TEST_F(RoutingTest, ThrowingHandlerStillAnswersOnce) {
  // The body only throws, so without the explicit bool the lambda would return void and not fit
  // the handler type. It drops its Reply unanswered; routing has to catch the exception and answer
  // instead.
  handler = [](shell::AppHandle&, const std::string&, common::Json, shell::Reply) -> bool {
    throw std::runtime_error("boom");
  };
  Answer a = call("anything");
  EXPECT_TRUE(a.answered);
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("boom"), std::string::npos);
  EXPECT_KIND(a, "app.unexpected_failure", {{"command", "anything"}, {"detail", "boom"}});
  EXPECT_EQ(a.text, "Command anything failed: boom");
}

// The refusals a caller other than the page's own client meets, in the table the interface words.
TEST(CallerFaults, EveryKindIsInTheSharedTableWithItsText) {
  auto table = error_kinds_table();
  using K = shell::RoutingErrorKind;
  // Builds an error for each kind from the table's fields and compares it with the table. The
  // lambda's last return takes whatever is not matched above it, so a new kind needs its own
  // branch or it would be built as an unexpected failure.
  check_error_kinds(
      [](K k, const common::ErrorFields& f) {
        const std::string command = common::error_field(f, "command");
        if (k == K::kInvalidArgs)
          return shell::invalid_args(command, common::error_field(f, "arg"),
                                     common::error_field(f, "detail"));
        if (k == K::kNotAllowed) return shell::not_allowed(command);
        return shell::unexpected_failure(shell::FailedAt::kHandler, command,
                                         common::error_field(f, "detail"));
      },
      table,
      // The page's sign of a core older than itself (core/optionalCommands.ts), never worded.
      {K::kCommandNotFound});
}

TEST(CallerFaults, EachFailureWithoutAnAnswerKeepsItsWords) {
  // `words` is put before the detail for kBackground: "后台任务执行异常: " plus "task 2 panicked". With an
  // empty detail the kRouting text ends at "failed", without a colon. The kind is the same for all
  // four places of failure; only the text tells them apart.
  const struct {
    shell::FailedAt at;
    std::string command, detail, words, text;
  } cases[] = {
      {shell::FailedAt::kHandler, "c", "oops", "", "command `c` failed unexpectedly: oops"},
      {shell::FailedAt::kAnswer, "c", "bad utf-8", "",
       "failed to convert the answer of command `c` to JSON: bad utf-8"},
      {shell::FailedAt::kRouting, "c", "", "", "Command c failed"},
      {shell::FailedAt::kBackground, "", "task 2 panicked", "后台任务执行异常: ",
       "后台任务执行异常: task 2 panicked"},
  };
  for (const auto& c : cases) {
    const common::Error e = shell::unexpected_failure(c.at, c.command, c.detail, c.words);
    EXPECT_EQ(e.text, c.text);
    EXPECT_KIND(e, "app.unexpected_failure", {{"command", c.command}, {"detail", c.detail}});
  }
  // A reader's own kind stays under the argument's words; a failure without one becomes the
  // argument's refusal.
  const common::Error kept =
      shell::invalid_args("c", "req", "", common::Error{"已拒绝", common::ErrorKind{"db.busy", {}}});
  // The text is wrapped with the argument and command, while db.busy survives, so a caller can
  // still react to the original cause.
  EXPECT_EQ(kept.text, "invalid args `req` for command `c`: 已拒绝");
  EXPECT_EQ(kept.kind.name, "db.busy");
  // This cause has no kind of its own, so the prefix and its text are joined into `detail`:
  // "element 1: " plus "missing field `x`".
  EXPECT_KIND(shell::invalid_args("c", "req", "element 1: ", common::Error{"missing field `x`"}),
              "app.invalid_args", {{"arg", "req"}, {"detail", "element 1: missing field `x`"}});
}

}  // namespace

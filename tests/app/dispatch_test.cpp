/*
 * Sends commands through app::dispatch on a FakeApp over a temporary folder and reads each outcome
 * from a ReplyProbe: its reply() goes into the call and its wait() gives the Answer. The return
 * value only says whether the name was routed; success or refusal comes through the reply. Two
 * tests walk the command manifest in the source tree, so the routing table and the argument check
 * are held to it command by command. The others pin exact name matching, when sync and async
 * commands answer, and the kind and text of refusals.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "common/json.h"
#include "state/public_settings.h"
#include "support/fake_app.h"
#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"

namespace {

using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::ReplyProbe;
using testing_support::TempDir;

TEST(Dispatch, RoutesOnlyTheExactName) {
  TempDir dir;
  FakeApp app(dir.path());
  struct Case {
    std::string name;
    bool handled;
  };
  // The near misses differ from `get_settings` by case, a space at one end, or a letter dropped or
  // doubled, so a lookup that trims, folds case or matches a prefix fails here. The underscore
  // case is 12 + 26 = 38 bytes, one more than the longest name the table test allows. The last
  // case gives its length, 13, so that the NUL is part of the name.
  const Case cases[] = {
      {"get_settings", true},
      {"Get_settings", false},
      {"GET_SETTINGS", false},
      {"get_settings ", false},
      {" get_settings", false},
      {"get_setting", false},
      {"get_settingss", false},
      {"", false},
      {"get_settings" + std::string(26, '_'), false},  // 38 bytes
      {std::string(200, 'a'), false},
      {"plugin:dialog|open", false},
      {std::string("get_settings\0", 13), false},
  };
  for (const auto& c : cases) {
    ReplyProbe probe;
    bool handled = app::dispatch(app, c.name, common::Json::object(), probe.reply());
    EXPECT_EQ(handled, c.handled) << '"' << c.name << '"';
    // Only a routed name is waited for: an unrouted one leaves its reply uncalled, so there would
    // be no answer to wait for.
    if (c.handled) {
      EXPECT_TRUE(probe.wait().ok) << c.name;
    } else {
      EXPECT_FALSE(probe.answered()) << "an unknown name is left to the shell: " << c.name;
    }
  }
}

TEST(Dispatch, TableHoldsWellFormedNamesMatchingTheManifest) {
  std::ifstream in(std::string(VT_SOURCE_DIR) + "/src/app/commands.json");
  common::Json manifest = common::Json::parse(in);
  std::set<std::string> from_manifest;
  for (const auto& c : manifest["commands"]) {
    const std::string name = c["name"].get<std::string>();
    from_manifest.insert(name);
    // Any kind other than "async" in the manifest must be reported as synchronous.
    EXPECT_EQ(app::is_async_command(name), c["kind"] == "async") << name;
  }

  std::set<std::string> routed;
  for (auto name : app::command_names()) {
    // A command name shorter than 10 or longer than 37 bytes fails here even when table and
    // manifest agree on it.
    EXPECT_GE(name.size(), 10u) << name;
    EXPECT_LE(name.size(), 37u) << name;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos);
    routed.insert(std::string(name));
  }
  // Comparing whole sets catches both directions: a command in the manifest that is not routed,
  // and a routed one the manifest lacks.
  EXPECT_EQ(routed, from_manifest);
  for (const char* name : {"get_settings", "update_settings", "upsert_model_profile",
                           "select_model_profile", "delete_model_profile"}) {
    EXPECT_EQ(routed.count(name), 1u) << name;
  }
  EXPECT_FALSE(app::is_async_command("get_settings"));
  EXPECT_TRUE(app::is_async_command("update_settings"));
  // An unknown name also gives false, so false alone does not show that a synchronous command
  // exists.
  EXPECT_FALSE(app::is_async_command("no_such_command"));
}

TEST(Dispatch, SyncCommandAnswersBeforeDispatchReturns) {
  TempDir dir;
  FakeApp app(dir.path());
  ReplyProbe probe;
  ASSERT_TRUE(app::dispatch(app, "get_settings", common::Json::object(), probe.reply()));
  // Asked before wait(), which would also accept an answer that came later and so hide a command
  // that had stopped being synchronous.
  ASSERT_TRUE(probe.answered());
  Answer a = probe.wait();
  EXPECT_TRUE(a.ok);
  // The dumped text is compared, so key order and number format count as well as the values.
  EXPECT_EQ(a.text, state::to_json(app.app_state().public_settings()).dump());
}

TEST(Dispatch, GetSettingsTwiceAnswersTheSameText) {
  TempDir dir;
  FakeApp app(dir.path());
  ReplyProbe first, second;
  app::dispatch(app, "get_settings", common::Json::object(), first.reply());
  // Extra keys, a null argument object and injected keys sent by the page change nothing.
  app::dispatch(app, "get_settings", common::Json{{"state", 1}, {"extra", "x"}}, second.reply());
  EXPECT_EQ(first.wait().text, second.wait().text);
  ReplyProbe third;
  // A default-constructed Json is null, not an empty object.
  app::dispatch(app, "get_settings", common::Json(), third.reply());
  EXPECT_EQ(first.wait().text, third.wait().text);
  EXPECT_TRUE(app.calls().empty()) << "get_settings touches neither window, menu nor events";
}

TEST(Dispatch, AsyncCommandAnswersLaterFromTheRuntime) {
  TempDir dir;
  FakeApp app(dir.path());
  ReplyProbe probe;
  // Dispatch returns true although the argument has the wrong type: the name was routed, and the
  // refusal arrives through the reply.
  ASSERT_TRUE(
      app::dispatch(app, "select_model_profile", common::Json{{"profileId", 5}}, probe.reply()));
  Answer a = probe.wait();
  ASSERT_TRUE(a.answered);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text,
            "invalid args `profileId` for command `select_model_profile`: expected a string, "
            "found number");
}

TEST(Dispatch, ManyAsyncCallsAreEachAnsweredOnce) {
  TempDir dir;
  FakeApp app(dir.path());
  // All 64 calls are sent before the first wait, so they can be pending together. The id is a
  // string, so it has the type that the number in the test above lacked.
  std::vector<ReplyProbe> probes(64);
  for (auto& p : probes) {
    ASSERT_TRUE(app::dispatch(app, "select_model_profile", common::Json{{"profileId", "missing"}},
                              p.reply()));
  }
  for (auto& p : probes) {
    Answer a = p.wait();
    ASSERT_TRUE(a.answered);
    EXPECT_FALSE(a.ok);
  }
}

}  // namespace

// A NUL cuts a text short wherever it is handed on as a C string (a path, a child's argument),
// and no text the user writes holds one: every text argument of every command is refused at the
// one place every call passes, before its wrapper reads anything, with the key it was found in.
TEST(Dispatch, nul_in_any_text_argument_is_refused_before_the_command_runs) {
  TempDir dir;
  FakeApp app(dir.path());
  std::ifstream in(std::string(VT_SOURCE_DIR) + "/src/app/commands.json");
  const common::Json manifest = common::Json::parse(in);
  // The length is given because building from the literal alone would stop at the NUL and leave
  // just "a".
  const std::string nul("a\0b", 3);
  std::size_t text_params = 0;
  for (const auto& c : manifest["commands"]) {
    const std::string name = c["name"].get<std::string>();
    for (const auto& p : c["params"]) {
      const std::string type = p["type"].get<std::string>();
      const std::string key = p["key"].get<std::string>();
      common::Json value;
      if (type == "text" || type == "text?" || type == "id" || type == "id?") {
        value = nul;
        ++text_params;
      } else if (type == "texts") {
        // The NUL sits in the second element, so a check that looks only at the first one fails.
        value = common::Json::array({"ok", nul});
        ++text_params;
      } else if (type.rfind("record:", 0) == 0 || type == "json" || type == "json?") {
        // Here the NUL is two levels down, in an array inside the record, so the check has to
        // descend through both objects and arrays.
        value = common::Json{{"case_id", "case_a"}, {"text", common::Json::array({nul})}};
      } else if (type.rfind("records:", 0) == 0 || type == "list" || type == "list?") {
        value = common::Json::array({common::Json{{"name", nul}}});
      } else {
        // Types not listed above are skipped, so a new type that can carry text needs its own
        // branch to be tried.
        continue;
      }
      ReplyProbe probe;
      // Each call carries one parameter alone. A command with other required arguments must still
      // report the NUL rather than the missing ones, which holds only if the check runs before the
      // arguments are read.
      ASSERT_TRUE(app::dispatch(app, name, common::Json{{key, value}}, probe.reply())) << name;
      const Answer a = probe.wait();
      ASSERT_TRUE(a.answered) << name << " " << key;
      EXPECT_FALSE(a.ok) << name << " " << key;
      // The key reported is the top-level argument's, even when the NUL lies deeper, as under
      // `text` in a record.
      EXPECT_KIND(a, "app.nul_in_argument", {{"command", name}, {"key", key}}) << name;
    }
  }
  // Keeps the loop from passing by trying little, for instance after the manifest's type names
  // change. Only text, id and texts parameters are counted, not records or lists.
  EXPECT_GE(text_params, 58u) << "every text argument of the manifest was tried";
  // A NUL in a key is refused too; texts without one pass on to the command.
  ReplyProbe keyed;
  // get_settings ignores extra keys, as an earlier test shows, so this refusal can come only from
  // the NUL in the key.
  ASSERT_TRUE(app::dispatch(app, "get_settings", common::Json{{nul, 1}}, keyed.reply()));
  EXPECT_EQ(keyed.wait().kind, "app.nul_in_argument");
  ReplyProbe plain;
  ASSERT_TRUE(app::dispatch(app, "get_settings", common::Json{{"x", "a b"}}, plain.reply()));
  EXPECT_TRUE(plain.wait().ok);
}

namespace {

TEST(Dispatch, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  check_error_kinds(
      [](app::DispatchError k, const common::ErrorFields& f) { return app::dispatch_error(k, f); },
      left);
}

}  // namespace

namespace {

// The probe's 200,000-character ids reached the sidecar's command line and came back as the bare
// "Argument list too long": an id that could never be one is refused by the argument reader.
TEST(Dispatch, an_id_too_long_to_be_one_is_refused_as_invalid_args_before_any_child_starts) {
  TempDir dir;
  FakeApp app(dir.path());
  const std::string huge(200000, 'c');
  struct Case {
    const char* command;
    const char* key;
  } cases[] = {
      {"get_saved_semantic_plan", "caseId"},
      {"delete_academic_flashcard", "cardId"},
      {"list_academic_flashcards", "caseId"},
      {"sync_case_academic_bibliography", "caseId"},
      {"export_project_bibtex", "caseId"},
  };
  for (const auto& c : cases) {
    ReplyProbe probe;
    ASSERT_TRUE(app::dispatch(app, c.command, common::Json{{c.key, huge}}, probe.reply()))
        << c.command;
    const Answer a = probe.wait();
    ASSERT_TRUE(a.answered) << c.command;
    EXPECT_FALSE(a.ok) << c.command;
    // The fields must name the command and its own key, `caseId` or `cardId`. The id is 200,000
    // one-byte characters, far past the 256 bytes in the detail.
    EXPECT_KIND(a, "app.invalid_args",
                {{"command", c.command}, {"arg", c.key}, {"detail", "longer than 256 bytes, so no id"}})
        << c.command;
  }
}

}  // namespace

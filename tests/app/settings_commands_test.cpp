// The settings and compute-plan commands through the dispatcher, on a real AppState.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/dispatch.h"
#include "common/json.h"
#include "../support/expect_kind.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::ReplyProbe;
using testing_support::TempDir;

using testing_support::call;

// Returns the text without looking at ok, so a refused call shows up as a difference in the
// caller's comparison.
std::string get_settings_text(FakeApp& app) { return call(app, "get_settings", {}).text; }

fs::path settings_file(const fs::path& vault) { return vault / ".vantrel.secret.json"; }

// Reads the raw bytes, which lets it serve for JSON and for a database file alike. A file that
// cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(UpdateSettings, EmptyPayloadWritesFileAndSyncsTitleMenuAndEvent) {
  TempDir dir;
  FakeApp app(dir.path());
  // A file left from elsewhere would make the later existence check prove nothing.
  ASSERT_FALSE(fs::exists(settings_file(dir.path())));

  Answer a = call(app, "update_settings", {{"payload", common::Json::object()}});
  ASSERT_TRUE(a.ok) << a.text;
  // The update answers with the same text a following get_settings gives, so a page can use the
  // reply without asking again.
  EXPECT_EQ(a.text, get_settings_text(app));
  EXPECT_TRUE(fs::exists(settings_file(dir.path()))) << "written on every update";
  // The order is part of the check: title, then menu, then event. The values are the defaults,
  // mode off and language "zh". Reading the settings just before adds no entry to this list.
  EXPECT_EQ(app.calls(), (std::vector<std::string>{"title vANTREL / Tamsard", "sync false zh",
                                                   "emit advanced-mode-changed false"}));
}

TEST(UpdateSettings, EventIsSentAfterEverySuccessEvenWhenTheModeDidNotChange) {
  TempDir dir;
  FakeApp app(dir.path());
  // The first round turns the mode on and the second sends the same value again; both must give
  // the same three calls.
  for (int i = 0; i < 2; ++i) {
    // Without clearing, the second round would also see the calls of the first.
    app.clear_calls();
    Answer a = call(app, "update_settings", {{"payload", {{"advanced_mode", true}}}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_TRUE(common::Json::parse(a.text)["advanced_mode"].get<bool>());
    EXPECT_EQ(app.calls(), (std::vector<std::string>{"title vANTREL / Tamsard", "sync true zh",
                                                     "emit advanced-mode-changed true"}));
  }
}

TEST(UpdateSettings, TitleAndMenuFollowTheLanguageOfTheAnsweredView) {
  TempDir dir;
  FakeApp app(dir.path());
  struct Case {
    const char* ui_lang;
    const char* title;
    const char* sync;
  };
  // The rows share one app, so their order matters: "ko" is expected to give "ja" because the row
  // before it set that. "EN" shows that case is ignored, and the menu receives the lower-case
  // form.
  const Case cases[] = {
      {"en", "title vANTREL", "sync false en"},
      {"ja", "title vANTREL / Tamsard", "sync false ja"},
      // Not one of the three languages: the language stays "ja", title and menu are set again.
      {"ko", "title vANTREL / Tamsard", "sync false ja"},
      {"EN", "title vANTREL", "sync false en"},
  };
  for (const auto& c : cases) {
    app.clear_calls();
    Answer a = call(app, "update_settings", {{"payload", {{"ui_lang", c.ui_lang}}}});
    ASSERT_TRUE(a.ok) << a.text;
    auto calls = app.calls();
    // Asserted before the three entries are read by index.
    ASSERT_EQ(calls.size(), 3u) << c.ui_lang;
    EXPECT_EQ(calls[0], c.title) << c.ui_lang;
    EXPECT_EQ(calls[1], c.sync) << c.ui_lang;
    EXPECT_EQ(calls[2], "emit advanced-mode-changed false");
  }
}

TEST(UpdateSettings, BadPayloadChangesNothing) {
  TempDir dir;
  FakeApp app(dir.path());
  // Taken before the bad calls, to be compared with the settings after all of them.
  const std::string before = get_settings_text(app);
  struct Case {
    common::Json args;
    std::string error_prefix;
  };
  // The payload is missing, null, not an object, or holds a value of the wrong kind: text for a
  // switch, and a negative dpi. The first row gives the full message; the others end in a space,
  // after which the reader's own reason follows.
  const Case cases[] = {
      {common::Json::object(),
       "invalid args `payload` for command `update_settings`: command update_settings missing "
       "required key payload"},
      {{{"payload", nullptr}}, "invalid args `payload` for command `update_settings`: "},
      {{{"payload", "zh"}}, "invalid args `payload` for command `update_settings`: "},
      {{{"payload", {{"advanced_mode", "yes"}}}},
       "invalid args `payload` for command `update_settings`: "},
      {{{"payload", {{"dpi", -1}}}}, "invalid args `payload` for command `update_settings`: "},
  };
  for (const auto& c : cases) {
    Answer a = call(app, "update_settings", c.args);
    EXPECT_FALSE(a.ok) << c.args.dump();
    // rfind with position 0 can match only at the start, so this tests the beginning of the
    // message.
    EXPECT_EQ(a.text.rfind(c.error_prefix, 0), 0u) << a.text;
    // The trailing space marks the rows with an open ending; there the message must be longer than
    // the prefix. The first row ends in "payload" and skips this check.
    if (c.error_prefix.back() == ' ') {
      EXPECT_GT(a.text.size(), c.error_prefix.size()) << "carries the reader's reason";
    }
  }
  // No earlier call in this test created the file either, so reading the settings does not write
  // it.
  EXPECT_FALSE(fs::exists(settings_file(dir.path()))) << "the settings file is untouched";
  EXPECT_TRUE(app.calls().empty());
  EXPECT_EQ(get_settings_text(app), before);
}

TEST(UpdateSettings, FailedWriteRejectsAndSendsNothing) {
  TempDir dir;
  // The vault root is a regular file, so the settings file cannot be written (also as root).
  fs::path vault = dir.path() / "vault-is-a-file";
  // The temporary stream is closed by the end of this statement, so the file is in place before
  // the app is built on that path.
  std::ofstream(vault) << "x";
  FakeApp app(vault);
  Answer a = call(app, "update_settings", {{"payload", {{"advanced_mode", true}}}});
  // The detail is the system's own wording for a path that runs through a regular file.
  EXPECT_KIND(a, "settings.save_failed", {{"detail", "Not a directory"}});
  EXPECT_TRUE(app.calls().empty()) << "no title, menu or event after a failed update";
  // The new value holds in memory all the same.
  EXPECT_TRUE(common::Json::parse(get_settings_text(app))["advanced_mode"].get<bool>());
}

TEST(ComputePlans, CommandsAnswerTheViewAndTouchNothingElse) {
  TempDir dir;
  FakeApp app(dir.path());
  // activate is false, so the plan is only stored here and the select call below has a change to
  // make.
  Answer up = call(app, "upsert_model_profile",
                   {{"payload",
                     {{"name", "Local"},
                      {"base_url", "http://127.0.0.1:11434/v1"},
                      {"vlm_model", "qwen-vl"},
                      {"mode", "local"},
                      {"provider", "ollama"},
                      {"activate", false}}}});
  ASSERT_TRUE(up.ok) << up.text;
  auto view = common::Json::parse(up.text);
  std::string id;
  // The id is not known in advance, so the plan is found by the name it was given.
  for (const auto& p : view["profiles"]) {
    if (p["name"] == "Local") id = p["id"].get<std::string>();
  }
  ASSERT_FALSE(id.empty()) << up.text;

  Answer sel = call(app, "select_model_profile", {{"profileId", id}});
  ASSERT_TRUE(sel.ok) << sel.text;
  EXPECT_EQ(common::Json::parse(sel.text)["active_profile_id"], id);
  // Selecting answers with the full settings view, byte for byte what get_settings returns.
  EXPECT_EQ(sel.text, get_settings_text(app));

  Answer del = call(app, "delete_model_profile", {{"profileId", id}});
  ASSERT_TRUE(del.ok) << del.text;
  // The deleted plan was the active one, so the active id has to move away from it; which plan
  // takes its place is left open.
  EXPECT_NE(common::Json::parse(del.text)["active_profile_id"], id);
  // Each plan change is announced to the other pages, and no window is touched.
  const std::string change =
      R"({"caseId":null,"command":"%s","docId":null,"id":null,"pageId":null})";
  std::vector<std::string> announced;
  for (const char* cmd : {"upsert_model_profile", "select_model_profile", "delete_model_profile"}) {
    // A copy is filled in for each command, so the template keeps its mark; 2 is the length of
    // "%s".
    std::string payload = change;
    payload.replace(payload.find("%s"), 2, cmd);
    announced.push_back("emit data-mutated " + payload);
  }
  // The list was never cleared, so it covers everything since the app was built. A title or menu
  // call anywhere in the test would break the equality, and so would an event from get_settings.
  EXPECT_EQ(app.calls(), announced) << "plan commands touch no window";
}

TEST(ComputePlans, OperationErrorsReachThePageWithTheirKinds) {
  TempDir dir;
  FakeApp app(dir.path());
  // An id that belongs to no plan is refused, and the error carries that id in a field for the
  // page to show.
  Answer a = call(app, "select_model_profile", {{"profileId", "prof_nope"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.kind, "plans.not_found");
  EXPECT_EQ(a.fields, (common::ErrorFields{{"id", "prof_nope"}}));
  // The name is two spaces, which counts as empty; the other fields are filled in, so the name is
  // what gets refused.
  Answer b = call(app, "upsert_model_profile",
                  {{"payload",
                    {{"name", "  "},
                     {"base_url", "http://x"},
                     {"vlm_model", "m"},
                     {"mode", "byok"},
                     {"provider", "custom"}}}});
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.kind, "plans.empty_name");
  // Without its key the command is refused with the dispatcher's wording for bad arguments, not
  // with a plans kind.
  Answer c = call(app, "delete_model_profile", common::Json::object());
  EXPECT_EQ(c.text,
            "invalid args `profileId` for command `delete_model_profile`: command "
            "delete_model_profile missing required key profileId");
  // None of the three refusals wrote the settings.
  EXPECT_FALSE(fs::exists(settings_file(dir.path())));
}

}  // namespace

namespace {

// Goes through read_file, so a database that does not exist reads as empty and gives false.
bool has_table(const fs::path& db, const std::string& table) {
  // Reads the schema table's text form: enough to tell whether the build ran, without SQL here.
  std::string bytes = read_file(db);
  return bytes.find("CREATE TABLE " + table) != std::string::npos ||
         bytes.find("CREATE TABLE IF NOT EXISTS " + table) != std::string::npos;
}

}  // namespace

TEST(UpdateSettings, NewDatabasePathHasTheFullSchemaBeforeTheAnswer) {
  TempDir dir;
  // The schema comes from the core folder, so it has to be in the vault before the update builds
  // the new database.
  fs::copy(fs::path(VT_BINARY_DIR) / "runtime" / "core", dir.path() / "core",
           fs::copy_options::recursive);
  FakeApp app(dir.path());
  // Neither "elsewhere" nor "nested" exists yet, so the update has to create the folders as well
  // as the file.
  const fs::path db = dir.path() / "elsewhere" / "nested" / "projects.db";

  Answer a = call(app, "update_settings", {{"payload", {{"db_path", db.string()}}}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(common::Json::parse(a.text)["db_path"], db.string());
  // Checked straight after the answer, with no waiting: a page may query the new database as soon
  // as it has the reply.
  ASSERT_TRUE(fs::exists(db));
  EXPECT_TRUE(has_table(db, "cases"));
  EXPECT_EQ(read_file(settings_file(dir.path())).find("projects.db"), std::string::npos)
      << "the database path lasts for the process only";
}

TEST(UpdateSettings, DatabasePathThatCannotBeCreatedStillAnswersTheNewPath) {
  TempDir dir;
  FakeApp app(dir.path());
  // A regular file stands where the database's folder would be, so neither the folder nor the
  // database can be created.
  std::ofstream(dir.path() / "a-file") << "x";
  const fs::path db = dir.path() / "a-file" / "projects.db";

  Answer a = call(app, "update_settings", {{"payload", {{"db_path", db.string()}}}});
  // Unlike a failed write of the settings file, which is refused, this update succeeds and the
  // view shows the path that was asked for.
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(common::Json::parse(a.text)["db_path"], db.string());
}

// Requests that were once answered wrongly: a NUL, a project that does not exist, an address
// that is not HTTP, a page number below 1, a value of the wrong type. Each is refused, before
// anything is written, with the system's words on the first line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/expect_kind.h"
#include "common/json.h"
#include "db/connection.h"
#include "db/schema.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::TempDir;

// Two separate trees: the vault, and folders, which holds the project's source folder and the
// places refused requests point to. Keeping them apart lets the test check at the end that nothing
// was made under folders.
struct Env {
  TempDir vault_dir;
  TempDir folders;
  FakeApp app{vault_dir.path()};

  Env() {
    fs::create_directories(vault_dir.path() / "core");
    fs::copy_file(fs::path(VT_SOURCE_DIR) / "runtime" / "core" / "schema.sql",
                  vault_dir.path() / "core" / "schema.sql");
    EXPECT_TRUE(db::ensure_schema(app.app_state().get_db_path(), vault_dir.path()).ok());
    auto c = db::open_conn(app.app_state().get_db_path());
    // The path is bound as ?1, counted from 1, instead of being joined into the SQL, so no
    // character in the temporary folder's name can break the statement.
    auto st =
        c->prepare("INSERT INTO cases (id, name, source_dir) VALUES ('case_a', '课题甲', ?1)");
    st->bind(1, (folders.path() / "nas").string());
    EXPECT_TRUE(st->run().ok());
    // The source folder really exists, so a refusal for case_a cannot be put down to a project
    // without its folder.
    fs::create_directories(folders.path() / "nas");
  }
};

// Without a newline find gives npos, and substr then returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(PlainRefusals, EachBadRequestIsRefusedInTheSystemsWords) {
  Env env;
  // The length must be given: built from the bare literal, the string would end at the NUL and
  // hold just "a".
  const std::string nul("a\0b", 3);
  // Five bytes, the NUL and ".txt". Code that handed this path on as a C string would cut it to
  // ".../m_nul", the very path checked after the loop.
  const std::string abs_nul = (env.folders.path() / "m_nul").string() + std::string("\0.txt", 5);
  // An aggregate filled by position, so an entry that gives a kind must spell out want and prefix
  // before it.
  struct Case {
    std::string command;
    Json args;
    // The whole first line, or its start when `prefix`, of a refusal without a kind; with a kind,
    // what the text must name that no field carries (the missing project, say).
    std::string want;
    // Read when kind is empty; an entry with a kind has its text searched for want instead.
    bool prefix = false;
    std::string kind = {};
    common::ErrorFields fields = {};
  };
  // nullptr is an explicit JSON null for an argument left unset, so the refusal comes from the
  // other value. No row has the id case_gone or red_nope. For the custom_folders entry the message
  // names the outer argument `req`, not the inner key.
  const std::vector<Case> cases = {
      {"sync_case_offline_mirror",
       {{"caseId", "case_a"}, {"customMirrorDir", abs_nul}},
       "",
       false,
       "app.nul_in_argument",
       {{"command", "sync_case_offline_mirror"}, {"key", "customMirrorDir"}}},
      {"sync_case_offline_mirror",
       {{"caseId", "case_a"}, {"customMirrorDir", "relmirror"}},
       "",
       false,
       "output.relative",
       {{"path", "relmirror"}}},
      {"sync_mirror_back_to_source", {{"caseId", "case_gone"}}, "case_gone", false, "db.no_rows"},
      {"export_markdown_deliverable_docx",
       {{"caseId", "case_a"},
        {"docKind", "memo"},
        {"title", nul},
        {"contentMarkdown", "# x"},
        {"outputPath", nullptr}},
       "",
       false,
       "app.nul_in_argument",
       {{"command", "export_markdown_deliverable_docx"}, {"key", "title"}}},
      {"discover_local_models",
       {{"customBaseUrl", "http://127.0.0.1/" + nul}, {"profileId", nullptr}},
       "",
       false,
       "app.nul_in_argument",
       {{"command", "discover_local_models"}, {"key", "customBaseUrl"}}},
      {"discover_local_models",
       {{"customBaseUrl", "ftp://127.0.0.1/v1"}, {"profileId", nullptr}},
       "端点地址无效（需要 http:// 或 https:// 开头）：ftp://127.0.0.1/v1"},
      {"discover_local_models",
       {{"customBaseUrl", "file:///etc/passwd"}, {"profileId", nullptr}},
       "端点地址无效（需要 http:// 或 https:// 开头）：file:///etc/passwd"},
      {"upsert_redaction_entry",
       {{"caseId", "case_a"},
        {"id", "red_nope"},
        {"category", "person"},
        {"originalText", "张三"},
        {"aliases", Json::array()},
        {"enabled", true}},
       "red_nope",
       false,
       "redaction.entry_not_found",
       {{"id", "red_nope"}}},
      {"start_live_audio_session", {{"caseId", "case_gone"}}, "研究课题不存在: case_gone"},
      {"start_native_live_speech",
       {{"caseId", "case_gone"}, {"language", nullptr}},
       "研究课题不存在: case_gone"},
      {"get_embedding_status", {{"caseId", "case_gone"}}, "研究课题不存在: case_gone"},
      {"generate_live_feynman_quick_explain",
       {{"caseId", "case_a"},
        {"docId", "d1"},
        {"pageNo", -1},
        {"utteranceText", nullptr},
        {"useLlm", false}},
       "invalid args `pageNo` for command `generate_live_feynman_quick_explain`: expected a page "
       "number (1 or more), found -1",
       true},
      {"finalize_live_companion_session",
       {{"caseId", "case_a"}, {"sessionTitle", nullptr}, {"segments", 7}},
       "invalid args `segments` for command `finalize_live_companion_session`: expected an array, "
       "found ",
       true},
      {"export_semantic_folders",
       {{"req",
         {{"case_id", "case_a"},
          {"target_dir", (env.folders.path() / "out").string()},
          {"custom_folders", 7},
          {"items", Json::array()}}}},
       "invalid args `req` for command `export_semantic_folders`",
       true},
  };
  // All entries share one Env, so a request that did get through could disturb the ones after it;
  // the command in each message tells which entry failed.
  for (const Case& c : cases) {
    Answer a = testing_support::call(env.app, c.command, c.args);
    ASSERT_TRUE(a.answered) << c.command;
    EXPECT_FALSE(a.ok) << c.command << ": " << a.text;
    if (!c.kind.empty()) {
      EXPECT_KIND(a, c.kind, c.fields) << c.command;
      EXPECT_NE(a.text.find(c.want), std::string::npos) << c.command << ": " << a.text;
    } else if (c.prefix) {
      EXPECT_TRUE(a.text.starts_with(c.want)) << c.command << ": " << a.text;
    } else {
      // Lines after the first are free to carry details, so they are not compared.
      EXPECT_EQ(first_line(a.text), c.want) << c.command << ": " << a.text;
    }
    // "Traceback" opens Python's report of an uncaught exception, which must not reach the user in
    // any refusal.
    EXPECT_EQ(a.text.find("Traceback"), std::string::npos) << c.command;
  }
  // Nothing was made where a refused folder pointed.
  EXPECT_FALSE(fs::exists(env.folders.path() / "m_nul"));
  // The target_dir of the export whose custom_folders has the wrong type.
  EXPECT_FALSE(fs::exists(env.folders.path() / "out"));
  // A relative mirror folder would have been made under the test's working directory.
  EXPECT_FALSE(fs::exists(fs::current_path() / "relmirror"));
}

}  // namespace

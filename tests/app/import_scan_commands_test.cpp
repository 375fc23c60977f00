// The import scan, drop staging and ignore-list commands through the dispatcher, on a real
// AppState, database and folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/dispatch.h"
#include "common/json.h"
#include "db/connection.h"
#include "db/schema.h"
#include "files/file_ops.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::ReplyProbe;
using testing_support::TempDir;

using testing_support::call;

struct ImportScanCommandsEnv {
  TempDir vault_dir;
  TempDir folders;
  FakeApp app{vault_dir.path()};

  ImportScanCommandsEnv() {
    fs::create_directories(vault_dir.path() / "core");
    fs::copy_file(fs::path(VT_SOURCE_DIR) / "runtime" / "core" / "schema.sql",
                  vault_dir.path() / "core" / "schema.sql");
    EXPECT_TRUE(db::ensure_schema(app.app_state().get_db_path(), vault_dir.path()).ok());
    auto c = db::open_conn(app.app_state().get_db_path());
    EXPECT_TRUE(c.ok());
    EXPECT_TRUE(c->exec("INSERT INTO cases (id, name) VALUES ('case_a', '课题甲')").ok());
  }
};

TEST(ImportScanCommands, IgnoreListRoundTrip) {
  ImportScanCommandsEnv env;
  const std::string h(64, 'a');
  Answer a = call(env.app, "ignore_case_files",
                  {{"caseId", "case_a"},
                   {"items",
                    {{{"file_hash", " " + std::string(64, 'A') + " "}, {"file_name", "a.pdf"}},
                     {{"file_name", "none"}}}}});
  ASSERT_TRUE(a.ok) << a.text;
  auto list = common::Json::parse(a.text);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(a.text.find(R"([{"case_id":"case_a","file_hash":")" + h +
                        R"(","file_name":"a.pdf","file_path":"","created_at":")"),
            0u)
      << a.text;

  a = call(env.app, "list_case_ignored_files", {{"caseId", "case_a"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(common::Json::parse(a.text).size(), 1u);

  a = call(env.app, "unignore_case_file",
           {{"caseId", "case_a"}, {"fileHash", std::string(64, 'A')}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "[]");
}

TEST(ImportScanCommands, IgnoreItemWithoutFileNameIsAnArgumentError) {
  ImportScanCommandsEnv env;
  Answer a =
      call(env.app, "ignore_case_files", {{"caseId", "case_a"}, {"items", {{{"file_hash", "x"}}}}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("file_name"), std::string::npos) << a.text;
}

TEST(ImportScanCommands, ScanAnswersSortedCandidatesAndBindsTheSourceFolder) {
  ImportScanCommandsEnv env;
  fs::path dir = env.folders.path() / "sources";
  testing_support::write_file(dir / "b.pdf", "bbb");
  testing_support::write_file(dir / "a.txt", "aaa");
  testing_support::write_file(dir / "skip.exe", "x");
  Answer a = call(env.app, "scan_import_paths", {{"paths", {dir.string()}}, {"caseId", "case_a"}});
  ASSERT_TRUE(a.ok) << a.text;
  auto got = common::Json::parse(a.text);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["file_name"], "a.txt");
  EXPECT_EQ(got[0]["sha256"], *files::sha256_file_hex(dir / "a.txt"));
  EXPECT_EQ(got[1]["ext"], "pdf");
  // The project had no source folder: the chosen folder became it.
  auto c = db::open_conn(env.app.app_state().get_db_path());
  ASSERT_TRUE(c.ok());
  auto st = c->prepare("SELECT source_dir FROM cases WHERE id = 'case_a'");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->column_text(0), fs::canonical(dir).string());

  // caseId may be left out or null.
  a = call(env.app, "scan_import_paths", {{"paths", {(dir / "b.pdf").string()}}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(common::Json::parse(a.text).size(), 1u);
}

TEST(ImportScanCommands, StagingWithoutFoldersAsksForOne) {
  ImportScanCommandsEnv env;
  testing_support::write_file(env.folders.path() / "x.pdf", "x");
  Answer a = call(env.app, "stage_dropped_files_to_case",
                  {{"caseId", "case_a"},
                   {"paths", {(env.folders.path() / "x.pdf").string()}},
                   {"fallbackSourceDir", nullptr}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(
      a.text,
      R"({"already_in_folder":0,"copied_files":0,"dedup_skipped":0,"needs_source_dir":true})");
}

}  // namespace

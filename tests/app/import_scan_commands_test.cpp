// The import scan, drop staging and ignore-list commands through the dispatcher, on a real
// AppState, database and folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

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

// A throwaway vault with the real schema, one project and a separate folder for source files.
// vault_dir must stay declared above app, because app's initializer reads its path and members are
// built in declaration order.
struct ImportScanCommandsEnv {
  TempDir vault_dir;
  TempDir folders;
  FakeApp app{vault_dir.path()};

  // The schema file goes into the vault's core folder before ensure_schema runs with that vault as
  // its root, and the project row can only follow once the tables exist. case_a is inserted
  // without a source_dir; the folder-binding and staging tests below depend on that.
  ImportScanCommandsEnv() {
    fs::create_directories(vault_dir.path() / "core");
    fs::copy_file(fs::path(VT_SOURCE_DIR) / "runtime" / "core" / "schema.sql",
                  vault_dir.path() / "core" / "schema.sql");
    // EXPECT rather than ASSERT: the ASSERT macros return from the function, which a constructor
    // does not allow.
    EXPECT_TRUE(db::ensure_schema(app.app_state().get_db_path(), vault_dir.path()).ok());
    auto c = db::open_conn(app.app_state().get_db_path());
    EXPECT_TRUE(c.ok());
    EXPECT_TRUE(c->exec("INSERT INTO cases (id, name) VALUES ('case_a', '课题甲')").ok());
  }
};

TEST(ImportScanCommands, IgnoreListRoundTrip) {
  ImportScanCommandsEnv env;
  const std::string h(64, 'a');
  // Two behaviours in one call. The first hash is padded with spaces and in upper case, yet must
  // come back as 64 lower-case letters. The second item has no file_hash and is dropped without
  // failing the call, so two items give one row.
  Answer a = call(env.app, "ignore_case_files",
                  {{"caseId", "case_a"},
                   {"items",
                    {{{"file_hash", " " + std::string(64, 'A') + " "}, {"file_name", "a.pdf"}},
                     {{"file_name", "none"}}}}});
  ASSERT_TRUE(a.ok) << a.text;
  auto list = common::Json::parse(a.text);
  ASSERT_EQ(list.size(), 1u);
  // The raw text is compared, so the order of the keys is checked along with their values. The
  // expected prefix stops at created_at, whose value changes from run to run.
  EXPECT_EQ(a.text.find(R"([{"case_id":"case_a","file_hash":")" + h +
                        R"(","file_name":"a.pdf","file_path":"","created_at":")"),
            0u)
      << a.text;

  a = call(env.app, "list_case_ignored_files", {{"caseId", "case_a"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(common::Json::parse(a.text).size(), 1u);

  // The upper-case hash has to find the row stored in lower case. The answer is the list that
  // remains, hence an empty array.
  a = call(env.app, "unignore_case_file",
           {{"caseId", "case_a"}, {"fileHash", std::string(64, 'A')}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "[]");
}

TEST(ImportScanCommands, IgnoreItemWithoutFileNameIsAnArgumentError) {
  ImportScanCommandsEnv env;
  // Unlike a missing file_hash, which only drops the item, a missing file_name fails the whole
  // call, and the message has to name the field.
  Answer a =
      call(env.app, "ignore_case_files", {{"caseId", "case_a"}, {"items", {{{"file_hash", "x"}}}}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("file_name"), std::string::npos) << a.text;
}

TEST(ImportScanCommands, ScanAnswersSortedCandidatesAndBindsTheSourceFolder) {
  ImportScanCommandsEnv env;
  fs::path dir = env.folders.path() / "sources";
  // b.pdf is written before a.txt so that the expected order cannot simply be the order of
  // creation. Of the three files only two come back, because the .exe is not a candidate.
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
  // The stored path is the canonical one. Comparing with the plain dir would fail wherever the
  // temporary folder is reached through a symbolic link.
  EXPECT_EQ(st->column_text(0), fs::canonical(dir).string());

  // caseId may be left out or null.
  a = call(env.app, "scan_import_paths", {{"paths", {(dir / "b.pdf").string()}}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(common::Json::parse(a.text).size(), 1u);
}

TEST(ImportScanCommands, StagingWithoutFoldersAsksForOne) {
  ImportScanCommandsEnv env;
  testing_support::write_file(env.folders.path() / "x.pdf", "x");
  // Neither the project nor the call names a folder. That is not an error: the command succeeds,
  // copies nothing and reports needs_source_dir so that the caller can ask for one.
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

namespace {

// Exports the same document twice, first beside the imported file and then into the export folder
// of a bound source folder, and scans after each export. Neither copy may turn up as a candidate.
TEST(ImportScanCommands, TheProgramsOwnWordExportsAreNeverOfferedBack) {
  ImportScanCommandsEnv env;
  const fs::path rt = fs::path(VT_SOURCE_DIR) / "runtime";
  // The fixture copied only schema.sql, while this test works with the complete core folder. The
  // old folder is removed first because a recursive copy without an overwrite option reports an
  // error on a file that already exists.
  fs::remove_all(env.vault_dir.path() / "core");
  fs::copy(rt / "core", env.vault_dir.path() / "core", fs::copy_options::recursive);
  // canonical is applied to the parent because it needs an existing path, and sources is not there
  // yet.
  const fs::path sources = fs::canonical(env.folders.path()) / "sources";
  testing_support::write_file(sources / "paper.txt", "研究资料：方法与数据。");
  auto c = db::open_conn(env.app.app_state().get_db_path());
  ASSERT_TRUE(c.ok());
  // Imported before, with no source folder bound: exports go next to the imported file.
  ASSERT_TRUE(c->exec("INSERT INTO raw_files (id, case_id, file_name, file_rel_path, file_hash) "
                      "VALUES ('r1', 'case_a', 'paper.txt', '" +
                      (sources / "paper.txt").string() + "', '" +
                      *files::sha256_file_hex(sources / "paper.txt") + "')")
                  .ok());
  // Both exports use these arguments, so both files are called 综述.docx, after the title.
  const common::Json export_args = {{"caseId", "case_a"},
                                    {"docKind", "literature_review"},
                                    {"title", "综述"},
                                    {"contentMarkdown", "# 综述\n\n本文讨论方法与数据。"}};
  Answer exported = call(env.app, "export_markdown_deliverable_docx", export_args);
  ASSERT_TRUE(exported.ok) << exported.text;
  ASSERT_TRUE(fs::exists(sources / "综述.docx"));

  // This command answers an object with candidates and left_out, where scan_import_paths answers a
  // plain array.
  Answer scanned = call(env.app, "scan_import_candidates",
                        {{"paths", {sources.string()}}, {"caseId", "case_a"}});
  ASSERT_TRUE(scanned.ok) << scanned.text;
  auto report = common::Json::parse(scanned.text);
  EXPECT_TRUE(report["candidates"].empty()) << scanned.text;
  std::map<std::string, std::string> why;
  // Keyed by name, so if a name came up twice the later entry would win.
  for (const auto& f : report["left_out"]) why[f["file_name"]] = f["kind"];
  EXPECT_EQ(why["综述.docx"], "exported");
  EXPECT_EQ(why["paper.txt"], "already_imported");

  // With the source folder bound, exports go to its export folder, which no scan enters.
  ASSERT_TRUE(c->exec("UPDATE cases SET source_dir = '" + sources.string() + "'").ok());
  exported = call(env.app, "export_markdown_deliverable_docx", export_args);
  ASSERT_TRUE(exported.ok) << exported.text;
  ASSERT_TRUE(fs::exists(sources / "Tamsard学术交付" / "综述.docx"));
  // With a null targetDir the scan takes the folder bound to the project.
  Answer incremental =
      call(env.app, "scan_incremental_case_folder", {{"caseId", "case_a"}, {"targetDir", nullptr}});
  ASSERT_TRUE(incremental.ok) << incremental.text;
  auto inc = common::Json::parse(incremental.text);
  EXPECT_TRUE(inc["candidates"].empty()) << incremental.text;
  std::map<std::string, std::string> inc_why;
  for (const auto& f : inc["left_out"]) inc_why[f["file_name"]] = f["kind"];
  // The export folder is reported as a single entry of its own. The 综述.docx checked next is the
  // first export, which still lies directly in sources.
  EXPECT_EQ(inc_why["Tamsard学术交付"], "program_folder");
  EXPECT_EQ(inc_why["综述.docx"], "exported");
}

}  // namespace

// The project-folder commands through the dispatcher, on a real AppState, database and folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../support/expect_kind.h"
#include "app/args.h"
#include "app/dispatch.h"
#include "common/json.h"
#include "db/case_folders.h"
#include "db/connection.h"
#include "db/schema.h"
#include "mirror/relocate.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::ReplyProbe;
using testing_support::TempDir;

using testing_support::call;

// A vault with the full schema and the project "case_a"; folders go into a second temp dir.
struct FolderCommandsEnv {
  // Members are built top to bottom and destroyed in reverse, so the vault directory exists before
  // the app is made on it, and the app is gone before either directory object is.
  TempDir vault_dir;
  TempDir folders;
  FakeApp app{vault_dir.path()};

  FolderCommandsEnv() {
    // copy_file does not create parent folders, so core has to exist before the schema goes in.
    // The schema must be in the vault before ensure_schema, which is given the vault's path.
    fs::create_directories(vault_dir.path() / "core");
    fs::copy_file(fs::path(VT_SOURCE_DIR) / "runtime" / "core" / "schema.sql",
                  vault_dir.path() / "core" / "schema.sql");
    const fs::path db_path = app.app_state().get_db_path();
    EXPECT_TRUE(db::ensure_schema(db_path, vault_dir.path()).ok());
    // Only the id and name are given. A test that needs a bound folder writes source_dir itself
    // with exec.
    exec("INSERT INTO cases (id, name) VALUES ('case_a', '课题甲')");
  }

  // Opens its own connection for each call. A failed ASSERT here returns from this helper only, so
  // the test body carries on with the failure recorded.
  void exec(const std::string& sql) {
    auto c = db::open_conn(app.app_state().get_db_path());
    ASSERT_TRUE(c.ok()) << c.error();
    auto st = c->exec(sql);
    ASSERT_TRUE(st.ok()) << st.error();
  }
};

TEST(SetCaseSourceDirCommand, BindsAndAnswersTheProject) {
  FolderCommandsEnv env;
  // The test does not create this folder. The is_directory check at the end therefore shows that
  // binding a missing folder makes it.
  const fs::path dir = env.folders.path() / "thesis";
  Answer a =
      call(env.app, "set_case_source_dir", {{"caseId", "case_a"}, {"sourceDir", dir.string()}});
  ASSERT_TRUE(a.ok) << a.text;
  common::Json j = common::Json::parse(a.text);
  EXPECT_EQ(j["id"], "case_a");
  // The stored path is the canonical one, so the test resolves its own path before comparing.
  // canonical throws if the path does not exist, so this line also depends on the folder having
  // been made.
  EXPECT_EQ(j["source_dir"], fs::canonical(dir).string());
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST(SetCaseSourceDirCommand, NullOrAbsentFolderAnswersTheProjectUnchanged) {
  FolderCommandsEnv env;
  // The value is written straight to the row, so no folder of that name is needed. It only has to
  // be recognisable when the command answers.
  env.exec("UPDATE cases SET source_dir = '/kept'");
  for (const common::Json& args : {common::Json{{"caseId", "case_a"}},
                                   common::Json{{"caseId", "case_a"}, {"sourceDir", nullptr}}}) {
    Answer a = call(env.app, "set_case_source_dir", args);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(common::Json::parse(a.text)["source_dir"], "/kept");
  }
}

TEST(SetCaseSourceDirCommand, ArgumentErrorsAndRefusalsAnswerTheirTexts) {
  FolderCommandsEnv env;
  // The expected text comes from the same helper the argument reader uses, so this checks which
  // command and key are named without fixing the wording here.
  Answer missing = call(env.app, "set_case_source_dir", {{"sourceDir", "/x"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, app::args::missing_text("set_case_source_dir", "caseId"));

  Answer not_text = call(env.app, "set_case_source_dir", {{"caseId", "case_a"}, {"sourceDir", 7}});
  EXPECT_FALSE(not_text.ok);

  // Checked first because a null pointer must not reach the JSON argument built from it.
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  Answer broad = call(env.app, "set_case_source_dir", {{"caseId", "case_a"}, {"sourceDir", home}});
  EXPECT_FALSE(broad.ok);
  EXPECT_KIND(broad, "case_folders.too_broad", {{"path", home}});

  // The folder itself is acceptable here, a new name under the temp directory, so the refusal can
  // only be about the unknown project.
  Answer unknown = call(env.app, "set_case_source_dir",
                        {{"caseId", "case_zz"}, {"sourceDir", env.folders.path().string() + "/p"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.text, "研究课题不存在: case_zz");
}

TEST(SetCaseFilingDirCommand, StoresAnExistingAbsoluteFolderTrimmed) {
  FolderCommandsEnv env;
  // Unlike the source folder, the filing folder has to exist beforehand. The refusal test below
  // shows a missing one being turned down.
  const fs::path filing = env.folders.path() / "归档";
  fs::create_directories(filing);
  Answer a = call(env.app, "set_case_filing_dir",
                  {{"caseId", "case_a"}, {"filingDir", "  " + filing.string() + "  "}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(common::Json::parse(a.text)["filing_dir"], filing.string());

  // Null clears the filing folder, whereas set_case_source_dir treats null as no change. Two
  // spaces trim to nothing and clear it as well.
  Answer cleared =
      call(env.app, "set_case_filing_dir", {{"caseId", "case_a"}, {"filingDir", nullptr}});
  ASSERT_TRUE(cleared.ok) << cleared.text;
  EXPECT_TRUE(common::Json::parse(cleared.text)["filing_dir"].is_null());
  Answer blank = call(env.app, "set_case_filing_dir", {{"caseId", "case_a"}, {"filingDir", "  "}});
  ASSERT_TRUE(blank.ok) << blank.text;
  EXPECT_TRUE(common::Json::parse(blank.text)["filing_dir"].is_null());
}

TEST(SetCaseFilingDirCommand, RefusesAnythingButAnExistingAbsoluteFolder) {
  FolderCommandsEnv env;
  const fs::path filing = env.folders.path() / "f";
  fs::create_directories(filing);
  testing_support::write_file(env.folders.path() / "file.txt", "x");
  // A row with a kind is checked by its kind and fields, and its text only by the common prefix. A
  // row without one is checked against the whole text, prefix plus cause.
  struct Case {
    std::string dir;
    std::string cause;  // of a refusal without a kind
    std::string kind = {};
    common::ErrorFields fields = {};
  };
  // A missing path and a path that is a regular file get the same kind. The last row is a slash
  // plus 10 << 20 letters, 10,485,761 bytes in all, and is refused for its length.
  const std::vector<Case> cases = {
      {"/not/there", "", "output.no_such_folder", {{"path", "/not/there"}}},
      {"/etc/passwd", "", "output.no_such_folder", {{"path", "/etc/passwd"}}},
      {(env.folders.path() / "file.txt").string(),
       "",
       "output.no_such_folder",
       {{"path", (env.folders.path() / "file.txt").string()}}},
      {"relative/dir", "", "output.relative", {{"path", "relative/dir"}}},
      {"/" + std::string(10 << 20, 'a'), "", "output.too_long"},
  };
  const std::string words = "记录标准文献归档目录失败: ";
  for (const Case& c : cases) {
    Answer a = call(env.app, "set_case_filing_dir", {{"caseId", "case_a"}, {"filingDir", c.dir}});
    // Failure messages show at most 40 characters of the path, because one row is over ten million
    // long.
    EXPECT_FALSE(a.ok) << c.dir.substr(0, 40);
    if (c.kind.empty()) {
      EXPECT_EQ(a.text, words + c.cause) << c.dir.substr(0, 40);
    } else {
      EXPECT_KIND(a, c.kind, c.fields) << c.dir.substr(0, 40);
      EXPECT_TRUE(a.text.starts_with(words)) << a.text.substr(0, 80);
    }
  }
  // A NUL is refused where every call is dispatched, before the command reads its arguments.
  for (const std::string& dir :
       {std::string("a\0b", 3), filing.string() + std::string("\0/x", 3)}) {
    // The explicit length 3 keeps the bytes after the NUL, which a plain literal would lose. The
    // second path starts with a real folder, so code that stopped reading at the NUL would find a
    // valid target.
    Answer a = call(env.app, "set_case_filing_dir", {{"caseId", "case_a"}, {"filingDir", dir}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.kind, "app.nul_in_argument");
  }
  // Reads the project back after all the refusals, to see that a refused path was not stored
  // anyway.
  Answer now = call(env.app, "get_case_overview", {{"caseId", "case_a"}});
  ASSERT_TRUE(now.ok) << now.text;
  EXPECT_FALSE(now.text.find("/etc/passwd") != std::string::npos);
}

TEST(RelocateCaseSourceDirCommand, AnswersTheSummaryObject) {
  FolderCommandsEnv env;
  const fs::path old_dir = env.folders.path() / "old";
  // The five bytes written here are the copied_bytes of 5 expected below, with copied_files at 1.
  testing_support::write_file(old_dir / "a.pdf", "12345");
  env.exec("UPDATE cases SET source_dir = '" + old_dir.string() + "'");
  const fs::path new_dir = env.folders.path() / "new";

  Answer a = call(env.app, "relocate_case_source_dir",
                  {{"caseId", "case_a"}, {"newSourceDir", new_dir.string()}});
  ASSERT_TRUE(a.ok) << a.text;
  common::OJson j = common::OJson::parse(a.text);
  // The keys are compared as a whole list, so a key added to the answer, dropped from it or moved
  // fails the test.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"case_summary", "copied_bytes", "copied_files", "left_behind",
                                      "new_source_dir", "skipped_cloud_only"}));
  EXPECT_EQ(j["copied_files"], 1);
  EXPECT_EQ(j["left_behind"], 0);
  EXPECT_EQ(j["copied_bytes"], 5);
  EXPECT_EQ(j["new_source_dir"], fs::canonical(new_dir).string());
  EXPECT_EQ(j["case_summary"]["source_dir"], fs::canonical(new_dir).string());
  // Relocating copies: the original file is still in the old folder afterwards.
  EXPECT_TRUE(fs::exists(old_dir / "a.pdf"));
}

TEST(RelocateCaseSourceDirCommand, ErrorTextsAndRequiredKeys) {
  FolderCommandsEnv env;
  // A blank target passes the argument reader and is refused by the relocation itself, while a
  // missing key is refused by the reader with its own text.
  Answer blank =
      call(env.app, "relocate_case_source_dir", {{"caseId", "case_a"}, {"newSourceDir", " "}});
  EXPECT_FALSE(blank.ok);
  EXPECT_KIND(blank, "mirror.relocate_no_target");

  Answer missing = call(env.app, "relocate_case_source_dir", {{"caseId", "case_a"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, app::args::missing_text("relocate_case_source_dir", "newSourceDir"));

  Answer broad = call(env.app, "relocate_case_source_dir",
                      {{"caseId", "case_a"}, {"newSourceDir", std::getenv("HOME")}});
  EXPECT_FALSE(broad.ok);
  EXPECT_KIND(broad, "mirror.relocate_too_broad", {{"path", std::getenv("HOME")}});
}

TEST(FolderCommands, AreRoutedWithTheirKinds) {
  // Relocation copies a folder's files and is routed as async. The two commands that only set a
  // folder are not.
  EXPECT_FALSE(app::is_async_command("set_case_source_dir"));
  EXPECT_FALSE(app::is_async_command("set_case_filing_dir"));
  EXPECT_TRUE(app::is_async_command("relocate_case_source_dir"));
}

}  // namespace

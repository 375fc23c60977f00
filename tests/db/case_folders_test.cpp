// Binding a project's folders, on a real database file and real temporary folders.
#include "db/case_folders.h"

#include <gtest/gtest.h>

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "common/changed_elsewhere.h"
#include "db/cases.h"
#include "folder_test_env.h"

namespace {

namespace fs = std::filesystem;
using db_test::FolderEnv;
using db_test::write_file;

// Both queries read the column straight from the row, so a test can tell what was stored from what
// the call answered.
const char* kSourceSql = "SELECT source_dir FROM cases WHERE id = 'case_a'";
const char* kFilingSql = "SELECT filing_dir FROM cases WHERE id = 'case_a'";

// The argument ends in a slash and names a folder that must be made first; the answer and the
// stored column both hold the canonical form, without that slash.
TEST(ValidateAndBindSourceDir, CreatesAMissingFolderAndStoresItsCanonicalPath) {
  FolderEnv env;
  const fs::path dir = env.projects / "thesis" / "sources";
  auto r = db::validate_and_bind_case_source_dir(env.vault.db, env.vault.root, "case_a",
                                                 dir.string() + "/");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::is_directory(dir));
  // fs::canonical fails on a missing path, so it can only be asked after the call has made the
  // folder. Comparing with dir itself would break wherever the temporary folder is reached through
  // a link.
  EXPECT_EQ(r->source_dir, fs::canonical(dir).string());
  EXPECT_EQ(env.column(kSourceSql), fs::canonical(dir).string());
}

// A folder is the folder named, as exports take their files: a name that ends in a space is
// that folder, never its trimmed neighbour (which used to be created and bound instead).
TEST(ValidateAndBindSourceDir, a_trailing_space_names_its_own_folder_never_the_trimmed_one) {
  FolderEnv env;
  const fs::path dir = env.projects / "thesis ";
  auto r = db::validate_and_bind_case_source_dir(env.vault.db, env.vault.root, "case_a",
                                                 dir.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_FALSE(fs::exists(env.projects / "thesis"));
  EXPECT_EQ(env.column(kSourceSql), fs::canonical(dir).string());
  // A blank at its start makes a path relative: refused, nothing made.
  auto relative = db::validate_and_bind_case_source_dir(env.vault.db, env.vault.root, "case_a",
                                                        " " + (env.projects / "b").string());
  EXPECT_FALSE(relative.ok());
  EXPECT_FALSE(fs::exists(env.projects / "b"));
  // Blank alone still clears the binding.
  auto cleared = db::validate_and_bind_case_source_dir(env.vault.db, env.vault.root, "case_a",
                                                       "  ");
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  // Blank input is stored as NULL, not as an empty string or as the blanks themselves.
  EXPECT_TRUE(env.is_null(kSourceSql));
}

// The home folder is the one FolderEnv provides, so the expected path is built from env.home. The
// missing parent "Papers" is made along with "thesis".
TEST(ValidateAndBindSourceDir, ATildeNamesTheHomeFolder) {
  FolderEnv env;
  auto r = db::validate_and_bind_case_source_dir(env.vault.db, env.vault.root, "case_a",
                                                 "~/Papers/thesis");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::is_directory(env.home / "Papers" / "thesis"));
  EXPECT_EQ(r->source_dir, fs::canonical(env.home / "Papers" / "thesis").string());
  // Only a leading "~" or "~/" is the home folder; "~name" stays a relative path and is refused.
  EXPECT_FALSE(
      db::validate_and_bind_case_source_dir(env.vault.db, env.vault.root, "case_a", "~other/x")
          .ok());
}

// The link is resolved once, at binding time. The row then holds the path of "real", so pointing
// "alias" elsewhere later does not move the project.
TEST(ValidateAndBindSourceDir, ALinkIsStoredAsItsTarget) {
  FolderEnv env;
  fs::create_directories(env.projects / "real");
  fs::create_directory_symlink(env.projects / "real", env.projects / "alias");
  auto r = db::validate_and_bind_case_source_dir(env.vault.db, env.vault.root, "case_a",
                                                 (env.projects / "alias").string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->source_dir, fs::canonical(env.projects / "real").string());
}

// The folder argument has three meanings: absent leaves the binding alone, blank clears it, and
// other text is checked and bound.
TEST(ValidateAndBindSourceDir, AbsentAnswersTheProjectUnchangedAndBlankClearsOnlyTheSource) {
  FolderEnv env;
  {
    // The inner block ends this connection before the call under test works on the same database
    // file.
    auto c = db_test::open(env.vault.db);
    db_test::exec(c, "UPDATE cases SET source_dir = '/x/src', filing_dir = '/x/file'");
  }
  auto same =
      db::validate_and_bind_case_source_dir(env.vault.db, env.vault.root, "case_a", std::nullopt);
  ASSERT_TRUE(same.ok()) << same.error();
  // The stored "/x/src" comes back as it stands: without a folder argument the old value is
  // neither checked nor made canonical.
  EXPECT_EQ(same->source_dir, "/x/src");

  auto cleared =
      db::validate_and_bind_case_source_dir(env.vault.db, env.vault.root, "case_a", " \t ");
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  EXPECT_FALSE(cleared->source_dir.has_value());
  EXPECT_TRUE(env.is_null(kSourceSql));
  // Clearing one folder must leave the other, because the two columns are separate bindings.
  EXPECT_EQ(env.column(kFilingSql), "/x/file");
}

// One environment serves the whole table, so a value stored by mistake in one row would also show
// up in the rows after it.
TEST(ValidateAndBindSourceDir, RefusalsStoreNothing) {
  FolderEnv env;
  write_file(env.projects / "notes.txt", "x");
  // Desktop is made beforehand so that its refusal is about being too broad and not about being
  // absent.
  fs::create_directories(env.home / "Desktop");
  struct Case {
    std::string folder;
    std::string kind;
  };
  const Case cases[] = {
      {(env.projects / "notes.txt").string(), "case_folders.not_a_folder"},
      {env.home.string(), "case_folders.too_broad"},
      {(env.home / "Desktop").string(), "case_folders.too_broad"},
      {(env.vault.root / "inside").string(), "case_folders.too_broad"},
      {"relative/folder", "case_folders.not_a_folder"},
  };
  for (const Case& c : cases) {
    auto r =
        db::validate_and_bind_case_source_dir(env.vault.db, env.vault.root, "case_a", c.folder);
    ASSERT_FALSE(r.ok()) << c.folder;
    // The "path" field repeats the text as the caller gave it, even for the relative path, and not
    // a canonical form.
    EXPECT_KIND(r, c.kind, {{"path", c.folder}});
    EXPECT_TRUE(env.is_null(kSourceSql)) << c.folder;
  }
  // The check runs against the working directory of the test process, which is where
  // "relative/folder" would have been created.
  EXPECT_FALSE(fs::exists("relative")) << "a relative path is never created";
}

// A regular file stands where a parent folder is needed, so creation fails whatever rights the
// test runs with. A folder without write permission would not stop a privileged user.
TEST(ValidateAndBindSourceDir, FolderThatCannotBeCreated) {
  FolderEnv env;
  write_file(env.projects / "file", "x");
  const std::string wanted = (env.projects / "file" / "sub").string();
  auto r = db::validate_and_bind_case_source_dir(env.vault.db, env.vault.root, "case_a", wanted);
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "case_folders.create_failed", {{"path", wanted}});
  // The system's words stand only as the detail, after the folder.
  EXPECT_FALSE(common::error_field(r.failure().kind.fields, "detail").empty());
  // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
  // words after the colon come from the system and differ between platforms, hence only the part
  // before them is pinned.
  EXPECT_EQ(r.error().rfind("无法创建课题资料文件夹 " + wanted + ": ", 0), 0u) << r.error();
}

// The folder is made before the project's row is looked for, and it is not removed when that
// lookup fails. A caller that gets cases.not_found may therefore find a new empty folder on disk.
TEST(ValidateAndBindSourceDir, UnknownProjectCreatesTheFolderThenFails) {
  FolderEnv env;
  const fs::path dir = env.projects / "orphan";
  auto r = db::validate_and_bind_case_source_dir(env.vault.db, env.vault.root, "case_nope",
                                                 dir.string());
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "cases.not_found", {{"id", "case_nope"}});
  EXPECT_TRUE(fs::is_directory(dir));
}

// The project starts without a filing folder. Binding the source looks for the marker file below
// it and also fills filing_dir, so one call can change two columns.
TEST(SetCaseSourceDir, BindingDerivesAMissingFilingFolderFromTheMarker) {
  FolderEnv env;
  const fs::path src = env.projects / "p";
  // The marker lies one level below the bound folder, and the folder that holds the marker becomes
  // the filing folder, not the bound one.
  write_file(src / "课题甲_vANTREL" / ".vantrel-project.json", R"({"project_name":"课题甲"})");
  auto r = db::set_case_source_dir(env.vault.db, "case_a", src.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->filing_dir, fs::canonical(src / "课题甲_vANTREL").string());
}

// Unlike the checked source binding, this setter takes no vault root, creates nothing and does not
// trim: the blank at the end of the path is stored with it.
TEST(SetCaseFilingDir, StoredAsGivenWithoutAnyCheckAndClearedWhenBlank) {
  FolderEnv env;
  auto r = db::set_case_filing_dir(env.vault.db, "case_a", "/does/not/exist ");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->filing_dir, "/does/not/exist ");
  EXPECT_FALSE(fs::exists("/does/not/exist"));

  auto cleared = db::set_case_filing_dir(env.vault.db, "case_a", "");
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  // An empty string becomes NULL, so an unset filing folder has a single form in the table.
  EXPECT_TRUE(env.is_null(kFilingSql));

  auto missing = db::set_case_filing_dir(env.vault.db, "case_x", "/a");
  ASSERT_FALSE(missing.ok());
  EXPECT_KIND(missing, "cases.not_found", {{"id", "case_x"}});
}

// The blanks around "/s" must survive the read, since this call reports the columns and does not
// tidy them. A NULL column comes back as an empty optional.
TEST(GetCaseAllDirs, ReadsTheThreeColumnsAsStored) {
  FolderEnv env;
  {
    auto c = db_test::open(env.vault.db);
    db_test::exec(c, "UPDATE cases SET source_dir = ' /s ', local_mirror_dir = '/m'");
  }
  auto d = db::get_case_all_dirs(env.vault.db, "case_a");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->source_dir, " /s ");
  EXPECT_FALSE(d->filing_dir.has_value());
  EXPECT_EQ(d->local_mirror_dir, "/m");

  auto none = db::get_case_all_dirs(env.vault.db, "case_x");
  ASSERT_FALSE(none.ok());
  // A missing project is reported here by the database kind with a text put before it, not as
  // cases.not_found like in the setters. Code that branches on the kind has to know the
  // difference.
  EXPECT_EQ(none.error_kind(), "db.no_rows");
  EXPECT_TRUE(none.error().starts_with("查询课题目录失败:")) << none.error();
}

// Paths are compared by component, not by character: "/a/bc" and "/a/b" share the characters
// "/a/b" but only the folder "/a". A path counts as its own ancestor, absolute paths share at
// least the root, and relative paths with nothing in common give no answer.
TEST(CommonAncestorDir, WholeComponents) {
  EXPECT_FALSE(db::common_ancestor_dir({}).has_value());
  EXPECT_EQ(db::common_ancestor_dir({"/a/b/c"}), fs::path("/a/b/c"));
  EXPECT_EQ(db::common_ancestor_dir({"/a/b/c", "/a/b"}), fs::path("/a/b"));
  EXPECT_EQ(db::common_ancestor_dir({"/a/bc", "/a/b"}), fs::path("/a"));
  EXPECT_EQ(db::common_ancestor_dir({"/a/1", "/b/2"}), fs::path("/"));
  EXPECT_FALSE(db::common_ancestor_dir({"a/1", "b/2"}).has_value());
}

TEST(AutoBindSourceDir, FirstSelectedFolderElseTheFolderHoldingAllFiles) {
  FolderEnv env;
  const fs::path p = env.projects / "p";
  write_file(p / "x" / "1.pdf", "1");
  write_file(p / "y" / "2.pdf", "2");
  fs::create_directories(p / "A");

  // Only files are selected, so the folder is worked out from where they lie: p/x and p/y have p
  // in common.
  auto bound = db::auto_bind_case_source_dir_from_selection(
      env.vault.db, env.vault.root, "case_a",
      {(p / "x" / "1.pdf").string(), (p / "y" / "2.pdf").string()});
  EXPECT_EQ(bound, fs::canonical(p).string());
  EXPECT_EQ(env.column(kSourceSql), fs::canonical(p).string());

  // A project keeps the folder it has.
  auto kept = db::auto_bind_case_source_dir_from_selection(env.vault.db, env.vault.root, "case_a",
                                                           {(p / "A").string()});
  // The binding made above wins although the new selection names an existing folder; the answer is
  // the kept folder, not an empty one.
  EXPECT_EQ(kept, fs::canonical(p).string());

  {
    auto c = db_test::open(env.vault.db);
    db_test::exec(c, "UPDATE cases SET source_dir = NULL");
  }
  // The file comes first in the list, yet the folder after it is taken. A selected folder outranks
  // one worked out from files, wherever it stands.
  auto folder = db::auto_bind_case_source_dir_from_selection(
      env.vault.db, env.vault.root, "case_a", {(p / "x" / "1.pdf").string(), (p / "A").string()});
  EXPECT_EQ(folder, fs::canonical(p / "A").string());
}

TEST(AutoBindSourceDir, NothingBroadNothingInsideTheFilingFolder) {
  FolderEnv env;
  write_file(env.home / "Downloads" / "a.pdf", "a");
  // The only candidate is the Downloads folder itself, which is too broad to bind. The automatic
  // path answers with nothing here, not with an error.
  auto broad = db::auto_bind_case_source_dir_from_selection(
      env.vault.db, env.vault.root, "case_a", {(env.home / "Downloads" / "a.pdf").string()});
  EXPECT_FALSE(broad.has_value());

  const fs::path filing = env.projects / "filing";
  write_file(filing / "sub" / "b.pdf", "b");
  {
    auto c = db_test::open(env.vault.db);
    db_test::exec(c, "UPDATE cases SET filing_dir = '" + filing.string() + "'");
  }
  // The candidate would be filing/sub, which lies below the project's own filing folder and is
  // therefore passed over.
  auto inside = db::auto_bind_case_source_dir_from_selection(env.vault.db, env.vault.root, "case_a",
                                                             {(filing / "sub" / "b.pdf").string()});
  EXPECT_FALSE(inside.has_value());
  // This covers both attempts, because nothing cleared the column in between.
  EXPECT_TRUE(env.is_null(kSourceSql));
}

}  // namespace

namespace {

// The place is judged before any folder is made. Were the order reversed, the refusal would still
// come, but the parent "inside" would be left behind in the vault.
TEST(ValidateAndBindSourceDir, NothingIsCreatedInAPlaceThatIsRefused) {
  FolderEnv env;
  const fs::path inside = env.vault.root / "inside" / "thesis";
  auto r = db::validate_and_bind_case_source_dir(env.vault.db, env.vault.root, "case_a",
                                                 inside.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_kind(), "case_folders.too_broad");
  EXPECT_FALSE(fs::exists(env.vault.root / "inside"));
  EXPECT_TRUE(env.is_null(kSourceSql));
}

TEST(CaseFolders, EveryKindIsInTheSharedTableWithItsText) {
  // One copy of the table goes through both checks, since folder calls can answer with kinds from
  // either family.
  auto left = error_kinds_table();
  check_error_kinds(
      [](db::FolderError k, const common::ErrorFields& f) { return db::folder_error(k, f); }, left);
  check_error_kinds(
      [](common::EditError k, const common::ErrorFields& f) { return common::edit_error(k, f); },
      left);
}

}  // namespace

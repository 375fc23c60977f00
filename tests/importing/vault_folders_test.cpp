// What a deleted document or project leaves in the vault goes once nothing refers to it; what
// anything still refers to, an import holds, or lies outside the project's folders stays.
#include "importing/vault_folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "import_fixture.h"
#include "importing/import_item.h"
#include "platform/file_lock.h"

namespace {

using import_test::ImportVault;
namespace fs = std::filesystem;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Three run folders cover the cases: nothing refers to `a`, a document's markdown path names `b`,
// and only a page image path names `c`. The stored paths are relative to the vault, while the test
// reaches the same run folders through the database's folder.
TEST(VaultFolders, ADeletedDocumentsCopyAndRunFolderGoWhenNothingRefersToThem) {
  ImportVault v;
  const fs::path base = v.db.parent_path();
  const std::string copy_rel = "out/vault/sources/case_1/abc123/a.pdf";
  const std::string shared_rel = "out/vault/sources/case_1/def456/b.pdf";
  touch(v.vault / copy_rel);
  touch(v.vault / shared_rel);
  touch(base / "runs/case_1/a/a.md");
  touch(base / "runs/case_1/a/_pages/page-0001.jpg");
  touch(base / "runs/case_1/b/b.md");
  touch(base / "runs/case_1/c/c.md");
  touch(v.files / "outside.pdf");
  // The page belongs to document `d2`, whose markdown is in `b`, so its image path is the only
  // thing that protects `c`. The image itself need not exist, as the stored path is enough.
  v.sql(
      "INSERT INTO raw_files (id, case_id, file_name, file_rel_path) VALUES "
      "('r2', 'case_1', 'b.pdf', '" +
      shared_rel +
      "');"
      "INSERT INTO documents (id, case_id, doc_title, markdown_rel_path) VALUES "
      "('d2', 'case_1', 'b', 'out/vault/runs/case_1/b/b.md');"
      "INSERT INTO pages (id, case_id, doc_id, seq_page_num, image_rel_path) VALUES "
      "('p2', 'case_1', 'd2', 1, 'out/vault/runs/case_1/c/_pages/page-0001.jpg');");

  // No row was ever added for `a`, which matches the state after a document's rows have been
  // deleted.
  importing::remove_unused_document_files(v.vault, v.db, "case_1", copy_rel,
                                          "out/vault/runs/case_1/a/a.md");
  EXPECT_FALSE(fs::exists(v.vault / copy_rel));
  // The copy's own folder goes with it, so no empty `abc123` stays behind.
  EXPECT_FALSE(fs::exists((v.vault / copy_rel).parent_path()));
  EXPECT_FALSE(fs::exists(base / "runs/case_1/a"));

  // Still named by a stored file, a document or a page: kept.
  importing::remove_unused_document_files(v.vault, v.db, "case_1", shared_rel,
                                          "out/vault/runs/case_1/b/b.md");
  importing::remove_unused_document_files(v.vault, v.db, "case_1", std::nullopt,
                                          "out/vault/runs/case_1/c/c.md");
  EXPECT_TRUE(fs::exists(v.vault / shared_rel));
  EXPECT_TRUE(fs::exists(base / "runs/case_1/b"));
  EXPECT_TRUE(fs::exists(base / "runs/case_1/c"));

  // Outside the project's folders, or another project's: never touched.
  importing::remove_unused_document_files(
      v.vault, v.db, "case_1", (v.files / "outside.pdf").string(), "out/vault/runs/case_2/x/x.md");
  // Both paths start with the project's folder but climb out through `..`. The parent of the
  // second one resolves to `runs` itself, so a check of the prefix alone would let every project's
  // run folders be removed.
  importing::remove_unused_document_files(v.vault, v.db, "case_1",
                                          "out/vault/sources/case_1/../../x",
                                          "out/vault/runs/case_1/../case_1.md");
  EXPECT_TRUE(fs::exists(v.files / "outside.pdf"));
  EXPECT_TRUE(fs::exists(base / "runs/case_1"));
}

TEST(VaultFolders, ARunFolderAnImportHoldsStays) {
  ImportVault v;
  const fs::path base = v.db.parent_path();
  touch(base / "runs/case_1/a/a.md");
  // Nothing in the database refers to this folder, so the lock alone must keep it. `lock` has to
  // stay in scope until after the removal call, because leaving scope would release it.
  auto lock = platform::lock_file(importing::run_folder_lock_path(v.db, base / "runs/case_1/a"),
                                  {.wait = false, .make_folder = true});
  ASSERT_TRUE(lock.has_value());
  importing::remove_unused_document_files(v.vault, v.db, "case_1", std::nullopt,
                                          "out/vault/runs/case_1/a/a.md");
  EXPECT_TRUE(fs::exists(base / "runs/case_1/a"));
}

// Sources, runs, run locks and zip staging of `case_1` all go, while `case_2` has a file of its
// own to show that the neighbour is left alone.
TEST(VaultFolders, AProjectsFoldersGoWithIt) {
  ImportVault v;
  const fs::path base = v.db.parent_path();
  for (const char* p : {"sources/case_1/x/a.pdf", "runs/case_1/a/a.md", "run_locks/case_1/a.lock",
                        "sources/case_2/y/b.pdf"})
    touch(base / p);
  touch(v.vault / "out/vault/zip_staging/case_1/m.pdf");
  importing::remove_case_vault_folders(v.vault, v.db, "case_1");
  for (const char* p : {"sources/case_1", "runs/case_1", "run_locks/case_1"})
    EXPECT_FALSE(fs::exists(base / p)) << p;
  EXPECT_FALSE(fs::exists(v.vault / "out/vault/zip_staging/case_1"));
  EXPECT_TRUE(fs::exists(base / "sources/case_2/y/b.pdf"));
  // An id is used to build folder paths, so one containing `..` must not lead the removal outside
  // the vault's project folders.
  importing::remove_case_vault_folders(v.vault, v.db, "../../files");
  EXPECT_TRUE(fs::exists(v.files));
}

}  // namespace

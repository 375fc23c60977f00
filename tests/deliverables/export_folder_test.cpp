// The default folder of Word exports, on a real database and real folders.
#include <gtest/gtest.h>

#include "deliverables/export_folder.h"
#include "../db/folder_test_env.h"

namespace {

using namespace db_test;

struct ExportFolderEnv : FolderEnv {
  fs::path fallback = vault.root / "out" / "exports" / "deliverables";
  void add_file(const std::string& id, const std::string& stored_path, const std::string& created) {
    auto c = open(vault.db);
    exec(c, "INSERT INTO raw_files (id, case_id, file_rel_path, created_at) VALUES ('" + id +
                "', 'case_a', '" + stored_path + "', '" + created + "')");
  }
  fs::path resolve() {
    return deliverables::resolve_default_deliverable_export_dir(vault.db, vault.root, "case_a");
  }
};

TEST(DefaultExportFolder, BoundSourceFolderComesFirst) {
  ExportFolderEnv env;
  fs::path src = env.projects / "thesis";
  fs::create_directories(src);
  env.add_file("r1", (env.projects / "elsewhere" / "a.pdf").string(), "2026-01-01 00:00:00");
  auto c = open(env.vault.db);
  exec(c, "UPDATE cases SET source_dir = '  " + src.string() + " ' WHERE id = 'case_a'");
  EXPECT_EQ(env.resolve(), src / "Tamsard学术交付");
  exec(c, "UPDATE cases SET source_dir = '" + (env.projects / "missing").string() +
              "' WHERE id = 'case_a'");
  EXPECT_EQ(env.resolve(), env.fallback);  // not a folder, and the file's folder does not exist
}

TEST(DefaultExportFolder, FoldersOfImportedFiles) {
  ExportFolderEnv env;
  fs::path a = env.projects / "p" / "a";
  fs::path b = env.projects / "p" / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  write_file(a / "1.pdf", "x");
  write_file(b / "2.pdf", "x");
  write_file(env.vault.root / "raw" / "case_a" / "3.pdf", "x");

  // One folder: that folder itself.
  env.add_file("r1", (a / "1.pdf").string(), "2026-01-02 00:00:00");
  EXPECT_EQ(env.resolve(), a);
  // Two sibling folders: the shared parent's export folder.
  env.add_file("r2", (b / "2.pdf").string(), "2026-01-03 00:00:00");
  EXPECT_EQ(env.resolve(), env.projects / "p" / "Tamsard学术交付");
  // A vault-relative file older than both: the shared parent would be too broad (it contains
  // the vault), so the oldest file's folder.
  env.add_file("r0", "raw/case_a/3.pdf", "2026-01-01 00:00:00");
  EXPECT_EQ(env.resolve(), env.vault.root / "raw" / "case_a");
}

TEST(DefaultExportFolder, BroadSharedParentFallsBackToTheOldestFilesFolder) {
  ExportFolderEnv env;
  fs::path a = env.home / "Documents" / "x";
  fs::path b = env.home / "Downloads" / "y";
  fs::create_directories(a);
  fs::create_directories(b);
  env.add_file("r1", (b / "1.pdf").string(), "2026-01-01 00:00:00");
  env.add_file("r2", (a / "2.pdf").string(), "2026-01-02 00:00:00");
  EXPECT_EQ(env.resolve(), b);  // the home folder itself is refused
}

TEST(DefaultExportFolder, NothingElseGivesTheVaultFolder) {
  ExportFolderEnv env;
  EXPECT_EQ(env.resolve(), env.fallback);
  EXPECT_EQ(deliverables::resolve_default_deliverable_export_dir(env.vault.root / "nope" / "x.db",
                                                                 env.vault.root, "case_a"),
            env.fallback);
  EXPECT_EQ(deliverables::resolve_default_deliverable_export_dir(env.vault.db, env.vault.root,
                                                                 "case_none"),
            env.fallback);
}

}  // namespace

// kill -9 in the middle of a large refresh: every mirror file holds its old or its new version,
// the database stays sound, and the next sync finishes without conflict copies or leftovers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "mirror/case_mirror.h"
#include "../db/folder_test_env.h"
#include "platform/paths.h"
#include "proc_util/process.h"

namespace {

using namespace db_test;

constexpr int kFiles = 800;

std::string version(int i, int v) { return "file " + std::to_string(i) + " version " + std::to_string(v); }
std::string rel(int i) { return "d" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".txt"; }

// Run by the parent below as a child process of this test binary.
TEST(CaseMirrorKill, ChildRefresh) {
  auto db = platform::env_text("VT_KILL_CHILD_DB");
  auto vault = platform::env_text("VT_KILL_CHILD_VAULT");
  if (!db || !vault) GTEST_SKIP() << "runs only as the child of KilledRefresh";
  auto r = mirror::sync_case_offline_mirror(*db, *vault, "case_a", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
}

TEST(CaseMirrorKill, KilledRefreshLeavesOldOrNewAndTheNextSyncFinishes) {
  FolderEnv env;
  const fs::path source = env.projects / "nas";
  fs::create_directories(env.home / "Documents");
  for (int i = 0; i < kFiles; ++i) put(source / rel(i), version(i, 1), 1700000000 + i);
  {
    auto c = open(env.vault.db);
    exec(c, "UPDATE cases SET source_dir = '" + source.string() + "' WHERE id = 'case_a'");
  }
  mirror::EngineOptions quick;
  quick.flush = false;
  auto first =
      mirror::sync_case_offline_mirror(env.vault.db, env.vault.root, "case_a", std::nullopt, quick);
  ASSERT_TRUE(first.ok()) << first.error();
  const fs::path mirror_dir = *first->case_summary.local_mirror_dir;
  for (int i = 0; i < kFiles; i += 2) put(source / rel(i), version(i, 2), 1800000000 + i);

  proc_util::Command child;
  child.program = "/proc/self/exe";
  child.args = {"--gtest_filter=CaseMirrorKill.ChildRefresh"};
  child.set_env("VT_KILL_CHILD_DB", env.vault.db.string());
  child.set_env("VT_KILL_CHILD_VAULT", env.vault.root.string());
  child.out = proc_util::Stdio::kNull;
  child.err = proc_util::Stdio::kNull;
  auto started = proc_util::spawn_owned(child);
  ASSERT_TRUE(started.ok()) << started.error();
  // Kill it as soon as the first new version has arrived (or once it has finished on a fast
  // machine): the renames of its batch are under way then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_file(mirror_dir / rel(0)) == version(0, 2)) break;
    if (::waitpid(started->pid(), nullptr, WNOHANG) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  started->kill_group();
  (void)started->wait();

  for (int i = 0; i < kFiles; ++i) {
    const std::string now = read_file(mirror_dir / rel(i));
    EXPECT_TRUE(now == version(i, 1) || now == version(i, 2)) << rel(i) << ": " << now;
  }
  {
    auto c = open(env.vault.db);
    EXPECT_EQ(scalar(c, "PRAGMA integrity_check"), "ok");
  }

  auto next =
      mirror::sync_case_offline_mirror(env.vault.db, env.vault.root, "case_a", std::nullopt, quick);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next->counts.conflict_renamed, 0u);
  EXPECT_EQ(next->status.unsynced_local_files, 0u);
  int files = 0;
  for (auto& e : fs::recursive_directory_iterator(mirror_dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name.starts_with(".vt_sync_tmp_")) << e.path();
    if (name != ".vt_mirror_baseline.json") ++files;
  }
  EXPECT_EQ(files, kFiles);
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(read_file(mirror_dir / rel(i)), version(i, i % 2 == 0 ? 2 : 1)) << rel(i);
  }
}

}  // namespace

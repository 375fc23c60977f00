// A sync killed while its copies are staged leaves temporary files beside their targets; the
// next start removes them from the mirror and from the source folder, before any new sync.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <functional>

#include "../db/folder_test_env.h"
#include "mirror/case_mirror.h"
#include "mirror/interrupted.h"
#include "platform/paths.h"
#include "proc_util/process.h"

namespace {

using namespace db_test;

constexpr int kFiles = 30;

std::string rel(int i) { return "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt"; }

std::vector<fs::path> temporaries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(".vt_sync_tmp_")) out.push_back(it->path());
  }
  return out;
}

// Run by the test below as a child of this test binary: a sync that kills itself at its tenth
// write, with copies staged and not yet renamed.
TEST(CaseMirrorInterrupted, ChildSync) {
  auto db = platform::env_text("VT_INTERRUPT_DB");
  auto vault = platform::env_text("VT_INTERRUPT_VAULT");
  auto way = platform::env_text("VT_INTERRUPT_WAY");
  if (!db || !vault || !way) GTEST_SKIP() << "runs only as the child of the test below";
  mirror::EngineOptions o;
  o.flush = false;
  int writes = 0;
  o.before_write = [&writes] {
    if (++writes == 10) ::raise(SIGKILL);
    return true;
  };
  if (*way == "down") {
    (void)mirror::sync_case_offline_mirror(*db, *vault, "case_a", std::nullopt, o);
  } else {
    (void)mirror::sync_mirror_back_to_source(*db, *vault, "case_a", o);
  }
  FAIL() << "the sync was not killed";
}

void run_killed_sync(const FolderEnv& env, const std::string& way) {
  proc_util::Command child;
  child.program = "/proc/self/exe";
  child.args = {"--gtest_filter=CaseMirrorInterrupted.ChildSync"};
  child.set_env("VT_INTERRUPT_DB", env.vault.db.string());
  child.set_env("VT_INTERRUPT_VAULT", env.vault.root.string());
  child.set_env("VT_INTERRUPT_WAY", way);
  child.out = proc_util::Stdio::kNull;
  child.err = proc_util::Stdio::kNull;
  auto started = proc_util::spawn_owned(child);
  ASSERT_TRUE(started.ok()) << started.error();
  (void)started->wait();
}

TEST(CaseMirrorInterrupted, TemporariesOfAKilledSyncAreRemovedAtTheNextStartOnBothSides) {
  FolderEnv env;
  const fs::path source = env.projects / "nas";
  fs::create_directories(env.home / "Documents");
  for (int i = 0; i < kFiles; ++i) put(source / rel(i), "v1 " + std::to_string(i), 1700000000 + i);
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
  // Nothing is noted once a sync has ended.
  EXPECT_EQ(mirror::sweep_interrupted_syncs(env.vault.root), 0u);

  // Each sync removes what an earlier one left before it writes, so each kind is swept alone.
  for (int i = 0; i < kFiles; ++i) put(source / rel(i), "v2 " + std::to_string(i), 1800000000 + i);
  run_killed_sync(env, "down");
  const auto in_mirror = temporaries(mirror_dir);
  ASSERT_FALSE(in_mirror.empty());
  EXPECT_EQ(mirror::sweep_interrupted_syncs(env.vault.root), in_mirror.size());
  EXPECT_TRUE(temporaries(mirror_dir).empty());
  EXPECT_FALSE(fs::exists(env.vault.root / "out" / "mirror_syncs.txt"));

  for (int i = 0; i < kFiles; ++i) put(mirror_dir / ("new/" + rel(i)), "offline", 1750000000);
  run_killed_sync(env, "up");
  const auto in_source = temporaries(source);
  ASSERT_FALSE(in_source.empty());

  // Another run noted by a killed sync, whose source folder is on a volume that is not mounted:
  // it is left alone and stays noted for the next start.
  const std::string offline = R"({"case_id":"case_b","folders":[")" + (env.home / "m_b").string() +
                              R"(","/media/nobody/NAS/b"]})";
  { std::ofstream(env.vault.root / "out" / "mirror_syncs.txt", std::ios::app) << offline << "\n"; }

  EXPECT_EQ(mirror::sweep_interrupted_syncs(env.vault.root), in_source.size());
  EXPECT_TRUE(temporaries(source).empty());
  EXPECT_EQ(read_file(env.vault.root / "out" / "mirror_syncs.txt"), offline + "\n");
  for (int i = 0; i < kFiles; ++i) {
    const std::string now = read_file(mirror_dir / rel(i));
    EXPECT_TRUE(now == "v1 " + std::to_string(i) || now == "v2 " + std::to_string(i)) << now;
  }
}

}  // namespace

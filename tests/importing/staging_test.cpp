// Staging dropped files into a project's folder, on real folders, a real project database and
// a stand-in sidecar for the incremental scan.
#include "importing/staging.h"
#include "../support/expect_kind.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "import_fake_cli.h"

namespace {

namespace fs = std::filesystem;
using import_test::FakeVault;
using import_test::read_bytes;
using import_test::write_bytes;

// A project row `case_a` with a real source folder, plus an `outside` folder that plays the place
// files are dropped from. The member initialisers use `work` and `app()` from the base, which is
// built first, so the paths and the state are ready when the constructor body adds the row and
// points it at `source`.
struct StageEnv : FakeVault {
  fs::path source = work / "project";
  fs::path outside = work / "outside";
  std::unique_ptr<state::AppState> state = app();

  StageEnv() {
    db.add_case("case_a");
    fs::create_directories(source);
    fs::create_directories(outside);
    set_dirs(source.string(), std::nullopt, std::nullopt);
  }
  // Writes all three folder columns on every call, so a folder passed as nullopt is cleared even
  // if an earlier call had set it.
  void set_dirs(std::optional<std::string> src, std::optional<std::string> filing,
                std::optional<std::string> mirror) {
    // An unset folder becomes SQL NULL, which keeps it distinct from a blank string; a later test
    // stores a blank one on purpose.
    auto q = [](const std::optional<std::string>& v) {
      return v ? "'" + *v + "'" : std::string("NULL");
    };
    db.exec("UPDATE cases SET source_dir = " + q(src) + ", filing_dir = " + q(filing) +
            ", local_mirror_dir = " + q(mirror) + " WHERE id = 'case_a'");
  }
  // Runs the whole staging call for `case_a`. `fallback` is the folder to use when the project has
  // none, and most tests leave it out.
  common::Result<common::Json> stage(const std::vector<std::string>& paths,
                                     std::optional<std::string> fallback = std::nullopt) {
    return importing::stage_dropped_files_to_case(*state, "case_a", paths, fallback);
  }
};

// Folders are listed as well as files, so a comparison also catches an empty folder that should
// not have been created. The set makes the result independent of the order in which the disk
// returns entries.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.insert(fs::relative(e.path(), dir).string());
  }
  return out;
}

TEST(Staging, IdenticalFileUnderTheSameNameIsDeduplicated) {
  StageEnv env;
  write_bytes(env.source / "report.pdf", "same");
  write_bytes(env.outside / "report.pdf", "same");
  auto r = env.stage({(env.outside / "report.pdf").string()});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["dedup_skipped"], 1);
  EXPECT_EQ((*r)["copied_files"], 0);
  // This counter is for dropped paths that already lie inside the project's folders. An equal file
  // dropped from elsewhere counts under `dedup_skipped` instead.
  EXPECT_EQ((*r)["already_in_folder"], 0);
  EXPECT_EQ((*r)["needs_source_dir"], false);
  EXPECT_EQ((*r)["routed_to_offline_mirror"], false);
  EXPECT_EQ((*r)["source_dir"], env.source.string());
  EXPECT_EQ((*r)["scan"]["counts"]["total"], 0);
  EXPECT_EQ(r->dump().find("{\"already_in_folder\""), 0u);  // keys come out sorted
}

// The number starts at 2 and goes before the last extension only: `a.b.pdf` becomes `a.b_2.pdf`,
// and `noext`, having no extension, becomes `noext_2`.
TEST(Staging, DifferentFileGetsTheNextFreeNumberAndNothingIsOverwritten) {
  StageEnv env;
  write_bytes(env.source / "report.pdf", "old");
  write_bytes(env.outside / "report.pdf", "new");
  write_bytes(env.outside / "a.b.pdf", "dotted");
  write_bytes(env.source / "a.b.pdf", "other");
  write_bytes(env.outside / "noext", "plain");
  write_bytes(env.source / "noext", "different");
  auto r = env.stage({(env.outside / "report.pdf").string(), (env.outside / "a.b.pdf").string(),
                      (env.outside / "noext").string()});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["copied_files"], 3);
  EXPECT_EQ(read_bytes(env.source / "report.pdf"), "old");
  EXPECT_EQ(read_bytes(env.source / "report_2.pdf"), "new");
  EXPECT_EQ(read_bytes(env.source / "a.b_2.pdf"), "dotted");
  EXPECT_EQ(read_bytes(env.source / "noext_2"), "plain");
  // report_2.pdf is now the identical copy: nothing more is written.
  r = env.stage({(env.outside / "report.pdf").string()});
  ASSERT_TRUE(r.ok());
  // The content is compared with the numbered names too, not just the first: `report.pdf` holds
  // "old" and differs, then `report_2.pdf` holds "new" and matches, so the search ends there.
  EXPECT_EQ((*r)["dedup_skipped"], 1);
  EXPECT_FALSE(fs::exists(env.source / "report_3.pdf"));
  // No temporary copies are left behind.
  for (const auto& e : fs::directory_iterator(env.source)) {
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
}

// With `x.txt` and `x_2.txt` to `x_999.txt` present, 999 names are taken, and each holds "taken"
// while the source holds "mine", so no match can end the search early.
TEST(Staging, AllNumberedNamesTakenIsAnError) {
  db_test::TempDir t;
  write_bytes(t.path() / "dest/x.txt", "taken");
  // The bound is inclusive and must follow the highest number staging tries; if that limit were
  // raised, `x_1000.txt` would be free and the copy would succeed.
  for (int n = 2; n <= 999; ++n)
    write_bytes(t.path() / ("dest/x_" + std::to_string(n) + ".txt"), "taken");
  write_bytes(t.path() / "src/x.txt", "mine");
  importing::StageCounters counters;
  auto r = importing::copy_single_file_dedup(t.path() / "src/x.txt", t.path() / "dest", counters);
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "staging.too_many_same_names", {{"name", "x.txt"}});
  // A failed copy must leave the counters as they were.
  EXPECT_EQ(counters.copied_files, 0u);
}

// Eight threads stage files that are all called `paper.pdf`, so they compete for the same numbered
// names. Each round copies the thread's own content and then one shared content, which tests both
// claiming a free name and noticing that another thread has just written the same bytes. Nothing
// here creates `dest`, so the copies must do that too, at the same time.
TEST(Staging, ConcurrentStagersNeverClaimTheSameName) {
  db_test::TempDir t;
  constexpr int kThreads = 8;
  constexpr int kRounds = 6;
  for (int i = 0; i < kThreads; ++i) {
    write_bytes(t.path() / ("src" + std::to_string(i)) / "paper.pdf",
                "content " + std::to_string(i));
  }
  write_bytes(t.path() / "same/paper.pdf", "shared content");
  // One counter set per thread, sized before the threads start, so no two threads write the same
  // counters and the references to them stay valid.
  std::vector<importing::StageCounters> counters(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      for (int r = 0; r < kRounds; ++r) {
        auto st = importing::copy_single_file_dedup(
            t.path() / ("src" + std::to_string(i)) / "paper.pdf", t.path() / "dest", counters[i]);
        EXPECT_TRUE(st.ok()) << st.error();
        st = importing::copy_single_file_dedup(t.path() / "same/paper.pdf", t.path() / "dest",
                                               counters[i]);
        EXPECT_TRUE(st.ok()) << st.error();
      }
    });
  }
  for (auto& th : threads) th.join();
  // A multiset keeps repeats, so a content stored twice shows up as a count of 2.
  std::multiset<std::string> contents;
  int files = 0;
  for (const auto& e : fs::directory_iterator(t.path() / "dest")) {
    ++files;
    contents.insert(read_bytes(e.path()));
  }
  // One file per distinct content: every stager's own file once, the shared one once.
  EXPECT_EQ(files, kThreads + 1);
  EXPECT_EQ(contents.count("shared content"), 1u);
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(contents.count("content " + std::to_string(i)), 1u);
  std::uint64_t copied = 0, dedup = 0;
  for (const auto& c : counters) {
    copied += c.copied_files;
    dedup += c.dedup_skipped;
  }
  EXPECT_EQ(copied, static_cast<std::uint64_t>(kThreads + 1));
  // Every call must end as a copy or a duplicate: 2 * 8 * 6 = 96 calls, of which 9 copy and the
  // other 87 are skipped.
  EXPECT_EQ(copied + dedup, static_cast<std::uint64_t>(2 * kThreads * kRounds));
}

// A file in the source folder, the source folder itself and a file in the filing folder count once
// each, giving 3. The folder counts as one path, whatever it contains.
TEST(Staging, PathsInsideTheTargetOrFilingFolderAreAlreadyThere) {
  StageEnv env;
  fs::path filing = env.work / "filing";
  write_bytes(filing / "f.pdf", "filed");
  env.set_dirs(env.source.string(), filing.string(), std::nullopt);
  write_bytes(env.source / "in.pdf", "in");
  auto r = env.stage(
      {(env.source / "in.pdf").string(), env.source.string(), (filing / "f.pdf").string()});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["already_in_folder"], 3);
  EXPECT_EQ((*r)["copied_files"], 0);
}

// A hidden folder that is dropped by name is copied, but hidden entries inside it are not, and a
// hidden file dropped alone is skipped. That leaves three files: `keep.pdf`, `deep.txt` and
// `visible.pdf`.
TEST(Staging, FolderCopyLeavesOutHiddenEntriesAndMacOsLeftovers) {
  StageEnv env;
  write_bytes(env.outside / "drop/keep.pdf", "k");
  write_bytes(env.outside / "drop/sub/deep.txt", "d");
  write_bytes(env.outside / "drop/.hidden_dir/x.pdf", "h");
  write_bytes(env.outside / "drop/__MACOSX/._keep.pdf", "m");
  write_bytes(env.outside / "drop/.DS_Store", "s");
  write_bytes(env.outside / ".dotdrop/visible.pdf", "v");
  write_bytes(env.outside / ".dotdrop/.inner", "i");
  write_bytes(env.outside / ".lonely.pdf", "l");
  auto r = env.stage({(env.outside / "drop").string(), (env.outside / ".dotdrop").string(),
                      (env.outside / ".lonely.pdf").string()});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["copied_files"], 3);
  EXPECT_EQ(listing(env.source),
            (std::set<std::string>{"drop", "drop/keep.pdf", "drop/sub", "drop/sub/deep.txt",
                                   ".dotdrop", ".dotdrop/visible.pdf"}));
}

// The link is resolved before the name is chosen, so the copy is called `real.pdf` and nothing
// appears under the link's own name.
TEST(Staging, DroppedLinkCopiesItsTargetUnderTheTargetsName) {
  StageEnv env;
  write_bytes(env.outside / "real.pdf", "real");
  ASSERT_EQ(::symlink((env.outside / "real.pdf").c_str(), (env.outside / "alias.pdf").c_str()), 0);
  auto r = env.stage({(env.outside / "alias.pdf").string()});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_bytes(env.source / "real.pdf"), "real");
  EXPECT_FALSE(fs::exists(env.source / "alias.pdf"));
}

TEST(Staging, DroppingAFolderThatContainsTheProjectFolderIsRefused) {
  StageEnv env;
  // The project folder lives inside the folder being dropped.
  fs::path parent = env.work / "parent";
  fs::path project = parent / "project";
  fs::create_directories(project);
  write_bytes(parent / "loose.pdf", "loose");
  write_bytes(env.outside / "first.pdf", "first");
  env.set_dirs(project.string(), std::nullopt, std::nullopt);
  // The harmless file comes first in the list, so an empty project folder afterwards shows that
  // every path is checked before the first copy starts.
  auto r = env.stage({(env.outside / "first.pdf").string(), parent.string()});
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "staging.folder_contains_project",
              {{"path", parent.string()}, {"folder", project.string()}});
  EXPECT_TRUE(fs::is_empty(project));  // refused before anything was copied
}

TEST(Staging, FolderLinkCyclesInADroppedFolderEnd) {
  StageEnv env;
  write_bytes(env.outside / "cyc/a.pdf", "a");
  ASSERT_EQ(::symlink((env.outside / "cyc").c_str(), (env.outside / "cyc/loop").c_str()), 0);
  // The second link leads to the destination, which is receiving `cyc` during the copy; following
  // it without a guard would copy the copy.
  ASSERT_EQ(::symlink(env.source.c_str(), (env.outside / "cyc/to_project").c_str()), 0);
  write_bytes(env.source / "existing.pdf", "e");
  auto r = env.stage({(env.outside / "cyc").string()});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_bytes(env.source / "cyc/a.pdf"), "a");
  EXPECT_FALSE(fs::exists(env.source / "cyc/loop/loop"));
  EXPECT_EQ(read_bytes(env.source / "cyc/to_project/existing.pdf"), "e");
  // Also shows that `to_project` became a real folder: had it been kept as a link to the project
  // folder, `cyc` would be visible through it.
  EXPECT_FALSE(fs::exists(env.source / "cyc/to_project/cyc"));
}

TEST(Staging, NoFoldersGivesTheShortReplyAndAFallbackBindsOne) {
  StageEnv env;
  // A mirror of only spaces counts as no folder at all.
  env.set_dirs(std::nullopt, std::nullopt, "  ");
  write_bytes(env.outside / "a.pdf", "a");
  auto r = env.stage({(env.outside / "a.pdf").string()});
  ASSERT_TRUE(r.ok()) << r.error();
  // The exact text matters: with no folder to work in, the reply has no `scan`, `source_dir` or
  // `routed_to_offline_mirror` key.
  EXPECT_EQ(
      r->dump(),
      R"({"already_in_folder":0,"copied_files":0,"dedup_skipped":0,"needs_source_dir":true})");
  // This folder does not exist yet; staging creates it and saves it as the project's source
  // folder.
  fs::path chosen = env.work / "chosen";
  r = env.stage({(env.outside / "a.pdf").string()}, chosen.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["copied_files"], 1);
  EXPECT_EQ(read_bytes(chosen / "a.pdf"), "a");
  EXPECT_EQ(env.db.scalar("SELECT source_dir FROM cases WHERE id = 'case_a'"), chosen.string());
}

TEST(Staging, ReachableSourceAndExistingMirrorBothGetTheFile) {
  StageEnv env;
  fs::path mirror = env.work / "mirror";
  fs::create_directories(mirror);
  env.set_dirs(env.source.string(), std::nullopt, mirror.string());
  write_bytes(env.outside / "a.pdf", "a");
  auto r = env.stage({(env.outside / "a.pdf").string()});
  ASSERT_TRUE(r.ok()) << r.error();
  // The count is per dropped file, not per destination: two folders receive it and the total stays
  // 1.
  EXPECT_EQ((*r)["copied_files"], 1);
  EXPECT_EQ(read_bytes(env.source / "a.pdf"), "a");
  EXPECT_EQ(read_bytes(mirror / "a.pdf"), "a");
}

TEST(Staging, UnmountedVolumeRoutesToTheMirrorOrFails) {
  StageEnv env;
  const std::string offline = "/Volumes/VtNoSuchDisk_71/project";
  env.set_dirs(offline, std::nullopt, std::nullopt);
  write_bytes(env.outside / "a.pdf", "a");
  auto r = env.stage({(env.outside / "a.pdf").string()});
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "staging.external_unreachable", {{"path", offline}});
  // Deliberately not created here, since staging has to make the mirror folder itself.
  fs::path mirror = env.work / "mirror_new";
  env.set_dirs(offline, std::nullopt, mirror.string());
  r = env.stage({(env.outside / "a.pdf").string()});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["routed_to_offline_mirror"], true);
  // Reports the folder that was really written to, not the unreachable one stored for the project.
  EXPECT_EQ((*r)["source_dir"], mirror.string());
  EXPECT_EQ(read_bytes(mirror / "a.pdf"), "a");
}

TEST(Staging, BlankAndMissingPathsStillRunTheScan) {
  StageEnv env;
  auto r = env.stage({"  ", (env.outside / "missing.pdf").string()});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["copied_files"], 0);
  EXPECT_EQ((*r)["already_in_folder"], 0);
  auto calls = env.calls();
  // Paths that are blank or missing are passed over without an error, and the scan still runs
  // exactly once.
  ASSERT_EQ(calls.size(), 1u);
  const std::vector<std::string> want = {"--db",
                                         env.db.path().string(),
                                         "--vault-root",
                                         env.vault.string(),
                                         "filing-scan-incremental",
                                         "--case-id=case_a"};
  EXPECT_EQ(calls[0], want);
}

TEST(Staging, ScanFailureIsTheCallsError) {
  StageEnv env;
  // The engine exits with 0 but its output cannot be parsed, which must be told apart from the
  // non-zero exit below.
  env.script("filing-scan-incremental", 0, "not json");
  auto r = env.stage({});
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "engine.unreadable_reply", {{"step", "解析增量扫描结果失败"}});
  // Checks only the start of the message, because the parser's own words follow the colon.
  EXPECT_EQ(r.error().rfind("解析增量扫描结果失败: ", 0), 0u) << r.error();
  env.script("filing-scan-incremental", 1, "");
  r = env.stage({});
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "organize.scan_failed", {{"detail", ""}});
}

}  // namespace

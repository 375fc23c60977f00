/*
 * Runs the engine's refresh, sync back, release and copy-missing operations on real temporary
 * folders and checks files, times, counters and the baseline afterwards. Runs are linked only by
 * what lies on disk: a sync records size and time pairs in the mirror's baseline, and the next
 * sync compares files with them to tell an untouched copy from an edited one. Tests therefore
 * usually sync once, change one or both sides with new times, and sync again. Races are staged
 * through the engine's before_write hook, which changes files after the walk but before a chosen
 * write.
 */
#include "mirror/engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "../support/expect_kind.h"
#include "mirror/tree.h"
#include "mirror_test_util.h"

namespace {

using namespace mirror_test;

using Folders = SyncFolders;

// A hook that runs `fn` just before the n-th write (1-based) and lets every write go on.
std::function<bool()> at_write(int n, std::function<void()> fn) {
  // The count lives behind a shared pointer because std::function may be copied with its closure.
  // All copies then advance one count, and the lambda can change it without being mutable.
  auto count = std::make_shared<int>(0);
  return [count, n, fn] {
    // With n = 2 the first call raises the count to 1 and does nothing, the second reaches 2 and
    // runs fn, and later calls go past it, so fn runs at most once.
    if (++*count == n) fn();
    return true;
  };
}

// A failed sync marks the test as failed but does not end it: the caller gets a default outcome
// and its later checks still run. A test that expects a failure has to call mirror::refresh_mirror
// itself.
mirror::SyncOutcome refresh(const Folders& f, const mirror::EngineOptions& o = {}) {
  auto r = mirror::refresh_mirror(f.src, f.mir, o);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(*r) : mirror::SyncOutcome{};
}

mirror::SyncOutcome back(const Folders& f, const mirror::EngineOptions& o = {}) {
  auto r = mirror::sync_back(f.src, f.mir, o);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(*r) : mirror::SyncOutcome{};
}

// Walks the mirror and loads the baseline again from disk, so the answer rests on what a later
// sync would find and not on what the last outcome reported.
std::uint64_t unsynced(const Folders& f) {
  return mirror::count_mirror(mirror::walk_tree(f.mir), mirror::load_mirror_baseline(f.mir))
      .unsynced;
}

TEST(Refresh, FirstSyncCopiesEverythingWithItsTimeAndRecordsTheBaseline) {
  Folders f;
  put(f.src / "a.pdf", "aaa", 1700000001);
  put(f.src / "ch1/b.docx", "bbbb", 1700000002);
  put(f.src / ".hidden", "h");
  auto out = refresh(f);
  EXPECT_EQ(out.counts.copied_files, 2u);
  EXPECT_EQ(out.counts.pulled_from_source, 2u);
  EXPECT_EQ(out.counts.unchanged_files, 0u);
  // 3 bytes of a.pdf and 4 of b.docx; the hidden file adds nothing.
  EXPECT_EQ(out.counts.copied_bytes, 7u);
  EXPECT_EQ(get(f.mir / "ch1/b.docx"), "bbbb");
  EXPECT_EQ(mtime_of(f.mir / "ch1/b.docx"), 1700000002);
  EXPECT_FALSE(fs::exists(f.mir / ".hidden"));
  // Each entry is the file's size and its modification time in whole seconds, here 3 bytes at
  // 1700000001 for a.pdf. The exact comparison also shows that the hidden file and the baseline
  // itself get no entry.
  EXPECT_EQ(mirror::load_mirror_baseline(f.mir),
            (mirror::MirrorTreeStats{{"a.pdf", {3, 1700000001}}, {"ch1/b.docx", {4, 1700000002}}}));
  EXPECT_EQ(unsynced(f), 0u);

  auto again = refresh(f);
  EXPECT_EQ(again.counts.copied_files, 0u);
  EXPECT_EQ(again.counts.unchanged_files, 2u);
}

TEST(Refresh, SourceChangeOverwritesTheVouchedMirrorCopy) {
  Folders f;
  put(f.src / "a.pdf", "v1", 1700000001);
  refresh(f);
  // The mirror copy still has the pair (2, 1700000001) from the baseline, so it holds no local
  // work and may be replaced without setting it aside.
  put(f.src / "a.pdf", "v2-longer", 1700000100);
  auto out = refresh(f);
  EXPECT_EQ(out.counts.copied_files, 1u);
  EXPECT_EQ(out.counts.conflict_renamed, 0u);
  EXPECT_EQ(get(f.mir / "a.pdf"), "v2-longer");
  EXPECT_EQ(contents(f.mir).size(), 2u);  // the file and the baseline
}

TEST(Refresh, BothChangedKeepsTheLocalVersionUnderAConflictName) {
  Folders f;
  put(f.src / "d/report.pdf", "v1", 1700000001);
  refresh(f);
  put(f.src / "d/report.pdf", "source edit", 1700000100);
  // The mirror file is now (10, 1700000200) against (2, 1700000001) in the baseline, which marks
  // it as a local edit that must not be overwritten.
  put(f.mir / "d/report.pdf", "local edit", 1700000200);
  // Takes the first conflict name in advance, so the local edit has to move on to the name ending
  // in _1 and must not replace this file.
  put(f.mir / "d/report_本机离线保留.pdf", "an older aside", 1700000050);
  auto out = refresh(f);
  EXPECT_EQ(out.counts.conflict_renamed, 1u);
  EXPECT_EQ(out.counts.copied_files, 1u);
  EXPECT_EQ(get(f.mir / "d/report.pdf"), "source edit");
  EXPECT_EQ(get(f.mir / "d/report_本机离线保留_1.pdf"), "local edit");
  EXPECT_EQ(get(f.mir / "d/report_本机离线保留.pdf"), "an older aside");
  // The local versions are not in the baseline: they wait for the sync back.
  EXPECT_EQ(unsynced(f), 2u);
}

TEST(Refresh, SameContentOtherTimeIsUnchangedAndMirrorOnlyFilesStay) {
  Folders f;
  put(f.src / "a.pdf", "same", 1700000001);
  put(f.mir / "a.pdf", "same", 1700000999);
  put(f.mir / "offline.pdf", "added offline", 1700000002);
  auto out = refresh(f);
  EXPECT_EQ(out.counts.unchanged_files, 1u);
  EXPECT_EQ(out.counts.copied_files, 0u);
  // The equal copy is not rewritten just to carry over the source's time.
  EXPECT_EQ(mtime_of(f.mir / "a.pdf"), 1700000999);
  EXPECT_EQ(get(f.mir / "offline.pdf"), "added offline");
  auto b = mirror::load_mirror_baseline(f.mir);
  EXPECT_EQ(b.count("offline.pdf"), 0u);
  // The entry holds the mirror's own time, not the source's 1700000001. With the source's time the
  // untouched copy would look edited at the next sync.
  EXPECT_EQ(b.at("a.pdf"), (mirror::Pair{4, 1700000999}));
}

TEST(Refresh, NameTakenBetweenWalkAndWriteIsPassedOver) {
  // Stands in for case folding on exFAT/SMB: the name is found taken only at the rename.
  Folders f;
  put(f.src / "Report.pdf", "source", 1700000001);
  mirror::EngineOptions o;
  // Write 1 stages the copy and write 2 renames it into place, so the name was still free when the
  // copy was made.
  o.before_write = at_write(2, [&] { put(f.mir / "Report.pdf", "made meanwhile", 1700000500); });
  auto out = refresh(f, o);
  EXPECT_EQ(out.counts.copied_files, 0u);
  EXPECT_EQ(out.counts.passed_over, 1u);
  EXPECT_EQ(get(f.mir / "Report.pdf"), "made meanwhile");
  EXPECT_EQ(contents(f.mir).size(), 2u);  // no leftover beside the baseline
  // With an entry the baseline would vouch for a file the sync did not put there, and a later
  // refresh could replace it as an untouched copy.
  EXPECT_EQ(mirror::load_mirror_baseline(f.mir).count("Report.pdf"), 0u);
}

TEST(Refresh, OverwriteOnlyWhileTheTargetKeepsItsPair) {
  Folders f;
  put(f.src / "a.pdf", "v1", 1700000001);
  refresh(f);
  put(f.src / "a.pdf", "v2", 1700000100);
  mirror::EngineOptions o;
  // The user edits the mirror copy after the walk, before the overwrite.
  o.before_write = at_write(2, [&] { put(f.mir / "a.pdf", "edited meanwhile", 1700000300); });
  auto out = refresh(f, o);
  EXPECT_EQ(out.counts.passed_over, 1u);
  EXPECT_EQ(get(f.mir / "a.pdf"), "edited meanwhile");
  // The baseline keeps the old entry, so the edit counts as unsynced.
  EXPECT_EQ(mirror::load_mirror_baseline(f.mir).at("a.pdf"), (mirror::Pair{2, 1700000001}));
  EXPECT_EQ(unsynced(f), 1u);
}

TEST(Refresh, SourceChangedDuringTheCopyIsPassedOverNotTorn) {
  Folders f;
  put(f.src / "a.pdf", "original", 1700000001);
  mirror::EngineOptions o;
  // The walk saw 8 bytes at 1700000001, but the copy would read 10 bytes at 1700000002. The pair
  // no longer matches, so the result is not put in place.
  o.before_write = at_write(1, [&] { put(f.src / "a.pdf", "rewritten!", 1700000002); });
  auto out = refresh(f, o);
  EXPECT_EQ(out.counts.passed_over, 1u);
  EXPECT_FALSE(fs::exists(f.mir / "a.pdf"));
  EXPECT_EQ(contents(f.mir).size(), 1u);  // only the baseline
  // Being passed over is not an error and leaves nothing to repair: the mirror simply lacks the
  // file, and the next refresh copies it.
  auto next = refresh(f);
  EXPECT_EQ(next.counts.copied_files, 1u);
  EXPECT_EQ(get(f.mir / "a.pdf"), "rewritten!");
}

TEST(Refresh, ALinkOnTheWayIsPassedOverAndNothingIsWrittenThroughIt) {
  Folders f;
  fs::create_directories(f.t.path() / "outside");
  put(f.src / "sub/a.pdf", "a", 1700000001);
  put(f.src / "b.pdf", "b", 1700000001);
  // The parent folder of sub/a.pdf is a link leading out of the mirror. Only that file is passed
  // over; b.pdf is still copied.
  fs::create_directory_symlink(f.t.path() / "outside", f.mir / "sub");
  auto out = refresh(f);
  EXPECT_EQ(out.counts.copied_files, 1u);
  EXPECT_EQ(out.counts.passed_over, 1u);
  EXPECT_TRUE(fs::is_empty(f.t.path() / "outside"));
}

TEST(Refresh, ACopyFailureStopsWithTheCopyMessage) {
  Folders f;
  put(f.src / "a.pdf", "a", 1700000001);
  put(f.src / "sub/b.pdf", "b", 1700000001);
  mirror::EngineOptions o;
  // Writes: a.pdf's copy, the folder sub, b.pdf's copy. The folder vanishes before the last.
  o.before_write = at_write(3, [&] { fs::remove(f.mir / "sub"); });
  auto r = mirror::refresh_mirror(f.src, f.mir, o);
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "mirror.copy_failed",
              {{"source", (f.src / "sub/b.pdf").string()},
               {"destination", (f.mir / "sub/b.pdf").string()},
               {"detail", "No such file or directory"}});
  EXPECT_EQ(get(f.mir / "a.pdf"), "a");  // copied before the failure: stays
  // No baseline is written after a failure. The a.pdf already in place can still be recognised
  // later, since files without an entry are compared by content.
  EXPECT_FALSE(fs::exists(f.mir / ".vt_mirror_baseline.json"));
}

TEST(SyncBack, AddedOfflineIsPushedWithItsTime) {
  Folders f;
  put(f.src / "a.pdf", "a", 1700000001);
  refresh(f);
  put(f.mir / "new/notes.md", "offline notes", 1700000500);
  auto out = back(f);
  EXPECT_EQ(out.counts.pushed_to_source, 1u);
  EXPECT_EQ(out.counts.copied_files, 1u);
  EXPECT_EQ(get(f.src / "new/notes.md"), "offline notes");
  EXPECT_EQ(mtime_of(f.src / "new/notes.md"), 1700000500);
  // Maps a mirror path to the source path that now holds its content. The two are equal unless the
  // push needed a conflict name.
  EXPECT_EQ(out.content_in_source.at("new/notes.md"), "new/notes.md");
  EXPECT_EQ(unsynced(f), 0u);
}

// Deleting a file in the source, then syncing back, from the source and back again used to bring
// it back: after the sync from the source the baseline held the source's paths only, so the
// mirror's untouched copy looked added offline.
TEST(SyncBack, a_file_deleted_in_the_source_never_comes_back) {
  Folders f;
  put(f.src / "a.txt", "aaa", 1700000001);
  put(f.src / "b.txt", "bbb", 1700000002);
  refresh(f);
  fs::remove(f.src / "a.txt");
  EXPECT_EQ(back(f).counts.pushed_to_source, 0u);
  // One round would not be enough: each round ends with a refresh that writes the baseline anew,
  // and only the sync back of the next round shows whether that baseline still vouches for a.txt.
  for (int round = 0; round < 3; ++round) {
    const auto out = back(f);
    EXPECT_EQ(out.counts.pushed_to_source, 0u) << "round " << round;
    EXPECT_FALSE(fs::exists(f.src / "a.txt")) << "round " << round;
    refresh(f);
  }
  // A deletion in the source is not carried over to the mirror: the copy stays, and it does not
  // count as unsynced.
  EXPECT_EQ(get(f.mir / "a.txt"), "aaa");
  EXPECT_EQ(unsynced(f), 0u);
  // Edited in the mirror after that: changed since the last sync, so it goes back (the user's
  // newer work is never left behind).
  put(f.mir / "a.txt", "edited", 1700000100);
  EXPECT_EQ(back(f).counts.pushed_to_source, 1u);
  EXPECT_EQ(get(f.src / "a.txt"), "edited");
  EXPECT_EQ(get(f.src / "b.txt"), "bbb");
}

// A baseline file as earlier syncs wrote it: after a sync from the source folder it still vouches
// for the untouched copy of a file the source has deleted, which is then not pushed back.
TEST(SyncBack, a_baseline_keeps_the_untouched_copy_of_a_file_the_source_deleted) {
  Folders f;
  put(f.src / "a.txt", "aaa", 1700000001);
  put(f.mir / "a.txt", "aaa", 1700000001);
  // Written by hand as path to [size, time]. The numbers must match the mirror's a.txt exactly, 3
  // bytes at 1700000001, or the copy would count as edited and be pushed.
  put(f.mir / ".vt_mirror_baseline.json", R"({"files": {"a.txt": [3, 1700000001]}})");
  fs::remove(f.src / "a.txt");
  refresh(f);
  EXPECT_EQ(back(f).counts.pushed_to_source, 0u);
  EXPECT_FALSE(fs::exists(f.src / "a.txt"));
  EXPECT_TRUE(mirror::load_mirror_baseline(f.mir).contains("a.txt"));
}

TEST(SyncBack, EditedOnBothSidesKeepsBothVersionsInBothFolders) {
  Folders f;
  put(f.src / "d/paper.pdf", "v1", 1700000001);
  refresh(f);
  put(f.src / "d/paper.pdf", "source version", 1700000100);
  put(f.mir / "d/paper.pdf", "mirror version", 1700000200);
  auto out = back(f);
  EXPECT_EQ(out.counts.conflict_renamed, 1u);
  EXPECT_EQ(out.counts.pushed_to_source, 1u);
  EXPECT_EQ(get(f.src / "d/paper.pdf"), "source version");
  EXPECT_EQ(get(f.mir / "d/paper.pdf"), "mirror version");
  EXPECT_EQ(get(f.src / "d/paper_外出新增.pdf"), "mirror version");
  EXPECT_EQ(get(f.mir / "d/paper_外出新增.pdf"), "mirror version");
  EXPECT_EQ(out.content_in_source.at("d/paper.pdf"), "d/paper_外出新增.pdf");
  // Nothing waits any more, although d/paper.pdf differs between the folders: the mirror's version
  // is in the source under the conflict name. That is why the refresh below may replace it.
  EXPECT_EQ(unsynced(f), 0u);
  // The next refresh brings the source version to the name; nothing is lost.
  refresh(f);
  EXPECT_EQ(get(f.mir / "d/paper.pdf"), "source version");
}

TEST(SyncBack, AConflictNameMustBeFreeInBothFolders) {
  Folders f;
  put(f.src / "p.pdf", "v1", 1700000001);
  refresh(f);
  put(f.src / "p.pdf", "source", 1700000100);
  put(f.mir / "p.pdf", "mirror", 1700000200);
  // Added offline under the very name a conflict copy would take.
  put(f.mir / "p_外出新增.pdf", "offline file", 1700000300);
  auto out = back(f);
  EXPECT_EQ(get(f.src / "p_外出新增.pdf"), "offline file");
  EXPECT_EQ(get(f.mir / "p_外出新增.pdf"), "offline file");
  // The first conflict name is free in the source but taken in the mirror. Checking the source
  // alone would give two different files the same name.
  EXPECT_EQ(get(f.src / "p_外出新增_1.pdf"), "mirror");
  EXPECT_EQ(get(f.mir / "p_外出新增_1.pdf"), "mirror");
  // The offline file under its own name and the mirror's version of p.pdf under the _1 name.
  EXPECT_EQ(out.counts.pushed_to_source, 2u);
}

TEST(SyncBack, SameContentSourceOnlyChangesAndPulls) {
  Folders f;
  put(f.src / "same.pdf", "v1", 1700000001);
  put(f.src / "src-changed.pdf", "s1", 1700000001);
  put(f.src / "deleted-offline.pdf", "keep me", 1700000001);
  refresh(f);
  put(f.mir / "same.pdf", "v2", 1700000200);
  // Both sides changed since the baseline, to the same bytes at different times. The contents
  // decide, so this is no conflict.
  put(f.src / "same.pdf", "v2", 1700000100);
  put(f.src / "src-changed.pdf", "s2", 1700000100);
  // A file missing from the mirror is not taken as a wish to delete it: the sync back pulls it
  // from the source again, which is the one pull counted below.
  fs::remove(f.mir / "deleted-offline.pdf");
  auto out = back(f);
  EXPECT_EQ(out.counts.pushed_to_source, 0u);
  EXPECT_EQ(out.counts.conflict_renamed, 0u);
  EXPECT_EQ(out.counts.pulled_from_source, 1u);
  EXPECT_EQ(get(f.mir / "deleted-offline.pdf"), "keep me");
  EXPECT_EQ(get(f.mir / "src-changed.pdf"), "s1");  // left for the next refresh
  EXPECT_EQ(out.counts.unchanged_files, 0u);
}

TEST(SyncBack, WithoutBaselineEveryFileIsComparedByContent) {
  Folders f;
  put(f.src / "equal.pdf", "e", 1700000001);
  put(f.mir / "equal.pdf", "e", 1700000999);
  put(f.src / "diff.pdf", "source", 1700000001);
  put(f.mir / "diff.pdf", "mirror", 1700000002);
  put(f.mir / "missing.pdf", "m", 1700000003);
  auto out = back(f);
  // missing.pdf goes under its own name and diff.pdf as a conflict copy. equal.pdf differs only in
  // time and is not pushed, yet content_in_source still lists it.
  EXPECT_EQ(out.counts.pushed_to_source, 2u);
  EXPECT_EQ(out.counts.conflict_renamed, 1u);
  EXPECT_EQ(get(f.src / "missing.pdf"), "m");
  EXPECT_EQ(get(f.src / "diff_外出新增.pdf"), "mirror");
  EXPECT_EQ(out.content_in_source.at("equal.pdf"), "equal.pdf");
}

TEST(SyncBack, NameTakenBetweenWalkAndWriteGoesToAConflictName) {
  Folders f;
  put(f.mir / "Notes.md", "mirror notes", 1700000001);
  mirror::EngineOptions o;
  // The name is taken just before the rename in the source. A refresh passes such a file over, but
  // here the content moves to a conflict name, so the offline work still reaches the source.
  o.before_write = at_write(2, [&] { put(f.src / "Notes.md", "made meanwhile", 1700000500); });
  auto out = back(f, o);
  EXPECT_EQ(get(f.src / "Notes.md"), "made meanwhile");
  EXPECT_EQ(get(f.src / "Notes_外出新增.md"), "mirror notes");
  EXPECT_EQ(get(f.mir / "Notes_外出新增.md"), "mirror notes");
  EXPECT_EQ(out.counts.conflict_renamed, 1u);
}

TEST(SyncBack, AConflictCopyLeftByAnInterruptedRunIsNotMadeTwice) {
  Folders f;
  put(f.src / "p.pdf", "v1", 1700000001);
  refresh(f);
  put(f.src / "p.pdf", "source", 1700000100);
  put(f.mir / "p.pdf", "mirror", 1700000200);
  put(f.src / "p_外出新增.pdf", "mirror", 1700000200);  // as the interrupted run left it
  auto out = back(f);
  // The source already holds the mirror's version under the conflict name, so that copy is used
  // again. Only its counterpart in the mirror is still to be made.
  EXPECT_EQ(out.counts.conflict_renamed, 0u);
  EXPECT_FALSE(fs::exists(f.src / "p_外出新增_1.pdf"));
  EXPECT_EQ(get(f.mir / "p_外出新增.pdf"), "mirror");
  EXPECT_EQ(unsynced(f), 0u);
}

TEST(Release, RemovesOnlyBaselineFilesThatKeptTheirPair) {
  Folders f;
  put(f.src / "a/b/c.pdf", "c", 1700000001);
  put(f.src / "a/d.pdf", "d", 1700000001);
  put(f.src / "keep/e.pdf", "e", 1700000001);
  refresh(f);
  put(f.mir / "keep/e.pdf", "edited", 1700000100);  // other pair: stays
  put(f.mir / "keep/.hidden", "h");                 // never listed: stays
  // The link points at a source file. Release must neither remove the link nor follow it to
  // a/d.pdf in the source.
  fs::create_symlink(f.src / "a/d.pdf", f.mir / "link.pdf");
  // Lies in a folder that is otherwise emptied: unless this leftover is removed too, the folder a
  // could not go.
  put(f.mir / "a/.vt_sync_tmp_00000000000000ff", "left over");
  mirror::release_mirror_folder(f.mir);
  EXPECT_FALSE(fs::exists(f.mir / "a"));
  EXPECT_FALSE(fs::exists(f.mir / ".vt_mirror_baseline.json"));
  EXPECT_EQ(get(f.mir / "keep/e.pdf"), "edited");
  EXPECT_TRUE(fs::exists(f.mir / "keep/.hidden"));
  EXPECT_TRUE(fs::is_symlink(f.mir / "link.pdf"));
  EXPECT_EQ(get(f.src / "a/d.pdf"), "d");

  // A second pair of folders in which nothing was edited or added, so the mirror folder itself
  // goes as well. In the first pair the files that stay keep it in place.
  Folders g;
  put(g.src / "x/y.pdf", "y", 1700000001);
  refresh(g);
  mirror::release_mirror_folder(g.mir);
  EXPECT_FALSE(fs::exists(g.mir));
}

TEST(CopyMissingTree, CopiesWhatIsMissingAndNeverReplaces) {
  Folders f;
  put(f.src / "a.pdf", "a", 1700000001);
  put(f.src / "b/c.pdf", "c", 1700000002);
  put(f.mir / "a.pdf", "different", 1700000003);
  auto r = mirror::copy_missing_tree(f.src, f.mir);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->copied_files, 1u);
  // This is a.pdf: the name exists in the target with other content, so it is counted and left
  // alone, and the call still succeeds.
  EXPECT_EQ(r->not_copied, 1u);
  EXPECT_EQ(get(f.mir / "a.pdf"), "different");
  EXPECT_EQ(mtime_of(f.mir / "b/c.pdf"), 1700000002);
}

}  // namespace

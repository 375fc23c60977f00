// The two syncs of a mirror folder with its source folder, the copy of a tree into a new
// folder, and the release of a mirror, on open folder descriptors.
//
// How every write is made safe:
// - a file is written under a hidden temporary name beside its target, given the source's
//   modification time, flushed (one syncfs per batch) and only then renamed, so a crash
//   leaves each name holding its old or its new content; the next run removes leftovers;
// - a name the walk found empty is filled with a rename that never replaces
//   (renameat2 RENAME_NOREPLACE, else link + unlink); an overwrite happens only while the
//   target still has the pair the walk saw; moving a file aside never replaces either;
// - every folder is opened component by component without following a link, so no read or
//   write passes through a symbolic link; such a path is passed over;
// - a source file is copied only while it keeps the pair the walk saw and no program has it
//   open for writing (both checked before and after the copy on one descriptor); a changed,
//   vanished or still written file is passed over this run, and a file is never replaced while
//   a program has it open for writing.
// A sync never deletes a file of the user's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "mirror/tree.h"

namespace mirror {

struct EngineOptions {
  // Asked before every write (file, rename, folder, removal); false stops the run at once,
  // leaving everything as a crash at that point would. For tests.
  std::function<bool()> before_write;
  // Whether copies reach the disk before they are renamed into place. Only a test that
  // simulates the death of the process (whose written data the system keeps) turns it off.
  bool flush = true;
  // A batch is flushed and renamed into place when it reaches either limit.
  std::size_t batch_files = 512;
  std::uint64_t batch_bytes = 64ull << 20;
  // The source folder's file system, written with the baseline of a sync; when unset the
  // baseline keeps the record it had.
  std::optional<SourceRecord> source_record;
};

// The error of a run that `before_write` stopped.
extern const char* const kStoppedText;

// What a run carried, file by file: the engine's counts, answered as they are by both syncs.
struct CopyCounts {
  std::uint64_t copied_files = 0;
  std::uint64_t unchanged_files = 0;
  std::uint64_t skipped_cloud_only = 0;
  std::uint64_t pushed_to_source = 0;
  std::uint64_t pulled_from_source = 0;
  std::uint64_t conflict_renamed = 0;
  std::uint64_t copied_bytes = 0;
};

struct SyncCounts : CopyCounts {
  // Paths left for a later run: changed while copied, a name taken meanwhile, a link on the
  // way, a move aside that failed.
  std::uint64_t passed_over = 0;
  // Files and folders that could not be read (listed in SyncOutcome::unreadable).
  std::uint64_t skipped_unreadable = 0;
  // Of the paths passed over, those a program still writes (on either side): they wait, whole,
  // for the next sync.
  std::uint64_t waiting = 0;
};

struct SyncOutcome {
  SyncCounts counts;
  // By name: what could not be read, and every path the run did not carry over (the walks'
  // hidden entries, links, work folders, and the paths counted in `counts.passed_over`), in
  // the order met; `side` names the folder the path lies in.
  std::vector<SkippedEntry> unreadable;
  std::vector<SkippedEntry> passed_over;
  // The final walk of the mirror folder (the status is computed from it).
  TreeWalk mirror_after;
  MirrorTreeStats baseline;
  // Sync back: for mirror paths whose content the source folder now holds, where it holds it
  // (the same path, or the conflict copy).
  std::map<std::string, std::string> content_in_source;
};

// Refresh of the mirror from the source folder (both canonical, both existing folders).
// A source file or folder that cannot be read is skipped and listed; the rest is copied. A
// write that fails stops the run with "复制文件失败 {source} -> {target}: {error}" or
// "创建目标子目录失败 {folder}: {error}"; files already in place stay, the baseline is not
// written.
common::Result<SyncOutcome> refresh_mirror(const std::filesystem::path& source,
                                           const std::filesystem::path& mirror,
                                           const EngineOptions& options = {});

// Sync back: pushes mirror files added or changed since the last sync into the source folder
// (a differing source file keeps its name; the mirror's version goes to a conflict name in
// both folders), then pulls source files the mirror lacks. Failures as above.
common::Result<SyncOutcome> sync_back(const std::filesystem::path& source,
                                      const std::filesystem::path& mirror,
                                      const EngineOptions& options = {});

struct TreeCopy {
  std::uint64_t copied_files = 0;
  std::uint64_t copied_bytes = 0;
  std::uint64_t skipped_cloud_only = 0;
  // Files found but not copied: a name taken in the target, a link on the way, a file that
  // changed or vanished while it was copied.
  std::uint64_t not_copied = 0;
  // Entries of `from` the walk passes over (see TreeWalk::left_behind).
  std::uint64_t left_behind = 0;
};

// Copies every file of `from` that `to` lacks, with the same safeguards; nothing in `to` is
// replaced. Failures as above.
common::Result<TreeCopy> copy_missing_tree(const std::filesystem::path& from,
                                           const std::filesystem::path& to,
                                           const EngineOptions& options = {});

// The mirror's file count, size and unsynced files (missing from the baseline or with another
// pair; all files when the baseline is empty).
struct MirrorCounts {
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t unsynced = 0;
};
MirrorCounts count_mirror(const TreeWalk& walk, const MirrorTreeStats& baseline);

// Frees a mirror folder: removes the files the baseline lists that still have their pair,
// leftover temporary files, then every folder left empty, the baseline last, and the mirror
// folder itself when it is empty. Anything the walk never lists (hidden or skipped names,
// links) stays. Never fails.
void release_mirror_folder(const std::filesystem::path& mirror, const EngineOptions& options = {});

// Removes the temporary files an interrupted run left anywhere below `folder` (those a walk
// lists as leftovers); answers how many. Never fails.
std::size_t remove_interrupted_run_leftovers(const std::filesystem::path& folder);

// The pair of the regular file at `rel` below `root`, reached without following a link.
std::optional<Pair> regular_file_pair(const std::filesystem::path& root, const std::string& rel);
// Whether `rel_a` below `root_a` and `rel_b` below `root_b` are regular files (reached without
// following a link) with the same pair or the same content.
bool same_file(const std::filesystem::path& root_a, const std::string& rel_a,
               const std::filesystem::path& root_b, const std::string& rel_b);

// Whether at least one of `files` is a regular file below `root` (reached without following a
// link). Stops at the first one found.
bool holds_any(const std::filesystem::path& root, const MirrorTreeStats& files);

// Saves a baseline the way every file is written (temporary name, flush, rename); false when
// it could not be written (the old file, or none, stays).
bool save_mirror_baseline(const std::filesystem::path& mirror, const MirrorTreeStats& files,
                          const EngineOptions& options = {});

}  // namespace mirror

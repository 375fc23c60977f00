// Staging dropped files: files and folders dragged onto a project are copied into the
// project's source folder (or its offline mirror when the source sits on an unreachable
// external disk) without duplicates and without overwriting anything, and the folder is then
// scanned for files not yet imported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"

namespace importing {

// The counters of one staging call.
struct StageCounters {
  std::uint64_t copied_files = 0;
  std::uint64_t dedup_skipped = 0;
};

// The highest number tried in a numbered name ("{stem}_{n}.{ext}", n from 2).
inline constexpr int kMaxNumberedName = 999;

// The kinds of staging's refusals the interface words itself. "path" is a folder, "name" a
// file's name, "detail" the system's words.
enum class StagingError {
  kExternalUnreachable,    // "path": the project folder on a drive or NAS not there, no mirror
  kSourceUnreachable,      // "path", "detail": the project folder cannot be used
  kMirrorUnreachable,      // "path", "detail": the offline mirror folder cannot be used
  kNasOfflineNoMirror,     // "path", "detail": the NAS is offline and its mirror unusable too
  kTargetDirFailed,        // "path", "detail": the folder to copy into could not be made
  kCopyFailed,             // "name", "detail": a file could not be copied into the folder
  kTooManySameNames,       // "name": every numbered name is taken
  kSubdirFailed,           // "path", "detail": a subfolder could not be made
  kReadDroppedDirFailed,   // "path", "detail": a dropped folder could not be read
  kFolderContainsProject,  // "path" (the dropped folder), "folder" (the project folder it holds)
};
std::string_view error_kind_name(StagingError kind);
// The refusal of `kind`, its Chinese text made from `fields`.
common::Error staging_error(StagingError kind, common::ErrorFields fields);

// Copies one file into `dest_dir` under its own name or the first free numbered name; a
// byte-identical file already standing under a tried name counts as de-duplicated instead.
// Hidden files (and names that are not UTF-8) are skipped without counting. A free name is
// claimed atomically: the copy is completed under a hidden temporary name and then linked to
// the chosen name, which fails instead of replacing a file another stager put there first.
common::Status copy_single_file_dedup(const std::filesystem::path& src,
                                      const std::filesystem::path& dest_dir,
                                      StageCounters& counters);

// Copies the folder `src` into `dest` (the copy of `src` itself), leaving out hidden entries
// and "__MACOSX" folders. Folder links are followed, but never into a folder already being
// copied (a cycle) nor into the copy's own destination.
common::Status copy_tree_into_base_dir(const std::filesystem::path& src,
                                       const std::filesystem::path& dest, StageCounters& counters);

// The body of `stage_dropped_files_to_case`: the reply object (keys sorted) or an error text.
// A dropped folder that contains the target folder (or the mirror that gets a second copy) is
// refused before anything is copied.
common::Result<common::Json> stage_dropped_files_to_case(
    const state::AppState& app, const std::string& case_id, const std::vector<std::string>& paths,
    const std::optional<std::string>& fallback_source_dir);

}  // namespace importing

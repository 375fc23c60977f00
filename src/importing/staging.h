// Staging dropped files: files and folders dragged onto a project are copied into the
// project's source folder (or its offline mirror when the source sits on an unreachable
// external disk) without duplicates and without overwriting anything, and the folder is then
// scanned for files not yet imported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

// The user-facing texts of staging.
std::string unreachable_external_source_text(const std::string& source_dir);
std::string source_dir_unreachable_text(const std::string& source_dir, const std::string& cause);
std::string mirror_unreachable_text(const std::string& mirror_dir, const std::string& cause);
std::string nas_offline_mirror_failed_text(const std::string& mirror_dir, const std::string& cause);
std::string create_target_dir_failed_text(const std::string& dir, const std::string& cause);
std::string copy_into_project_failed_text(const std::string& name, const std::string& cause);
std::string too_many_same_names_text(const std::string& name);
std::string create_subdir_failed_text(const std::string& dir, const std::string& cause);
std::string read_dropped_dir_failed_text(const std::string& dir, const std::string& cause);
std::string folder_contains_project_text(const std::string& dropped, const std::string& target);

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

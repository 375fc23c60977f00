// Moving a project to a new source folder: its documents are copied (never moved or deleted)
// from the current source folder, or from the offline mirror when that folder is not
// reachable, then the stored paths of its source files and its folder bindings follow.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/cases.h"
#include "mirror/engine.h"

namespace mirror {

// A project's stored files as (id, stored path); rows missing either are left out.
struct RawFileRow {
  std::string id;
  std::string file_rel_path;
};
common::Result<std::vector<RawFileRow>> list_raw_file_paths(db::Connection& conn,
                                                            const std::string& case_id);

// The user-facing texts of the relocation (its refusals: `mirror_error`).
extern const char* const kRelocateBroadFolderText;
std::string relocate_update_failed_text(const std::string& cause);

struct RelocationSummary {
  db::CaseSummary case_summary;  // read after the change
  // What the copy did; its `left_behind` entries of the old folder (hidden entries, links, work
  // folders) exist only there, and the interface warns against deleting the old folder then.
  TreeCopy copy;
  std::string new_source_dir;  // exactly as stored in source_dir
};

// Keys in name order: case_summary, copied_bytes, copied_files, left_behind, new_source_dir,
// skipped_cloud_only.
common::OJson to_json(const RelocationSummary& r);

// Checks and creates the new folder, copies what is missing there (each file complete or not
// at all), then rewrites the project's stored source-file paths and folders in one
// transaction. A failure during the copy leaves the database unchanged; a repeated relocation
// resumes with the files still missing.
common::Result<RelocationSummary> relocate_case_source_dir(const std::filesystem::path& db_path,
                                                           const std::filesystem::path& vault_root,
                                                           const std::string& case_id,
                                                           const std::string& new_folder);

}  // namespace mirror

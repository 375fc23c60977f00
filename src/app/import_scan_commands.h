// Handlers of the import scan, drop staging and ignore-list commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command_args.h"
#include "common/json.h"
#include "common/result.h"
#include "db/ignored_files.h"
#include "importing/import_scan.h"
#include "state/app_state.h"

namespace app::import_scan {

// `scan_import_paths` (blocking pool): the schema check and, with a project, the binding of its
// source folder from the selection are tried first; their failures are ignored.
std::vector<importing::ImportCandidate> scan_import_paths(state::AppState& state,
                                                          const ScanImportPathsArgs& args);

// `scan_import_candidates` (blocking pool): the same scan, answering what it left out beside the
// candidates (importing::ScanReport).
importing::ScanReport scan_import_candidates(state::AppState& state,
                                             const ScanImportCandidatesArgs& args);

// `stage_dropped_files_to_case` (blocking pool).
common::Result<common::Json> stage_dropped_files_to_case(state::AppState& state,
                                                         const StageDroppedFilesToCaseArgs& args);

// The ignore-list commands (event-loop thread); each runs the schema check first and answers
// its error unchanged.
common::Result<std::vector<db::IgnoredFileEntry>> list_case_ignored_files(
    state::AppState& state, const ListCaseIgnoredFilesArgs& args);
common::Result<std::vector<db::IgnoredFileEntry>> ignore_case_files(
    state::AppState& state, const IgnoreCaseFilesArgs& args);
common::Result<std::vector<db::IgnoredFileEntry>> unignore_case_file(
    state::AppState& state, const UnignoreCaseFileArgs& args);

}  // namespace app::import_scan

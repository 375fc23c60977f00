/*
 * Puts the import scan, the staging of dropped files and the ignore list behind the interface's
 * commands. Both scan commands share one path, which tries the schema check and the folder binding
 * before it scans. The ignore-list handlers are stricter and touch the list only once the schema
 * check has passed.
 */
#include "app/import_scan_commands.h"

#include "db/case_folders.h"
#include "db/connection.h"
#include "importing/staging.h"
#include "state/text_util.h"

namespace app::import_scan {

importing::ScanReport scan_import_candidates(state::AppState& state,
                                             const ScanImportCandidatesArgs& args) {
  const auto db_path = state.get_db_path();
  (void)db::ensure_schema_once(db_path, state.vault_root());
  // A blank id such as "  " counts as no project for the binding, yet the scan below still gets
  // the id as it was received.
  if (args.case_id && !state::trim_ws(*args.case_id).empty()) {
    (void)db::auto_bind_case_source_dir_from_selection(db_path, state.vault_root(), *args.case_id,
                                                       args.paths);
  }
  return importing::scan_import_report(args.paths, db_path, args.case_id, &state);
}

std::vector<importing::ImportCandidate> scan_import_paths(state::AppState& state,
                                                          const ScanImportPathsArgs& args) {
  // Runs the full scan, binding attempt included, and keeps only the candidates; what the scan
  // left out is lost to this caller.
  return scan_import_candidates(state, {.paths = args.paths, .case_id = args.case_id}).candidates;
}

common::Result<common::Json> stage_dropped_files_to_case(state::AppState& state,
                                                         const StageDroppedFilesToCaseArgs& args) {
  return importing::stage_dropped_files_to_case(state, args.case_id, args.paths,
                                                args.fallback_source_dir);
}

common::Result<std::vector<db::IgnoredFileEntry>> list_case_ignored_files(
    state::AppState& state, const ListCaseIgnoredFilesArgs& args) {
  const auto db_path = state.get_db_path();
  if (auto st = db::ensure_schema_once(db_path, state.vault_root()); !st) {
    return st.failure();
  }
  return db::list_case_ignored_files(db_path, args.case_id);
}

common::Result<std::vector<db::IgnoredFileEntry>> ignore_case_files(
    state::AppState& state, const IgnoreCaseFilesArgs& args) {
  const auto db_path = state.get_db_path();
  if (auto st = db::ensure_schema_once(db_path, state.vault_root()); !st) {
    return st.failure();
  }
  return db::ignore_case_files(db_path, args.case_id, args.items);
}

common::Result<std::vector<db::IgnoredFileEntry>> unignore_case_file(
    state::AppState& state, const UnignoreCaseFileArgs& args) {
  const auto db_path = state.get_db_path();
  if (auto st = db::ensure_schema_once(db_path, state.vault_root()); !st) {
    return st.failure();
  }
  // An entry is taken off by the file's hash, not by its path, while ignoring takes a list of
  // items.
  return db::unignore_case_file(db_path, args.case_id, args.file_hash);
}

}  // namespace app::import_scan

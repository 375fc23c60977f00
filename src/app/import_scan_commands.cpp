#include "app/import_scan_commands.h"

#include "db/case_folders.h"
#include "db/connection.h"
#include "importing/staging.h"
#include "state/text_util.h"

namespace app::import_scan {

importing::ScanReport scan_import_candidates(state::AppState& state,
                                             const ScanImportCandidatesArgs& args) {
  const std::vector<std::string>& paths = args.paths;
  const std::optional<std::string>& case_id = args.case_id;
  const auto db_path = state.get_db_path();
  (void)db::ensure_schema_once(db_path, state.vault_root());
  if (case_id && !state::trim_ws(*case_id).empty()) {
    (void)db::auto_bind_case_source_dir_from_selection(db_path, state.vault_root(), *case_id,
                                                       paths);
  }
  return importing::scan_import_report(paths, db_path, case_id, &state);
}

std::vector<importing::ImportCandidate> scan_import_paths(state::AppState& state,
                                                          const ScanImportPathsArgs& args) {
  const std::vector<std::string>& paths = args.paths;
  const std::optional<std::string>& case_id = args.case_id;
  return scan_import_candidates(state, {.paths = paths, .case_id = case_id}).candidates;
}

common::Result<common::Json> stage_dropped_files_to_case(state::AppState& state,
                                                         const StageDroppedFilesToCaseArgs& args) {
  const std::string& case_id = args.case_id;
  const std::vector<std::string>& paths = args.paths;
  const std::optional<std::string>& fallback_source_dir = args.fallback_source_dir;
  return importing::stage_dropped_files_to_case(state, case_id, paths, fallback_source_dir);
}

common::Result<std::vector<db::IgnoredFileEntry>> list_case_ignored_files(
    state::AppState& state, const ListCaseIgnoredFilesArgs& args) {
  const std::string& case_id = args.case_id;
  const auto db_path = state.get_db_path();
  if (auto st = db::ensure_schema_once(db_path, state.vault_root()); !st) {
    return st.failure();
  }
  return db::list_case_ignored_files(db_path, case_id);
}

common::Result<std::vector<db::IgnoredFileEntry>> ignore_case_files(
    state::AppState& state, const IgnoreCaseFilesArgs& args) {
  const std::string& case_id = args.case_id;
  const std::vector<db::IgnoreFileInput>& items = args.items;
  const auto db_path = state.get_db_path();
  if (auto st = db::ensure_schema_once(db_path, state.vault_root()); !st) {
    return st.failure();
  }
  return db::ignore_case_files(db_path, case_id, items);
}

common::Result<std::vector<db::IgnoredFileEntry>> unignore_case_file(
    state::AppState& state, const UnignoreCaseFileArgs& args) {
  const std::string& case_id = args.case_id;
  const std::string& file_hash = args.file_hash;
  const auto db_path = state.get_db_path();
  if (auto st = db::ensure_schema_once(db_path, state.vault_root()); !st) {
    return st.failure();
  }
  return db::unignore_case_file(db_path, case_id, file_hash);
}

}  // namespace app::import_scan

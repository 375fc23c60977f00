/*
 * Passes the offline-mirror commands to the mirror module, adding the database path and, except
 * for the status, the vault root from the application state. Results and failures come back
 * unchanged.
 */
#include "app/mirror_commands.h"

namespace app::mirror_cmd {

common::Result<mirror::CaseMirrorStatus> get_case_mirror_status(
    state::AppState& state, const GetCaseMirrorStatusArgs& args) {
  return mirror::get_case_mirror_status(state.get_db_path(), args.case_id);
}

common::Result<db::CaseSummary> release_case_offline_mirror(
    state::AppState& state, const ReleaseCaseOfflineMirrorArgs& args) {
  return mirror::release_case_offline_mirror(state.get_db_path(), state.vault_root(), args.case_id);
}

common::Result<mirror::CaseMirrorSyncResult> sync_case_offline_mirror(
    state::AppState& state, const SyncCaseOfflineMirrorArgs& args) {
  // The one call here that takes a mirror folder from the request; the others find theirs from the
  // project id.
  return mirror::sync_case_offline_mirror(state.get_db_path(), state.vault_root(), args.case_id,
                                          args.custom_mirror_dir);
}

common::Result<mirror::CaseMirrorSyncResult> sync_mirror_back_to_source(
    state::AppState& state, const SyncMirrorBackToSourceArgs& args) {
  return mirror::sync_mirror_back_to_source(state.get_db_path(), state.vault_root(), args.case_id);
}

}  // namespace app::mirror_cmd

#include "app/mirror_commands.h"

namespace app::mirror_cmd {

common::Result<mirror::CaseMirrorStatus> get_case_mirror_status(
    state::AppState& state, const GetCaseMirrorStatusArgs& args) {
  const std::string& case_id = args.case_id;
  return mirror::get_case_mirror_status(state.get_db_path(), case_id);
}

common::Result<db::CaseSummary> release_case_offline_mirror(
    state::AppState& state, const ReleaseCaseOfflineMirrorArgs& args) {
  const std::string& case_id = args.case_id;
  return mirror::release_case_offline_mirror(state.get_db_path(), state.vault_root(), case_id);
}

common::Result<mirror::CaseMirrorSyncResult> sync_case_offline_mirror(
    state::AppState& state, const SyncCaseOfflineMirrorArgs& args) {
  const std::string& case_id = args.case_id;
  const std::optional<std::string>& custom_mirror_dir = args.custom_mirror_dir;
  return mirror::sync_case_offline_mirror(state.get_db_path(), state.vault_root(), case_id,
                                          custom_mirror_dir);
}

common::Result<mirror::CaseMirrorSyncResult> sync_mirror_back_to_source(
    state::AppState& state, const SyncMirrorBackToSourceArgs& args) {
  const std::string& case_id = args.case_id;
  return mirror::sync_mirror_back_to_source(state.get_db_path(), state.vault_root(), case_id);
}

}  // namespace app::mirror_cmd

/*
 * Forwards the organisation commands to functions of the same names in the sidecar namespace,
 * passing the shared state along with the request. Nothing is cached, checked or reshaped here, so
 * a failure travels back in the same Result as a reply would. Most commands take a request struct;
 * the saved-plan lookup and the two incremental calls take a case id directly.
 */
#include "app/organize_commands.h"

#include "organize/dossier.h"
#include "organize/filing.h"
#include "organize/semantic_plans.h"

namespace app::organize {

using common::Json;
using common::Result;

Result<Json> detect_dossier_catalogs(state::AppState& state,
                                     const sidecar::DetectCatalogsRequest& req) {
  // The sidecar:: qualifier is needed in all these bodies, because the wrapper and its target
  // share one name.
  return sidecar::detect_dossier_catalogs(state, req);
}

Result<Json> propose_dossier_organization(state::AppState& state,
                                          const sidecar::ProposeOrganizeRequest& req) {
  return sidecar::propose_dossier_organization(state, req);
}

Result<Json> apply_dossier_organization(state::AppState& state,
                                        const sidecar::ApplyOrganizeRequest& req) {
  // Nothing links this call to an earlier proposal: what is applied comes from req alone.
  return sidecar::apply_dossier_organization(state, req);
}

Result<Json> propose_case_filing(state::AppState& state, const sidecar::ProposeFilingRequest& req) {
  return sidecar::propose_case_filing(state, req);
}

Result<Json> export_case_folders(state::AppState& state, const sidecar::ExportFoldersRequest& req) {
  return sidecar::export_case_folders(state, req);
}

Result<Json> audit_case_folder(state::AppState& state, const sidecar::AuditFolderRequest& req) {
  return sidecar::audit_case_folder(state, req);
}

Result<Json> propose_semantic_organization(state::AppState& state,
                                           const sidecar::ProposeSemanticOrganizeRequest& req) {
  return sidecar::propose_semantic_organization(state, req);
}

Result<Json> get_saved_semantic_plan(state::AppState& state, const std::string& case_id) {
  // Without the qualifier this would call itself without end, since neither argument's type leads
  // the lookup to the sidecar namespace.
  return sidecar::get_saved_semantic_plan(state, case_id);
}

Result<Json> apply_semantic_organization(state::AppState& state,
                                         const sidecar::ApplySemanticOrganizeRequest& req) {
  return sidecar::apply_semantic_organization(state, req);
}

Result<Json> export_semantic_folders(state::AppState& state,
                                     const sidecar::ExportSemanticFoldersRequest& req) {
  return sidecar::export_semantic_folders(state, req);
}

Result<Json> scan_incremental_case_folder(state::AppState& state, const std::string& case_id,
                                          const std::optional<std::string>& target_dir) {
  // An absent target_dir is passed on as nullopt; no default folder is chosen at this level.
  return sidecar::scan_incremental_case_folder(state, case_id, target_dir);
}

Result<Json> finalize_incremental_sync(state::AppState& state, const std::string& case_id,
                                       const std::optional<std::string>& target_dir) {
  // No record of a preceding scan is kept here, so the order of scan and finalize rests with the
  // caller.
  return sidecar::finalize_incremental_sync(state, case_id, target_dir);
}

}  // namespace app::organize

// Handlers of the organisation commands (blocking pool): dossier proposals, filing plans and
// folder exports, semantic plans, the incremental folder scan and re-filing. Each hands the
// request to its sidecar call and answers the sidecar's JSON reply unchanged.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "organize/organize_requests.h"
#include "state/app_state.h"

namespace app::organize {

// Answers by return value, not by a callback, so the calling thread is held until the reply is
// there; state and req must stay alive that long.
common::Result<common::Json> detect_dossier_catalogs(state::AppState& state,
                                                     const sidecar::DetectCatalogsRequest& req);
common::Result<common::Json> propose_dossier_organization(
    state::AppState& state, const sidecar::ProposeOrganizeRequest& req);
// Has a request type of its own, so a reply from the propose call cannot be passed in directly as
// JSON.
common::Result<common::Json> apply_dossier_organization(state::AppState& state,
                                                        const sidecar::ApplyOrganizeRequest& req);

// Like the other handlers here, reports failure through the Result, so check it before reading the
// JSON.
common::Result<common::Json> propose_case_filing(state::AppState& state,
                                                 const sidecar::ProposeFilingRequest& req);
common::Result<common::Json> export_case_folders(state::AppState& state,
                                                 const sidecar::ExportFoldersRequest& req);
common::Result<common::Json> audit_case_folder(state::AppState& state,
                                               const sidecar::AuditFolderRequest& req);

common::Result<common::Json> propose_semantic_organization(
    state::AppState& state, const sidecar::ProposeSemanticOrganizeRequest& req);
// Takes a bare case id, unlike the other semantic commands; an empty id is passed down as it is.
common::Result<common::Json> get_saved_semantic_plan(state::AppState& state,
                                                     const std::string& case_id);
common::Result<common::Json> apply_semantic_organization(
    state::AppState& state, const sidecar::ApplySemanticOrganizeRequest& req);
common::Result<common::Json> export_semantic_folders(
    state::AppState& state, const sidecar::ExportSemanticFoldersRequest& req);

// target_dir may be nullopt, which reaches the sidecar call unchanged.
common::Result<common::Json> scan_incremental_case_folder(
    state::AppState& state, const std::string& case_id,
    const std::optional<std::string>& target_dir);
// Takes the same pair of arguments as the scan. Nothing is remembered between the two calls, so a
// caller that scanned a particular target_dir has to name it again here.
common::Result<common::Json> finalize_incremental_sync(state::AppState& state,
                                                       const std::string& case_id,
                                                       const std::optional<std::string>& target_dir);

}  // namespace app::organize

// Semantic organisation plans through the sidecar: proposal (by a model when the project's
// "llm" endpoint resolves, else by the sidecar's local rules unless a model was demanded), the
// saved plan, the apply into the project database and the export as folder copies.
#pragma once

#include <string>

#include "command_args.h"
#include "common/json.h"
#include "common/result.h"
#include "organize/organize_requests.h"
#include "state/app_state.h"

namespace organize {

common::Result<common::Json> propose_semantic_organization(
    const state::AppState& app, const ProposeSemanticOrganizeRequest& req);
// {"plan": …} as the sidecar answers it; {"plan": null} when the sidecar fails or its answer
// cannot be read. Fails only when the process cannot be run.
common::Result<common::Json> get_saved_semantic_plan(const state::AppState& app,
                                                     const GetSavedSemanticPlanArgs& args);
common::Result<common::Json> apply_semantic_organization(const state::AppState& app,
                                                         const ApplySemanticOrganizeRequest& req);
common::Result<common::Json> export_semantic_folders(const state::AppState& app,
                                                     const ExportSemanticFoldersRequest& req);

}  // namespace organize

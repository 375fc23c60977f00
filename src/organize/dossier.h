// Dossier organisation through the sidecar: catalog pages, proposals that split, merge or keep
// documents, and the regrouping written into the project database. Each call answers the
// sidecar's JSON reply unchanged.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "organize/organize_requests.h"
#include "state/app_state.h"

namespace organize {

common::Result<common::Json> detect_dossier_catalogs(const state::AppState& app,
                                                     const DetectCatalogsRequest& req);
// Model mode ("llm" exactly) looks the project up and resolves its "llm" endpoint first. The
// rules' rationale comes in the settings' interface language (--ui-lang).
common::Result<common::Json> propose_dossier_organization(const state::AppState& app,
                                                          const ProposeOrganizeRequest& req);
common::Result<common::Json> apply_dossier_organization(const state::AppState& app,
                                                        const ApplyOrganizeRequest& req);

}  // namespace organize

// Handlers of the deliverable drafts' store commands (synchronous). Academic deliverables, the
// sidecar's work on drafts and the Word exports are dispatched straight to src/study/ and
// src/deliverables/.
#pragma once

#include <string>
#include <vector>

#include "command_args.h"
#include "common/result.h"
#include "deliverables/deliverables.h"
#include "state/app_state.h"

namespace app::deliverables {

common::Result<std::vector<::deliverables::DeliverableRecord>> list_deliverables(
    state::AppState& state, const ListDeliverablesArgs& args);
common::Result<::deliverables::DeliverableRecord> save_deliverable(
    state::AppState& state, const ::deliverables::SaveDeliverablePayload& payload);
common::Status delete_deliverable(state::AppState& state, const DeleteDeliverableArgs& args);

}  // namespace app::deliverables

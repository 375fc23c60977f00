// Handlers of the review records' commands: the verdict on a verification item.
#pragma once

#include <optional>
#include <string>

#include "command_args.h"
#include "common/result.h"
#include "db/pending_verifications.h"
#include "state/app_state.h"

namespace app::review {

// Synchronous.
common::Result<db::PendingItem> update_pending_verification(
    state::AppState& state, const UpdatePendingVerificationArgs& args);

}  // namespace app::review

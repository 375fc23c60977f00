// Handler of the verification queue's listing (the verdict command is the review records').
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command_args.h"
#include "common/result.h"
#include "db/pending_verifications.h"
#include "state/app_state.h"

namespace app::verification_cmds {

// Synchronous; no schema check.
common::Result<std::vector<db::PendingItem>> list_pending_verifications(
    state::AppState& state, const ListPendingVerificationsArgs& args);

}  // namespace app::verification_cmds

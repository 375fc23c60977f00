// Handlers of the review records' commands: the verdict on a verification item.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "db/pending_verifications.h"
#include "state/app_state.h"

namespace app::review {

// Synchronous.
common::Result<db::PendingItem> update_pending_verification(
    state::AppState& state, const std::string& id, const std::string& status,
    const std::optional<std::string>& lawyer_note);

}  // namespace app::review

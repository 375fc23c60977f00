// Handlers of the verification queue: listing a project's items and recording verdicts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/pending_verifications.h"
#include "state/app_state.h"

namespace app::verification_cmds {

// Synchronous; no schema check.
common::Result<std::vector<db::PendingItem>> list_pending_verifications(
    state::AppState& state, const std::string& case_id, const std::optional<std::string>& status,
    const std::optional<std::string>& category, const std::optional<std::string>& doc_id);
common::Result<db::PendingItem> update_pending_verification(
    state::AppState& state, const std::string& id, const std::string& status,
    const std::optional<std::string>& lawyer_note);

}  // namespace app::verification_cmds

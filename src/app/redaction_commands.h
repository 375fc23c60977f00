// Handlers of the redaction dictionary. The sidecar verbs that scan, export, back up and restore
// with it are dispatched straight to src/redaction/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "redaction/dictionary.h"
#include "state/app_state.h"

namespace app::redaction_cmds {

// Synchronous; the list and the upsert run the one-time schema check first.
common::Result<std::vector<redaction::RedactionEntry>> list_redaction_entries(
    state::AppState& state, const std::string& case_id);
common::Result<redaction::RedactionEntry> upsert_redaction_entry(
    state::AppState& state, const std::string& case_id, const std::optional<std::string>& id,
    const std::string& category, const std::string& original_text,
    const std::vector<std::string>& aliases, bool enabled);
common::Result<bool> toggle_redaction_entry(state::AppState& state, const std::string& id,
                                            bool enabled);
common::Result<std::uint64_t> toggle_all_redaction_entries(
    state::AppState& state, const std::string& case_id, bool enabled,
    const std::optional<std::string>& category);
common::Status delete_redaction_entry(state::AppState& state, const std::string& id);

}  // namespace app::redaction_cmds

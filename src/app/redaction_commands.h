// Handlers of the redaction dictionary. The sidecar verbs that scan, export, back up and restore
// with it are dispatched straight to src/redaction/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_args.h"
#include "common/result.h"
#include "redaction/dictionary.h"
#include "state/app_state.h"

namespace app::redaction_cmds {

// Synchronous; the list and the upsert run the one-time schema check first.
common::Result<std::vector<redaction::RedactionEntry>> list_redaction_entries(
    state::AppState& state, const ListRedactionEntriesArgs& args);
common::Result<redaction::RedactionEntry> upsert_redaction_entry(
    state::AppState& state, const UpsertRedactionEntryArgs& args);
common::Result<bool> toggle_redaction_entry(state::AppState& state,
                                            const ToggleRedactionEntryArgs& args);
common::Result<std::uint64_t> toggle_all_redaction_entries(
    state::AppState& state, const ToggleAllRedactionEntriesArgs& args);
common::Status delete_redaction_entry(state::AppState& state, const DeleteRedactionEntryArgs& args);

}  // namespace app::redaction_cmds

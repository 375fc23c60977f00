// Handlers of the redaction dictionary and of the sidecar verbs that scan, export, back up and
// restore with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "redaction/bundle_export.h"
#include "redaction/dictionary.h"
#include "redaction/restore.h"
#include "redaction/scan.h"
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

// Blocking pool, each for the whole run of its sidecar verb.
common::Result<redaction::RedactionScanResult> scan_case_redaction(state::AppState& state,
                                                                   const std::string& case_id);
common::Result<redaction::RedactExportResult> export_redacted_bundle(
    state::AppState& state, const redaction::RedactExportRequest& req);
common::Result<redaction::RedactBackupResult> export_redaction_map_backup(
    state::AppState& state, const std::string& case_id, const std::string& output_path);
common::Result<redaction::RestoreTextResult> restore_redacted_text(state::AppState& state,
                                                                   const std::string& case_id,
                                                                   const std::string& text);
common::Result<redaction::RestoreFileResult> restore_redacted_file(state::AppState& state,
                                                                   const std::string& case_id,
                                                                   const std::string& input_path,
                                                                   const std::string& output_path);

}  // namespace app::redaction_cmds

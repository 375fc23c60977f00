#include "app/redaction_commands.h"

#include "db/connection.h"

namespace app::redaction_cmds {

common::Result<std::vector<redaction::RedactionEntry>> list_redaction_entries(
    state::AppState& state, const ListRedactionEntriesArgs& args) {
  const std::string& case_id = args.case_id;
  const auto db_path = state.get_db_path();
  if (auto s = db::ensure_schema_once(db_path, state.vault_root()); !s) return s.failure();
  return redaction::list_redaction_entries(db_path, case_id);
}

common::Result<redaction::RedactionEntry> upsert_redaction_entry(
    state::AppState& state, const UpsertRedactionEntryArgs& args) {
  const std::string& case_id = args.case_id;
  const std::optional<std::string>& id = args.id;
  const std::string& category = args.category;
  const std::string& original_text = args.original_text;
  const std::vector<std::string>& aliases = args.aliases;
  bool enabled = args.enabled;
  const auto db_path = state.get_db_path();
  if (auto s = db::ensure_schema_once(db_path, state.vault_root()); !s) return s.failure();
  return redaction::upsert_redaction_entry(db_path, case_id, id, category, original_text, aliases,
                                           enabled);
}

common::Result<bool> toggle_redaction_entry(state::AppState& state,
                                            const ToggleRedactionEntryArgs& args) {
  const std::string& id = args.id;
  bool enabled = args.enabled;
  return redaction::toggle_redaction_entry(state.get_db_path(), id, enabled);
}

common::Result<std::uint64_t> toggle_all_redaction_entries(
    state::AppState& state, const ToggleAllRedactionEntriesArgs& args) {
  const std::string& case_id = args.case_id;
  bool enabled = args.enabled;
  const std::optional<std::string>& category = args.category;
  return redaction::toggle_all_redaction_entries(state.get_db_path(), case_id, enabled, category);
}

common::Status delete_redaction_entry(state::AppState& state,
                                      const DeleteRedactionEntryArgs& args) {
  const std::string& id = args.id;
  return redaction::delete_redaction_entry(state.get_db_path(), id);
}

}  // namespace app::redaction_cmds

/*
 * Connects the redaction dictionary's commands to the functions that work on the database path.
 * Listing and upserting first make sure the schema is in place and stop with that failure if it is
 * not; the two toggles and the delete go straight to the dictionary.
 */
#include "app/redaction_commands.h"

#include "db/connection.h"

namespace app::redaction_cmds {

common::Result<std::vector<redaction::RedactionEntry>> list_redaction_entries(
    state::AppState& state, const ListRedactionEntriesArgs& args) {
  // One local copy of the path, so that the schema check and the query after it address the same
  // database.
  const auto db_path = state.get_db_path();
  // A failed check returns here, before the dictionary is read.
  if (auto s = db::ensure_schema_once(db_path, state.vault_root()); !s) return s.failure();
  return redaction::list_redaction_entries(db_path, args.case_id);
}

common::Result<redaction::RedactionEntry> upsert_redaction_entry(
    state::AppState& state, const UpsertRedactionEntryArgs& args) {
  const auto db_path = state.get_db_path();
  if (auto s = db::ensure_schema_once(db_path, state.vault_root()); !s) return s.failure();
  // The command's id becomes entry_id; the other fields keep their names.
  return redaction::upsert_redaction_entry(db_path, {.case_id = args.case_id,
                                                     .entry_id = args.id,
                                                     .category = args.category,
                                                     .original_text = args.original_text,
                                                     .aliases = args.aliases,
                                                     .enabled = args.enabled});
}

common::Result<bool> toggle_redaction_entry(state::AppState& state,
                                            const ToggleRedactionEntryArgs& args) {
  // The entry is found by its id alone, as in the delete; no case id is passed.
  return redaction::toggle_redaction_entry(state.get_db_path(), args.id, args.enabled);
}

common::Result<std::uint64_t> toggle_all_redaction_entries(
    state::AppState& state, const ToggleAllRedactionEntriesArgs& args) {
  // Unlike the single toggle, this is bound to a case, with category handed on as a further
  // argument, and answers a number instead of a bool.
  return redaction::toggle_all_redaction_entries(state.get_db_path(), args.case_id, args.enabled,
                                                 args.category);
}

common::Status delete_redaction_entry(state::AppState& state,
                                      const DeleteRedactionEntryArgs& args) {
  return redaction::delete_redaction_entry(state.get_db_path(), args.id);
}

}  // namespace app::redaction_cmds

/*
 * Maps the review record commands onto the global review module. Most handlers pass only the
 * database path and the unpacked arguments, while the entity scope and the report export hand over
 * the whole application state. Only the anomaly list makes sure of the schema first. Failures come
 * back through the Result or Status of each call.
 */
#include "app/review_record_commands.h"

#include "db/connection.h"

namespace app::review_cmds {

// The leading :: matters throughout: inside namespace app a plain review:: would find app::review,
// the verification commands, before the global module.
common::Result<std::vector<::review::AnomalyItem>> list_anomalies(state::AppState& state,
                                                                  const ListAnomaliesArgs& args) {
  const auto db_path = state.get_db_path();
  // Must precede the query; on failure its error becomes the answer and no anomalies are read.
  if (auto s = db::ensure_schema_once(db_path, state.vault_root()); !s) return s.failure();
  return ::review::list_anomalies(db_path, args.case_id, args.status, args.anomaly_type,
                                  args.severity);
}

common::Result<::review::AnomalyItem> update_anomaly(state::AppState& state,
                                                     const UpdateAnomalyArgs& args) {
  return ::review::update_anomaly(state.get_db_path(), args.id, args.status, args.lawyer_note);
}

common::Result<std::vector<::review::TimelineEvent>> get_case_timeline(
    state::AppState& state, const GetCaseTimelineArgs& args) {
  return ::review::get_case_timeline(state.get_db_path(), args.case_id, args.event_type,
                                     args.person_name);
}

common::Result<::review::PersonItem> upsert_manual_person(state::AppState& state,
                                                          const UpsertManualPersonArgs& args) {
  // The command's person_role is stored in the field named role, and the initializers must follow
  // the struct's field order.
  return ::review::upsert_manual_person(state.get_db_path(),
                                        {.case_id = args.case_id,
                                         .person_id = args.person_id,
                                         .name = args.name,
                                         .role = args.person_role,
                                         .id_card_or_code = args.id_card_or_code,
                                         .contact_info = args.contact_info,
                                         .is_our_client = args.is_our_client});
}

common::Status update_person_role(state::AppState& state, const UpdatePersonRoleArgs& args) {
  // Both ids are passed, so the person is addressed within a case, as in the unlock and client
  // toggles below.
  return ::review::update_person_role(state.get_db_path(), args.case_id, args.person_id,
                                      args.person_role);
}

common::Status unlock_person_role(state::AppState& state, const UnlockPersonRoleArgs& args) {
  // Takes no role: giving a person a new one is a separate call to update_person_role.
  return ::review::unlock_person_role(state.get_db_path(), args.case_id, args.person_id);
}

common::Result<bool> toggle_person_client(state::AppState& state,
                                          const TogglePersonClientArgs& args) {
  // The wanted value is passed explicitly, so despite the name the caller states the new setting
  // instead of asking for a flip.
  return ::review::toggle_person_client(state.get_db_path(), args.case_id, args.person_id,
                                        args.is_our_client);
}

common::Result<::review::EntityScopeResult> set_document_entity_scope(
    state::AppState& state, const SetDocumentEntityScopeArgs& args) {
  // Receives the state itself, not just the database path as the person handlers do.
  auto n = ::review::set_document_entity_scope(state, args.case_id, args.doc_ids, args.status);
  // The inner Result holds a different type from the one answered, so a failure has to be carried
  // over explicitly; *n may be read only after this check.
  if (!n) return n.failure();
  return ::review::EntityScopeResult{*n};
}

common::Result<::review::ExportReportResult> export_case_report(
    state::AppState& state, const ::review::ExportReportRequest& req) {
  return ::review::export_case_report(state, req);
}

}  // namespace app::review_cmds

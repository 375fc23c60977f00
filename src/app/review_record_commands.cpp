#include "app/review_record_commands.h"

#include "db/connection.h"

namespace app::review_cmds {

common::Result<std::vector<::review::AnomalyItem>> list_anomalies(state::AppState& state,
                                                                  const ListAnomaliesArgs& args) {
  const std::string& case_id = args.case_id;
  const std::optional<std::string>& status = args.status;
  const std::optional<std::string>& anomaly_type = args.anomaly_type;
  const std::optional<std::string>& severity = args.severity;
  const auto db_path = state.get_db_path();
  if (auto s = db::ensure_schema_once(db_path, state.vault_root()); !s) return s.failure();
  return ::review::list_anomalies(db_path, case_id, status, anomaly_type, severity);
}

common::Result<::review::AnomalyItem> update_anomaly(state::AppState& state,
                                                     const UpdateAnomalyArgs& args) {
  const std::string& id = args.id;
  const std::string& status = args.status;
  const std::optional<std::string>& lawyer_note = args.lawyer_note;
  return ::review::update_anomaly(state.get_db_path(), id, status, lawyer_note);
}

common::Result<std::vector<::review::TimelineEvent>> get_case_timeline(
    state::AppState& state, const GetCaseTimelineArgs& args) {
  const std::string& case_id = args.case_id;
  const std::optional<std::string>& event_type = args.event_type;
  const std::optional<std::string>& person_name = args.person_name;
  return ::review::get_case_timeline(state.get_db_path(), case_id, event_type, person_name);
}

common::Result<::review::PersonItem> upsert_manual_person(state::AppState& state,
                                                          const UpsertManualPersonArgs& args) {
  const std::string& case_id = args.case_id;
  const std::optional<std::string>& person_id = args.person_id;
  const std::string& name = args.name;
  const std::string& person_role = args.person_role;
  const std::optional<std::string>& id_card_or_code = args.id_card_or_code;
  const std::optional<std::string>& contact_info = args.contact_info;
  const std::optional<bool>& is_our_client = args.is_our_client;
  return ::review::upsert_manual_person(state.get_db_path(), case_id, person_id, name, person_role,
                                        id_card_or_code, contact_info, is_our_client);
}

common::Status update_person_role(state::AppState& state, const UpdatePersonRoleArgs& args) {
  const std::string& case_id = args.case_id;
  const std::string& person_id = args.person_id;
  const std::string& person_role = args.person_role;
  return ::review::update_person_role(state.get_db_path(), case_id, person_id, person_role);
}

common::Status unlock_person_role(state::AppState& state, const UnlockPersonRoleArgs& args) {
  const std::string& case_id = args.case_id;
  const std::string& person_id = args.person_id;
  return ::review::unlock_person_role(state.get_db_path(), case_id, person_id);
}

common::Result<bool> toggle_person_client(state::AppState& state,
                                          const TogglePersonClientArgs& args) {
  const std::string& case_id = args.case_id;
  const std::string& person_id = args.person_id;
  bool is_our_client = args.is_our_client;
  return ::review::toggle_person_client(state.get_db_path(), case_id, person_id, is_our_client);
}

common::Result<::review::EntityScopeResult> set_document_entity_scope(
    state::AppState& state, const SetDocumentEntityScopeArgs& args) {
  const std::string& case_id = args.case_id;
  const std::vector<std::string>& doc_ids = args.doc_ids;
  const std::string& status = args.status;
  auto n = ::review::set_document_entity_scope(state, case_id, doc_ids, status);
  if (!n) return n.failure();
  return ::review::EntityScopeResult{*n};
}

common::Result<::review::ExportReportResult> export_case_report(
    state::AppState& state, const ::review::ExportReportRequest& req) {
  return ::review::export_case_report(state, req);
}

}  // namespace app::review_cmds

// Handlers of the review records: anomalies, the timeline, persons and party roles, the
// documents' entity scope and the case reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "review/anomalies.h"
#include "review/case_report.h"
#include "review/entity_scope.h"
#include "review/persons.h"
#include "review/timeline.h"
#include "state/app_state.h"

namespace app::review_cmds {

// Synchronous; runs the one-time schema check first.
common::Result<std::vector<::review::AnomalyItem>> list_anomalies(
    state::AppState& state, const std::string& case_id, const std::optional<std::string>& status,
    const std::optional<std::string>& anomaly_type, const std::optional<std::string>& severity);
// Synchronous.
common::Result<::review::AnomalyItem> update_anomaly(state::AppState& state, const std::string& id,
                                                   const std::string& status,
                                                   const std::optional<std::string>& lawyer_note);
// Synchronous.
common::Result<std::vector<::review::TimelineEvent>> get_case_timeline(
    state::AppState& state, const std::string& case_id,
    const std::optional<std::string>& event_type, const std::optional<std::string>& person_name);

// Synchronous, each one short database operation.
common::Result<::review::PersonItem> upsert_manual_person(
    state::AppState& state, const std::string& case_id, const std::optional<std::string>& person_id,
    const std::string& name, const std::string& person_role,
    const std::optional<std::string>& id_card_or_code,
    const std::optional<std::string>& contact_info, const std::optional<bool>& is_our_client);
common::Status update_person_role(state::AppState& state, const std::string& case_id,
                                  const std::string& person_id, const std::string& person_role);
common::Status unlock_person_role(state::AppState& state, const std::string& case_id,
                                  const std::string& person_id);
common::Result<bool> toggle_person_client(state::AppState& state, const std::string& case_id,
                                          const std::string& person_id, bool is_our_client);

// Blocking pool: the status update and the parties-only extraction.
common::Result<::review::EntityScopeResult> set_document_entity_scope(
    state::AppState& state, const std::string& case_id, const std::vector<std::string>& doc_ids,
    const std::string& status);

// Blocking pool, for the whole run of the sidecar.
common::Result<::review::ExportReportResult> export_case_report(
    state::AppState& state, const ::review::ExportReportRequest& req);

}  // namespace app::review_cmds

// The command table names the report request as `review::…` from inside namespace `app`, where
// `app::review` (the verification commands) hides the review module's own namespace.
namespace app::review {
using ::review::ExportReportRequest;
using ::review::read_export_report_request;
}  // namespace app::review

// Handlers of the review records: anomalies, the timeline, persons and party roles, the
// documents' entity scope and the case reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_args.h"
#include "common/result.h"
#include "review/anomalies.h"
#include "review/case_report.h"
#include "review/entity_scope.h"
#include "review/persons.h"
#include "review/timeline.h"
#include "state/app_state.h"

namespace app::review_cmds {

// Synchronous; runs the one-time schema check first.
common::Result<std::vector<::review::AnomalyItem>> list_anomalies(state::AppState& state,
                                                                  const ListAnomaliesArgs& args);
// Synchronous.
common::Result<::review::AnomalyItem> update_anomaly(state::AppState& state,
                                                     const UpdateAnomalyArgs& args);
// Synchronous.
common::Result<std::vector<::review::TimelineEvent>> get_case_timeline(
    state::AppState& state, const GetCaseTimelineArgs& args);

// Synchronous, each one short database operation.
common::Result<::review::PersonItem> upsert_manual_person(state::AppState& state,
                                                          const UpsertManualPersonArgs& args);
common::Status update_person_role(state::AppState& state, const UpdatePersonRoleArgs& args);
common::Status unlock_person_role(state::AppState& state, const UnlockPersonRoleArgs& args);
common::Result<bool> toggle_person_client(state::AppState& state,
                                          const TogglePersonClientArgs& args);

// Blocking pool: the status update and the parties-only extraction.
common::Result<::review::EntityScopeResult> set_document_entity_scope(
    state::AppState& state, const SetDocumentEntityScopeArgs& args);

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

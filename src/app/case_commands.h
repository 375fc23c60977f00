// Handlers of the project commands: the list, creating, editing, deleting and grouping
// projects, their academic metadata and the project overview.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/case_overview.h"
#include "db/cases.h"
#include "state/app_state.h"

namespace app::cases {

using OptText = std::optional<std::string>;

// Asynchronous bodies (blocking pool).
common::Result<std::vector<db::CaseSummary>> list_cases(state::AppState& state);
// A later step (academic metadata, group, source folder) that fails removes the new project
// again, and the group when this call created it: the interface is told of the failure and
// finds nothing half made.
common::Result<db::CaseSummary> create_case(
    state::AppState& state, const std::string& name, const OptText& case_number,
    const std::string& security_level, const OptText& practice_area, const OptText& client_side,
    const OptText& filing_profile, const OptText& source_dir, const OptText& group_name,
    const OptText& trial_stage, const OptText& trial_stage_source, const OptText& client_party_role,
    const OptText& discipline, const OptText& research_question, const OptText& citation_style);
// A later step that fails puts the project's fields back as they were before the call.
// `base` holds the values the edit started from, keyed as the arguments ("name", "caseNumber",
// ...): a field given as it was there keeps what is stored now (another client may have changed
// it meanwhile), and a field the user changed that was also changed elsewhere refuses the whole
// edit ("edits.changed_elsewhere"). A source folder given as stored is not bound again.
common::Result<db::CaseSummary> update_case(
    state::AppState& state, const std::string& case_id, const std::string& name,
    const OptText& case_number, const std::string& security_level, const OptText& practice_area,
    const OptText& client_side, const OptText& filing_profile, const OptText& source_dir,
    const OptText& group_name, const OptText& trial_stage, const OptText& trial_stage_source,
    const OptText& client_party_role, const OptText& discipline, const OptText& research_question,
    const OptText& citation_style, const std::optional<common::Json>& base = std::nullopt);
common::Result<db::CaseSummary> update_case_trial_stage(state::AppState& state,
                                                        const std::string& case_id,
                                                        const OptText& trial_stage,
                                                        const OptText& trial_stage_source,
                                                        const OptText& client_party_role,
                                                        const OptText& client_side);
common::Result<db::CaseSummary> update_case_academic_meta(state::AppState& state,
                                                          const std::string& case_id,
                                                          const OptText& discipline,
                                                          const OptText& research_question,
                                                          const OptText& citation_style);
// Brings the project's party attribution up to date first when it is outdated.
common::Result<db::CaseOverview> get_case_overview(state::AppState& state,
                                                   const std::string& case_id);

// On the blocking pool: cancels the project's running jobs and waits a while for them to end,
// deletes its row (its other rows go by cascade), then removes its interrupted import records
// and its vault folders (copies of originals, run folders, unpacked archives).
common::Status delete_case(state::AppState& state, const std::string& case_id);

// Synchronous (event-loop thread).
common::Result<std::vector<std::string>> list_case_groups(state::AppState& state);
common::Result<std::vector<std::string>> create_case_group(state::AppState& state,
                                                           const std::string& name);
common::Result<std::vector<std::string>> rename_case_group(state::AppState& state,
                                                           const std::string& old_name,
                                                           const std::string& new_name);
common::Result<std::vector<std::string>> delete_case_group(state::AppState& state,
                                                           const std::string& name);
common::Result<db::CaseSummary> set_case_group(state::AppState& state, const std::string& case_id,
                                               const OptText& group_name);

}  // namespace app::cases

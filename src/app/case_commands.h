// Handlers of the project commands: the list, creating, editing, deleting and grouping
// projects, their academic metadata and the project overview.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command_args.h"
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
common::Result<db::CaseSummary> create_case(state::AppState& state, const CreateCaseArgs& args);
// A later step that fails puts the project's fields back as they were before the call.
// `base` holds the values the edit started from, keyed as the arguments ("name", "caseNumber",
// ...): a field given as it was there keeps what is stored now (another client may have changed
// it meanwhile), and a field the user changed that was also changed elsewhere refuses the whole
// edit ("edits.changed_elsewhere"). A source folder given as stored is not bound again.
common::Result<db::CaseSummary> update_case(state::AppState& state, const UpdateCaseArgs& args);
common::Result<db::CaseSummary> update_case_trial_stage(state::AppState& state,
                                                        const UpdateCaseTrialStageArgs& args);
common::Result<db::CaseSummary> update_case_academic_meta(state::AppState& state,
                                                          const UpdateCaseAcademicMetaArgs& args);
// Brings the project's party attribution up to date first when it is outdated.
common::Result<db::CaseOverview> get_case_overview(state::AppState& state,
                                                   const GetCaseOverviewArgs& args);

// On the blocking pool: cancels the project's running jobs and waits a while for them to end,
// deletes its row (its other rows go by cascade), then removes its interrupted import records
// and its vault folders (copies of originals, run folders, unpacked archives).
common::Status delete_case(state::AppState& state, const DeleteCaseArgs& args);

// Synchronous (event-loop thread).
common::Result<std::vector<std::string>> list_case_groups(state::AppState& state);
common::Result<std::vector<std::string>> create_case_group(state::AppState& state,
                                                           const CreateCaseGroupArgs& args);
common::Result<std::vector<std::string>> rename_case_group(state::AppState& state,
                                                           const RenameCaseGroupArgs& args);
common::Result<std::vector<std::string>> delete_case_group(state::AppState& state,
                                                           const DeleteCaseGroupArgs& args);
common::Result<db::CaseSummary> set_case_group(state::AppState& state,
                                               const SetCaseGroupArgs& args);

}  // namespace app::cases

// Handlers of the case analysis job and the per-project sidecar calls (profile, term
// correction, knowledge graph).
#pragma once

#include <string>

#include "command_args.h"
#include "common/json.h"
#include "common/result.h"
#include "review/case_analysis.h"
#include "review/case_calls.h"
#include "shell/app_handle.h"
#include "state/app_state.h"

namespace app::analysis_cmds {

// Synchronous: checks, project and endpoint on the calling thread; answers the job id.
common::Result<std::string> start_case_analysis(shell::AppHandle& app,
                                                const ::review::AnalysisRequest& req);
// Synchronous: true when a job of that id is registered (it is then cancelled).
bool cancel_analysis(state::AppState& state, const CancelAnalysisArgs& args);

// Blocking pool, for the whole run of the sidecar; the replies are the sidecar's.
common::Result<common::Json> get_case_profile(state::AppState& state,
                                              const GetCaseProfileArgs& args);
common::Result<common::Json> correct_case_term(state::AppState& state,
                                               const ::review::CorrectTermRequest& req);
common::Result<common::Json> generate_case_graph(state::AppState& state,
                                                 const ::review::GenerateCaseGraphRequest& req);

}  // namespace app::analysis_cmds

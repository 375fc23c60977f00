/*
 * Passes the commands for case analysis on to the review module, or to the state for a
 * cancellation, and returns what they answer unchanged. No argument is checked here. The id
 * answered by the start of a job is what a later cancellation names.
 */
#include "app/analysis_commands.h"

#include "db/cases.h"

namespace app::analysis_cmds {

common::Result<std::string> start_case_analysis(shell::AppHandle& app,
                                                const ::review::AnalysisRequest& req) {
  return ::review::spawn_case_analysis(app, app.app_state(), req);
}

bool cancel_analysis(state::AppState& state, const CancelAnalysisArgs& args) {
  return state.cancel_job(args.job_id);
}

common::Result<common::Json> get_case_profile(state::AppState& state,
                                              const GetCaseProfileArgs& args) {
  // The check captures `state` and `args` by reference, so it may run only during this call.
  return ::review::get_case_profile(state, args.case_id, [&] {
    return db::case_needs_party_rules_upgrade(state.get_db_path(), args.case_id);
  });
}

common::Result<common::Json> correct_case_term(state::AppState& state,
                                               const ::review::CorrectTermRequest& req) {
  return ::review::correct_case_term(state, req);
}

common::Result<common::Json> generate_case_graph(state::AppState& state,
                                                 const ::review::GenerateCaseGraphRequest& req) {
  return ::review::generate_case_graph(state, req);
}

}  // namespace app::analysis_cmds

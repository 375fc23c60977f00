/*
 * Runs one sidecar command for the study code and hands back its JSON reply or a failure worded
 * with the caller's label. The overload without a configuration passes an empty one to the other,
 * which does the work.
 */
#include "study/academic_call.h"

#include "sidecar/cli_call.h"

namespace study {

common::Result<common::Json> run_academic_cli_json(const state::AppState& app,
                                                   const std::vector<std::string>& args,
                                                   const std::optional<common::Json>& config,
                                                   std::string_view label) {
  std::string l(label);
  // Start, wait and exit failures carry the bare label, the prefix that labelled_failure cuts off
  // to find the detail.
  sidecar::CallMessages m{.start_failed = l,
                          .wait_failed = l,
                          .exit_failed = l,
                          .condense_stderr = false,
                          .bad_reply = l + " JSON 解析失败",
                          .quote_stdout = false,
                          .step = l};
  std::optional<std::string> doc;
  if (config) doc = sidecar::config_text(*config);
  return sidecar::run_json_call(sidecar::core_cli_command(app, args), doc, m);
}

common::Result<common::Json> run_academic_cli_json(const state::AppState& app,
                                                   const std::vector<std::string>& args,
                                                   std::string_view label) {
  // Empty, so `doc` stays unset and the call gets no configuration text.
  const std::optional<common::Json> no_config;
  return run_academic_cli_json(app, args, no_config, label);
}

}  // namespace study

#include "study/academic_call.h"

#include "sidecar/cli_call.h"

namespace study {

common::Result<common::Json> run_academic_cli_json(const state::AppState& app,
                                                   const std::vector<std::string>& args,
                                                   const std::optional<common::Json>& config,
                                                   std::string_view label) {
  std::string l(label);
  sidecar::CallMessages m{l, l, l, false, l + " JSON 解析失败", false, l};
  std::optional<std::string> doc;
  if (config) doc = sidecar::config_text(*config);
  return sidecar::run_json_call(sidecar::core_cli_command(app, args), doc, m);
}

}  // namespace study

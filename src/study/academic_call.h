// The study subsystem's calls to the sidecar's command line, with their failure texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"

namespace study {

// The core command line with `args` (verb first; `--config-stdin` among them when a
// configuration is given). Failures: "{label}: {cause}", "{label} JSON 解析失败: {error}".
common::Result<common::Json> run_academic_cli_json(const state::AppState& app,
                                                   const std::vector<std::string>& args,
                                                   const std::optional<common::Json>& config,
                                                   std::string_view label);

}  // namespace study

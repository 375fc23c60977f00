// Handlers of the per-project switches for outside AI clients. The client list, connecting
// and disconnecting clients, the HTTP server's status and control and the self-test are
// dispatched straight to src/mcp/.
#pragma once

#include <string>

#include "command_args.h"
#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"

namespace app::mcp_cmds {

// Synchronous. A project kept on this computer only ("local_only") is never opened to outside
// clients: switching it on is refused.
common::Result<bool> toggle_case_mcp(state::AppState& state, const ToggleCaseMcpArgs& args);
common::Result<bool> toggle_case_mcp_redact(state::AppState& state,
                                            const ToggleCaseMcpRedactArgs& args);

// The level is named by its label; its code is only on the detail line.
inline constexpr const char* kLocalOnlyRefused =
    "保密级别为「本地绝密」的课题不可挂载到外部 AI（MCP）。\n详情：保密级别 local_only";

}  // namespace app::mcp_cmds

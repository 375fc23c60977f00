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

// The refusal to open a project to outside clients because of its level (the field "level"):
// the text names the level by its label, its code only on the detail line.
enum class McpSwitchError { kLevelRefused };
std::string_view error_kind_name(McpSwitchError kind);
common::Error mcp_level_refusal(std::string_view level);

}  // namespace app::mcp_cmds

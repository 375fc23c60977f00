// Handlers of the commands for outside AI clients: the client list, connecting and
// disconnecting clients, the HTTP server's status and control, the self-test and the
// per-project switches.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "mcp/clients.h"
#include "mcp/http_status.h"
#include "mcp/self_test.h"
#include "state/app_state.h"

namespace app::mcp_cmds {

// Blocking-pool bodies: each may wait for files, child processes or the service manager.
mcp::McpBundleInfo get_mcp_client_configs(state::AppState& state);
common::Result<std::string> install_mcp_config(state::AppState& state,
                                               const std::string& client_id);
common::Result<std::string> uninstall_mcp_config(state::AppState& state,
                                                 const std::string& client_id);
common::OJson install_all_detected_mcp_configs(state::AppState& state);
mcp::McpHttpStatus get_mcp_http_status(state::AppState& state);
common::Result<mcp::McpHttpStatus> start_mcp_http_server(state::AppState& state, std::uint16_t port,
                                                         bool allow_lan);
mcp::McpHttpStatus stop_mcp_http_server(state::AppState& state);
common::Result<mcp::McpHttpStatus> rotate_mcp_http_token(state::AppState& state);
mcp::McpSelfCheckResult test_mcp_server(state::AppState& state);

// Synchronous. A project kept on this computer only ("local_only") is never opened to outside
// clients: switching it on is refused.
common::Result<bool> toggle_case_mcp(state::AppState& state, const std::string& case_id,
                                     bool enabled);
common::Result<bool> toggle_case_mcp_redact(state::AppState& state, const std::string& case_id,
                                            bool enabled);

// "保密级别为 LOCAL_ONLY 的课题不可挂载到外部 AI（MCP）。"
inline constexpr const char* kLocalOnlyRefused =
    "保密级别为 LOCAL_ONLY 的课题不可挂载到外部 AI（MCP）。";

}  // namespace app::mcp_cmds

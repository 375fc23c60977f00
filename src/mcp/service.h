// The MCP HTTP server as a per-user background service (a systemd user unit), for clients that
// need it while the application is closed. When the service cannot come up, the in-app server
// serves instead.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"
#include "mcp/http_config.h"

namespace state {
class AppState;
}

namespace mcp {

inline constexpr const char* kServiceLabel = "dev.korvath.vantrel.mcp";

// The unit file, $XDG_CONFIG_HOME/systemd/user/dev.korvath.vantrel.mcp.service. Its existence
// is the sign that the service is installed.
std::filesystem::path mcp_user_unit_path();
// <vault root>/out/vault/mcp_daemon_vantrel.err.log
std::filesystem::path mcp_daemon_error_log_path(const std::filesystem::path& vault_root);
// The unit text for the current launch information: the same inputs give the same bytes.
common::Result<std::string> mcp_service_unit_text(const state::AppState& state);

// Where the server runs: the resident user service, or (no user service manager, a unit that
// never answers) the in-app server, which stops with the application.
enum class McpServerRuns { kResidentService, kInApp };
struct EnsuredMcpServer {
  PersistedMcpHttpConfig config;
  McpServerRuns runs = McpServerRuns::kResidentService;
};

// Makes sure the service is installed, running and healthy, or the in-app server runs
// instead; answers the configuration then in force and which of the two serves.
common::Result<EnsuredMcpServer> ensure_mcp_http_user_service(state::AppState& state);
// Stops and disables the service; with `delete_unit` also removes its unit file. Never fails.
void stop_mcp_http_user_service(bool delete_unit);

}  // namespace mcp

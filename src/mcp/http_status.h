// The MCP HTTP server's status record and the status and control operations behind the
// settings dialog's HTTP section.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command_args.h"
#include "common/json.h"
#include "common/result.h"
#include "mcp/http_config.h"

namespace state {
class AppState;
}

namespace mcp {

struct McpHttpStatus {
  bool running = false;
  // The server that runs is the one inside the application (it stops with it), not the
  // resident user service.
  bool in_app = false;
  std::uint16_t port = 0;
  bool allow_lan = false;
  std::string token;
  std::string local_url;
  std::optional<std::string> lan_ip;
  std::optional<std::string> lan_url;
  std::string sse_local_url;
  std::optional<std::string> sse_lan_url;
  std::string share_mcp_json;
  std::string share_sse_json;
  std::string claude_http_cmd;
  std::vector<McpAuditLogEntry> recent_logs;
};

common::OJson to_json(const McpHttpStatus& s);

// This machine's IPv4 address on the local network (the source address of a route to the
// outside), when it has one.
std::optional<std::string> lan_ipv4_address();

// Looks up the LAN address and reads the audit log on every call; starts nothing.
McpHttpStatus build_http_status_payload(bool running, std::uint16_t port, bool allow_lan,
                                        const std::string& token,
                                        const std::filesystem::path& audit_log);

// The in-app server's record, or a probe of the configured port. Never fails.
McpHttpStatus get_mcp_http_status(state::AppState& state);
// Starts the server (the background service when one is installed or Gemini's HTTP entry is,
// else in the application) after saving the port and LAN switch.
common::Result<McpHttpStatus> start_mcp_http_server(state::AppState& state,
                                                    const StartMcpHttpServerArgs& args);
// Stops the in-app server and the background service (its unit file stays). Never fails.
McpHttpStatus stop_mcp_http_server(state::AppState& state);
// A new token; a running server is restarted with it.
common::Result<McpHttpStatus> rotate_mcp_http_token(state::AppState& state);

}  // namespace mcp

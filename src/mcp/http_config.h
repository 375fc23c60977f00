// The MCP HTTP server's configuration file (port, LAN switch, bearer token), shared with the
// server process, and the recent entries of the server's audit log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace state {
class AppState;
}

namespace mcp {

inline constexpr std::uint16_t kDefaultHttpPort = 8766;

struct PersistedMcpHttpConfig {
  std::uint16_t port = kDefaultHttpPort;
  bool allow_lan = false;
  std::string token;
};

// <vault root>/.mcp_http.vantrel.secret.json
std::filesystem::path mcp_http_config_path(const std::filesystem::path& vault_root);
// <vault root>/out/vault/mcp_audit_vantrel.jsonl
std::filesystem::path mcp_audit_log_path(const std::filesystem::path& vault_root);

// "pm_mcp_" and 28 lower-case hexadecimal digits of a fresh version-4 UUID.
std::string generate_mcp_token();

// Reads the file; a missing or unreadable file is replaced by a fresh record, a token shorter
// than 12 bytes (trimmed) by a new one; a port below 1024 reads as 8766. Never fails.
PersistedMcpHttpConfig load_or_init_mcp_http_config(const std::filesystem::path& vault_root);
PersistedMcpHttpConfig load_or_init_mcp_http_config(const state::AppState& state);

// Writes the file owner-only, in one step. "保存 MCP HTTP 配置失败: {}".
common::Status save_mcp_http_config(const std::filesystem::path& vault_root,
                                    const PersistedMcpHttpConfig& config);

struct McpAuditLogEntry {
  std::string ts;
  std::string client_ip;
  std::string method;
  std::optional<std::string> tool_name;
  std::optional<std::string> case_id;
  bool ok = false;
  std::uint16_t status_code = 0;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::string> note;
};

common::OJson to_json(const McpAuditLogEntry& e);
// One audit line, or nothing when it does not parse.
std::optional<McpAuditLogEntry> parse_audit_line(std::string_view line);

// The last 30 entries that parse, newest first. Read from the end of the file, so the cost
// does not grow with the log. Never fails: an unreadable log gives an empty list.
std::vector<McpAuditLogEntry> read_recent_audit_logs(const std::filesystem::path& audit_log);

}  // namespace mcp

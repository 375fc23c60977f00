// The in-app MCP HTTP server: a child of the application in the application state's MCP slot,
// its readiness wait, the health probe and the choice of a free port.
#pragma once

#include <cstdint>
#include <memory>

#include "common/result.h"
#include "mcp/http_status.h"
#include "proc_util/process.h"
#include "state/app_state.h"

namespace mcp {

inline constexpr std::uint16_t kPortScanFirst = 8766;
inline constexpr std::uint16_t kPortScanLast = 8796;

// The running in-app server. Dropping it kills and reaps the child.
class McpHttpDaemon : public state::McpSlotRecord {
 public:
  McpHttpDaemon(proc_util::Child child, std::uint16_t port, bool allow_lan,
                std::unique_ptr<proc_util::PipeDrain> stderr_drain);
  ~McpHttpDaemon() override;

  proc_util::Child& child() { return child_; }
  std::uint16_t port() const { return port_; }
  bool allow_lan() const { return allow_lan_; }

 private:
  proc_util::Child child_;
  std::uint16_t port_;
  bool allow_lan_;
  // Keeps the child's error output flowing; its tail is what a failed start reports.
  std::unique_ptr<proc_util::PipeDrain> stderr_drain_;
};

// Starts the server on `port` (the caller checked the range), waits until it answers, and
// puts it in the slot in place of any earlier one. The slot is unchanged on failure.
common::Result<McpHttpStatus> start_in_app_mcp_http_server(state::AppState& state,
                                                           std::uint16_t port, bool allow_lan);
// Empties the slot, ending the server in it. Never fails.
void stop_in_app_mcp_http_child(state::AppState& state);

// One JSON-RPC "ping" over HTTP to 127.0.0.1:<port>/mcp; true for a 200 answer holding
// "jsonrpc" and "result". Never fails; bounded well under a second.
bool probe_local_mcp_http_health(std::uint16_t port, const std::string& token);
// Whether 127.0.0.1:<port> accepts a connection within `timeout_ms`.
bool port_accepts_connection(std::uint16_t port, int timeout_ms);
// `preferred` when at least 1024 and free, else the first free port of 8766..8796, else
// `preferred`.
std::uint16_t pick_available_mcp_port(std::uint16_t preferred);

}  // namespace mcp

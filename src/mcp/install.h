// Connecting outside clients (writing the server's entry into their files), removing the
// connection, the repair at start-up and keeping Gemini's HTTP entry current.
#pragma once

#include <cstdint>
#include <string>

#include "command_args.h"
#include "common/json.h"
#include "common/result.h"

namespace state {
class AppState;
}

namespace mcp {

common::Result<std::string> install_mcp_config(state::AppState& state,
                                               const InstallMcpConfigArgs& args);
common::Result<std::string> uninstall_mcp_config(state::AppState& state,
                                                 const UninstallMcpConfigArgs& args);
// {count, failed, installed, notes, problems, reach}; `notes`: a line for each file holding the
// token whose permissions were narrowed, after the line saying no project is open when none is;
// `problems`: each failed client with its error's text, kind and fields; `reach`: the kind and
// fields of that no-project line, or null. Never fails.
common::OJson install_all_detected_mcp_configs(state::AppState& state);
// Once per process, from the maintenance thread: Gemini and Kimi entries that exist but are
// out of date are written again. Failures are silent.
void heal_installed_mcp_configs_on_startup(state::AppState& state);
// Rewrites Gemini's HTTP entry for the port and token, when the entry is installed.
void sync_gemini_http_entry_if_installed(std::uint16_t port, const std::string& token);

// Serialises the operations that start, stop or reconfigure the server and its service, which
// may now run on several pool threads at once.
class ControlLock {
 public:
  ControlLock();
  ~ControlLock();
  ControlLock(const ControlLock&) = delete;
  ControlLock& operator=(const ControlLock&) = delete;
};

}  // namespace mcp

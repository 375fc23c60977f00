// The outside AI clients the system can connect: where each keeps its configuration, whether
// it is on this computer, whether the server's entry is in place, and what the settings dialog
// tells the user about it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "mcp/invocation.h"

namespace state {
class AppState;
}

namespace mcp {

struct McpClientProfile {
  std::string id;
  std::string name;
  std::string subtitle;
  std::string format;  // "json" or "toml"
  std::optional<std::string> config_path;
  std::string config_snippet;
  std::vector<std::string> steps;
  bool can_auto_install = false;
  bool detected = false;
  bool installed = false;
  std::optional<std::string> cli_install_cmd;
  // Some file of the client still holds the server's entry, so the client can still reach the
  // mounted projects even where `installed` (a complete, current connection) is false: the
  // panel shows it connected, with the button that removes it.
  bool connected = false;
};

struct McpBundleInfo {
  std::string server_key;
  std::string command;
  std::vector<std::string> args;
  std::string cwd;
  std::string db_path;
  std::string cli_command_line;
  std::vector<McpClientProfile> clients;
};

common::OJson to_json(const McpClientProfile& p);
common::OJson to_json(const McpBundleInfo& b);

// Built afresh from the file system and the application state on every call.
McpBundleInfo get_mcp_client_configs(const state::AppState& state);

// The file an install or removal works on, its format and the display name of the messages.
struct ClientPath {
  std::filesystem::path path;
  std::string format;
  std::string display_name;
};
std::optional<ClientPath> resolve_client_path(const std::string& client_id);

// Locations under the home folder. On Linux the programs that keep their files under
// "Application Support" on other systems keep them under the XDG configuration folder.
std::filesystem::path claude_desktop_config_path();
std::filesystem::path claude_code_config_path();
std::filesystem::path cursor_config_path();
std::filesystem::path codex_config_path();
std::filesystem::path windsurf_config_path();
std::filesystem::path gemini_mcp_config_path();
std::filesystem::path gemini_cli_settings_path();
std::vector<std::filesystem::path> gemini_candidate_paths();
std::filesystem::path kimi_desktop_root_dir();
std::filesystem::path kimi_desktop_daimon_mcp_path();
std::filesystem::path kimi_standalone_daimon_mcp_path();
std::filesystem::path kimi_code_config_path();
std::filesystem::path kimi_legacy_config_path();
std::vector<std::filesystem::path> kimi_candidate_paths();
std::filesystem::path kimi_primary_config_path();
std::vector<std::filesystem::path> kimi_install_target_paths();
std::filesystem::path workbuddy_support_dir();
std::vector<std::filesystem::path> workbuddy_candidate_paths();
std::filesystem::path workbuddy_primary_config_path();

// Whether one of the applications is installed (names as bundles are named elsewhere,
// "Cursor.app"; on Linux the desktop's application list and ~/Applications are asked).
bool detect_desktop_app(const std::vector<std::string>& bundle_names);
// The path exists, or its parent does.
bool detect_client_dir(const std::filesystem::path& path);
// Every Kimi install target holds an entry with deferred false and a command.
bool is_kimi_installed();

}  // namespace mcp

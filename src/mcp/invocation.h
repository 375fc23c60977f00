// The MCP server's launch information and the home folder that every client path starts from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace state {
class AppState;
}

namespace mcp {

// The key every entry in an outside client's configuration is stored under.
inline constexpr const char* kServerKey = "vantrel-academic";

// How outside clients start the stdio server, all in display form.
struct McpInvocation {
  std::string command;            // the interpreter
  std::vector<std::string> args;  // server script, "--db", database
  std::string cwd;                // the vault root
  std::string db_path;
};

// The interpreter keeps its links (a bare name is looked up on PATH and made absolute): a
// resolved "python3.11" would stop working at the next upgrade, and a resolved virtual
// environment interpreter would lose its environment. Script, database and vault root are
// canonical where they exist. Never fails.
McpInvocation resolve_mcp_invocation(const state::AppState& state);

// HOME, else USERPROFILE (each when set to valid UTF-8), else the relative path "~".
std::filesystem::path home_dir();

// The sidecar environment every entry and snippet carries.
struct EnvVar {
  const char* name;
  const char* value;
};
inline constexpr EnvVar kServerEnv[] = {
    {"PYTHONUTF8", "1"}, {"PYTHONIOENCODING", "utf-8"}, {"PM_EDITION", "vantrel"}};

}  // namespace mcp

/*
 * Works out the command line and folder that start the MCP server, as display text taken from the
 * application state. The interpreter path and the other paths go through different helpers,
 * because only the latter may have their links resolved.
 */
#include "mcp/invocation.h"

#include <system_error>

#include "platform/paths.h"
#include "platform/user_config.h"
#include "proc_util/display_path.h"
#include "state/app_state.h"

namespace fs = std::filesystem;

namespace mcp {
namespace {

// Canonicalising fails for a path that does not exist; the path then comes back as given.
fs::path canonical_or(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

fs::path interpreter_path(const fs::path& stored) {
  const std::string text = stored.string();
  if (text.find('/') == std::string::npos) {
    if (auto found = platform::find_on_search_path(text)) return *found;
    return stored;
  }
  std::error_code ec;
  auto abs = fs::absolute(stored, ec);
  // Works on the text alone, so links stay: "/opt/env/bin/../bin/python" becomes
  // "/opt/env/bin/python".
  return ec ? stored : abs.lexically_normal();
}

}  // namespace

McpInvocation resolve_mcp_invocation(const state::AppState& state) {
  McpInvocation inv;
  inv.command = proc_util::clean_display_path(interpreter_path(state.python_path()));
  const std::string script =
      proc_util::clean_display_path(canonical_or(state.vault_root() / "core" / "mcp_server.py"));
  inv.db_path = proc_util::clean_display_path(canonical_or(state.get_db_path()));
  inv.cwd = proc_util::clean_display_path(canonical_or(state.vault_root()));
  // The script stays first: mcp_service_unit_text takes the front argument as the script.
  inv.args = {script, "--db", inv.db_path};
  return inv;
}

fs::path home_dir() {
  if (auto h = platform::env_text("HOME")) return fs::path(*h);
  if (auto h = platform::env_text("USERPROFILE")) return fs::path(*h);
  return fs::path("~");
}

}  // namespace mcp

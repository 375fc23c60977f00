/*
 * Brings up the HTTP MCP server, preferably as a user service and otherwise inside the
 * application. ensure_mcp_http_user_service keeps a healthy service whose unit is current; failing
 * that it stops both forms, settles the port, writes the unit and waits for a healthy answer. Each
 * step that rules the service out ends in the in-app fallback. The stored configuration links the
 * parts, since the service gets its path and not the port itself.
 */
#include "mcp/service.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "common/utf8.h"
#include "db/schema.h"
#include "mcp/config_file.h"
#include "mcp/http_server.h"
#include "mcp/invocation.h"
#include "platform/user_service.h"
#include "state/app_state.h"

namespace fs = std::filesystem;

namespace mcp {
namespace {

// With the pause below, the service gets at least 2.5 s (25 times 100 ms) to answer, plus the time
// the probes take.
constexpr int kServiceProbes = 25;
constexpr auto kProbePause = std::chrono::milliseconds(100);
constexpr auto kSettlePause = std::chrono::milliseconds(80);
constexpr int kPortCheckMs = 80;

// The service's unit, or the in-app server when it cannot run.
common::Result<EnsuredMcpServer> fall_back_to_in_app(state::AppState& state,
                                                     const PersistedMcpHttpConfig& config) {
  // The unit is deleted too, so that the service cannot come back and compete with the in-app
  // server for the port.
  stop_mcp_http_user_service(true);
  auto started = start_in_app_mcp_http_server(state, config.port, config.allow_lan);
  if (!started) return started.failure();
  // Loaded again after the start, so the caller gets the configuration as it is now stored.
  return EnsuredMcpServer{.config = load_or_init_mcp_http_config(state),
                          .runs = McpServerRuns::kInApp};
}

common::Result<EnsuredMcpServer> resident(const PersistedMcpHttpConfig& config) {
  return EnsuredMcpServer{.config = config, .runs = McpServerRuns::kResidentService};
}

}  // namespace

fs::path mcp_user_unit_path() { return platform::user_unit_path(home_dir(), kServiceLabel); }

fs::path mcp_daemon_error_log_path(const fs::path& vault_root) {
  return vault_root / "out" / "vault" / "mcp_daemon_vantrel.err.log";
}

// The text doubles as the test for a current unit: a changed interpreter or vault path makes it
// differ from the file on disk. A changed port does not, as it is absent here.
common::Result<std::string> mcp_service_unit_text(const state::AppState& state) {
  const McpInvocation inv = resolve_mcp_invocation(state);
  platform::UserService s;
  s.name = kServiceLabel;
  s.description = "Vantrel read-only MCP server for outside AI clients";
  s.arguments = {
      inv.command,     inv.args.empty() ? std::string() : inv.args.front(),
      "--db",          inv.db_path,
      "--transport",   "http",
      "--config-file", common::utf8::lossy(mcp_http_config_path(state.vault_root()).string()),
      "--audit-log",   common::utf8::lossy(mcp_audit_log_path(state.vault_root()).string())};
  s.working_directory = inv.cwd;
  for (const auto& e : kServerEnv) s.environment.emplace_back(e.name, e.value);
  s.stderr_log = common::utf8::lossy(mcp_daemon_error_log_path(state.vault_root()).string());
  return platform::user_unit_text(s);
}

common::Result<EnsuredMcpServer> ensure_mcp_http_user_service(state::AppState& state) {
  (void)db::ensure_schema(state.get_db_path(), state.vault_root());
  PersistedMcpHttpConfig config = load_or_init_mcp_http_config(state);
  std::error_code ec;
  fs::create_directories(mcp_audit_log_path(state.vault_root()).parent_path(), ec);
  const fs::path unit_path = mcp_user_unit_path();
  auto unit = mcp_service_unit_text(state);

  if (unit) {
    // Both are needed: a healthy server behind an outdated unit is still replaced.
    auto on_disk = read_config_text(unit_path);
    if (on_disk && !on_disk->missing && on_disk->text == *unit &&
        probe_local_mcp_http_health(config.port, config.token))
      return resident(config);
  }

  // Both of our servers are stopped before the port is checked, so that they are not mistaken for
  // another program. The unit file stays, as it is rewritten below.
  stop_in_app_mcp_http_child(state);
  stop_mcp_http_user_service(false);
  std::this_thread::sleep_for(kSettlePause);

  // A port that accepts connections but fails the health probe is given up. The new one must be
  // saved before the start, because the service reads its configuration from the file.
  if (port_accepts_connection(config.port, kPortCheckMs) &&
      !probe_local_mcp_http_health(config.port, config.token)) {
    config.port = pick_available_mcp_port(config.port);
    if (auto st = save_mcp_http_config(state.vault_root(), config); !st) return st.failure();
  }

  // Acted on only now, because the in-app server needs the settled port as well.
  if (!unit) return fall_back_to_in_app(state, config);
  fs::create_directories(unit_path.parent_path(), ec);
  if (!write_config_atomically(unit_path, *unit)) return fall_back_to_in_app(state, config);

  // Without a user service manager (no session, a container) the service can never start.
  if (!platform::user_manager_running()) return fall_back_to_in_app(state, config);
  (void)platform::reload_user_units();
  (void)platform::enable_user_service(kServiceLabel);
  (void)platform::restart_user_service(kServiceLabel);

  // The results of the manager calls above are dropped; a healthy answer alone decides whether the
  // service counts as running.
  for (int i = 0; i < kServiceProbes; ++i) {
    if (probe_local_mcp_http_health(config.port, config.token)) return resident(config);
    std::this_thread::sleep_for(kProbePause);
  }
  return fall_back_to_in_app(state, config);
}

void stop_mcp_http_user_service(bool delete_unit) {
  const fs::path unit_path = mcp_user_unit_path();
  // Without a unit file the service manager is not called at all.
  if (!path_exists(unit_path)) return;
  (void)platform::disable_user_service(kServiceLabel);
  // Removed only after the service is disabled; the reload then makes the manager forget the unit.
  if (delete_unit) {
    std::error_code ec;
    fs::remove(unit_path, ec);
    (void)platform::reload_user_units();
  }
}

}  // namespace mcp

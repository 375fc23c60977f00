/*
 * Reports on the MCP HTTP server and starts, stops and re-keys it. Each status ends in
 * build_http_status_payload, which derives the URLs and the ready-to-paste client entries from a
 * port, a LAN switch and a token. get_mcp_http_status chooses those values from the saved config
 * and the in-app daemon's slot. The control operations hold ControlLock while they change things,
 * and start and rotate save the config before any server is started with it.
 */
#include "mcp/http_status.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "mcp/clients.h"
#include "mcp/config_file.h"
#include "mcp/entries.h"
#include "mcp/http_server.h"
#include "mcp/install.h"
#include "mcp/install_errors.h"
#include "mcp/invocation.h"
#include "mcp/service.h"
#include "state/app_state.h"

namespace fs = std::filesystem;
using common::Json;
using common::OJson;

namespace mcp {
namespace {

// Without this pause the status read after a stop could probe a server that still answers.
constexpr auto kStopSettle = std::chrono::milliseconds(80);

// The documentation range, a private-network address and a public resolver: connecting a UDP
// socket sends nothing, it only picks the route and so the source address.
constexpr const char* kRouteProbes[] = {"192.0.2.1", "10.255.255.254", "8.8.8.8"};

std::string share_json(const std::string& type, const std::string& url, const std::string& token) {
  Json entry{{"headers", Json{{"Authorization", "Bearer " + token}}}, {"type", type}, {"url", url}};
  Json doc{{"mcpServers", Json{{kServerKey, entry}}}};
  // The replace handler substitutes invalid UTF-8 in the token or URL, where the default handler
  // would throw.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// One socket tries the probes in order, and the first usable source address wins; nullopt means
// that no probe gave one.
std::optional<std::string> lan_ipv4_address() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // The zeroed address and port leave the choice of both to the kernel.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::optional<std::string> found;
  for (const char* dest : kRouteProbes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(80);
    ::inet_pton(AF_INET, dest, &to.sin_addr);
    // A failed connect usually means there is no route to that destination; another probe may
    // still have one.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) continue;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET)
      continue;
    char buf[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf)) continue;
    std::string ip = buf;
    if (ip == "0.0.0.0" || ip.rfind("127", 0) == 0) continue;
    found = ip;
    break;
  }
  ::close(fd);
  return found;
}

McpHttpStatus build_http_status_payload(bool running, std::uint16_t port, bool allow_lan,
                                        const std::string& token, const fs::path& audit_log) {
  // in_app keeps its default of false here; callers that know better set it on the result.
  McpHttpStatus s;
  s.running = running;
  s.port = port;
  s.allow_lan = allow_lan;
  s.token = token;
  const std::string p = std::to_string(port);
  s.lan_ip = lan_ipv4_address();
  s.local_url = "http://127.0.0.1:" + p + "/mcp";
  s.sse_local_url = "http://127.0.0.1:" + p + "/sse";
  // Both LAN URLs are set exactly when lan_ip is, which the dereferences below rely on.
  if (s.lan_ip) {
    s.lan_url = "http://" + *s.lan_ip + ":" + p + "/mcp";
    s.sse_lan_url = "http://" + *s.lan_ip + ":" + p + "/sse";
  }
  const bool share_lan = allow_lan && s.lan_ip;
  const std::string share = share_lan ? *s.lan_url : s.local_url;
  const std::string share_sse = share_lan ? *s.sse_lan_url : s.sse_local_url;
  s.share_mcp_json = share_json("http", share, token);
  s.share_sse_json = share_json("sse", share_sse, token);
  s.claude_http_cmd = std::string("claude mcp add --transport http ") + kServerKey + " \"" + share +
                      "\" --header \"Authorization: Bearer " + token + "\"";
  s.recent_logs = read_recent_audit_logs(audit_log);
  return s;
}

OJson to_json(const McpHttpStatus& s) {
  OJson j;
  j["running"] = s.running;
  j["port"] = s.port;
  j["allow_lan"] = s.allow_lan;
  j["token"] = s.token;
  j["local_url"] = s.local_url;
  j["lan_ip"] = common::or_null(s.lan_ip);
  j["lan_url"] = common::or_null(s.lan_url);
  j["sse_local_url"] = s.sse_local_url;
  j["sse_lan_url"] = common::or_null(s.sse_lan_url);
  j["share_mcp_json"] = s.share_mcp_json;
  j["share_sse_json"] = s.share_sse_json;
  j["claude_http_cmd"] = s.claude_http_cmd;
  // Starting from an explicit array makes an empty log list come out as [] and not null.
  OJson logs = OJson::array();
  for (const auto& e : s.recent_logs) logs.push_back(to_json(e));
  j["recent_logs"] = std::move(logs);
  j["in_app"] = s.in_app;
  return j;
}

McpHttpStatus get_mcp_http_status(state::AppState& state) {
  const PersistedMcpHttpConfig config = load_or_init_mcp_http_config(state);
  const fs::path audit_log = mcp_audit_log_path(state.vault_root());
  std::uint16_t port = config.port;
  bool allow_lan = config.allow_lan;
  bool in_app_running = false;
  state.with_mcp_slot([&](std::unique_ptr<state::McpSlotRecord>& slot) {
    // The cast gives null for an empty slot or a record of another type; such a slot is left as it
    // is.
    auto* daemon = dynamic_cast<McpHttpDaemon*>(slot.get());
    if (!daemon) return;
    // The child is alive only if try_wait succeeded and holds no exit value. Then the daemon's own
    // port and LAN switch replace the saved ones, which may have changed since it started. A
    // failed wait or an exit drops the record.
    auto exited = daemon->child().try_wait();
    if (exited && !exited->has_value()) {
      port = daemon->port();
      allow_lan = daemon->allow_lan();
      in_app_running = true;
    } else {
      slot.reset();
    }
  });
  // The probe is skipped when the in-app child is alive; otherwise it is what finds a server
  // running outside the slot, on the saved port.
  const bool running = in_app_running || probe_local_mcp_http_health(config.port, config.token);
  McpHttpStatus s = build_http_status_payload(running, port, allow_lan, config.token, audit_log);
  s.in_app = in_app_running;
  return s;
}

common::Result<McpHttpStatus> start_mcp_http_server(state::AppState& state,
                                                    const StartMcpHttpServerArgs& args) {
  if (args.port < 1024)
    return install_error(InstallErrorKind::kPortPrivileged, {{"port", std::to_string(args.port)}});
  ControlLock lock;
  PersistedMcpHttpConfig config = load_or_init_mcp_http_config(state);
  config.port = args.port;
  config.allow_lan = args.allow_lan;
  // The service call below receives only the state, so the new port and switch have to be in the
  // saved config first.
  if (auto st = save_mcp_http_config(state.vault_root(), config); !st) return st.failure();
  const bool as_service =
      path_exists(mcp_user_unit_path()) || is_json_mcp_installed(gemini_mcp_config_path());
  if (!as_service) {
    // The child with the old settings goes first, so that it does not hold the port the new one
    // needs.
    stop_in_app_mcp_http_child(state);
    return start_in_app_mcp_http_server(state, args.port, args.allow_lan);
  }
  auto ensured = ensure_mcp_http_user_service(state);
  if (!ensured) return ensured.failure();
  // The status and Gemini's entry follow the config the ensure step answered with, not the local
  // copy.
  const PersistedMcpHttpConfig& in_force = ensured->config;
  sync_gemini_http_entry_if_installed(in_force.port, in_force.token);
  McpHttpStatus s = build_http_status_payload(true, in_force.port, in_force.allow_lan,
                                              in_force.token,
                                              mcp_audit_log_path(state.vault_root()));
  // Ensuring the service can end with the server running inside the application instead.
  s.in_app = ensured->runs == McpServerRuns::kInApp;
  return s;
}

McpHttpStatus stop_mcp_http_server(state::AppState& state) {
  {
    // The inner scope frees the lock before the pause, so other control operations need not wait
    // for it.
    ControlLock lock;
    stop_in_app_mcp_http_child(state);
    // Since the unit file stays, a later start still takes the service path.
    stop_mcp_http_user_service(false);
  }
  std::this_thread::sleep_for(kStopSettle);
  return get_mcp_http_status(state);
}

common::Result<McpHttpStatus> rotate_mcp_http_token(state::AppState& state) {
  ControlLock lock;
  // Read before the token changes, because the health probe uses the saved token and the running
  // server still has the old one.
  const McpHttpStatus before = get_mcp_http_status(state);
  PersistedMcpHttpConfig config = load_or_init_mcp_http_config(state);
  config.token = generate_mcp_token();
  if (auto st = save_mcp_http_config(state.vault_root(), config); !st) return st.failure();
  // Done here as well as in the start, because a stopped server is not started again and its entry
  // would keep the old token.
  sync_gemini_http_entry_if_installed(config.port, config.token);
  // The start takes ControlLock again while it is held here, which works only because the mutex
  // behind it is recursive.
  if (before.running)
    return start_mcp_http_server(state, {.port = before.port, .allow_lan = before.allow_lan});
  return get_mcp_http_status(state);
}

}  // namespace mcp

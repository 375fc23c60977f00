/*
 * Starts a server as a child process, waits until it answers a health request, and hands it to a
 * slot in the application state whose record kills it when dropped. The start passes the token
 * through the child's standard input, then alternates between checking whether the child has
 * exited and probing its port. Until the child is moved into its record, each failure path has to
 * end it itself. The probe and the free-port search share one connect routine with a time limit,
 * so a silent port can't hang them.
 */
#include "mcp/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "common/utf8.h"
#include "db/schema.h"
#include "mcp/install_errors.h"
#include "mcp/invocation.h"
#include "proc_util/python_command.h"

namespace fs = std::filesystem;

namespace mcp {
namespace {

// With the 100 ms pause after each, 30 attempts make about three seconds, plus the time the probes
// take.
constexpr int kReadinessAttempts = 30;
constexpr auto kUnhealthyPause = std::chrono::milliseconds(100);
// How long a server that is still starting (alive, its port not yet listening) is waited for. An
// interpreter started from a cold disk or on a busy machine can take longer than the 30 attempts
// (about three seconds) to reach its port; it is not a port held by something else.
constexpr auto kSlowStartLimit = std::chrono::seconds(20);
constexpr int kProbeConnectMs = 180;
constexpr int kProbeReadMs = 450;
constexpr int kProbeWriteMs = 300;
constexpr std::size_t kProbeBuffer = 2048;
constexpr int kFreePortConnectMs = 80;

// Closes its descriptor on leaving scope. It accepts -1 for a failed open, so callers test fd()
// first; copying is barred because two owners would close the same number twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A connected socket to 127.0.0.1:<port>, or -1 when not accepted in time.
int connect_with_timeout(std::uint16_t port, int timeout_ms) {
  // Non-blocking, so that connect returns at once and the wait can be limited by poll.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopback(port);
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (r != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  if (r != 0) {
    pollfd p{fd, POLLOUT, 0};
    int pr;
    do {
      // A signal restarts the wait with the full timeout.
      pr = ::poll(&p, 1, timeout_ms);
    } while (pr < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof err;
    // poll also reports a refused connection as writable, so only a zero SO_ERROR proves that it
    // was accepted.
    if (pr <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      return -1;
    }
  }
  // Back to blocking mode: the send and receive timeouts set by the probe act only on blocking
  // calls.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void set_timeout(int fd, int option, int ms) {
  // Splits milliseconds into seconds and microseconds: 450 becomes 0 s and 450000 µs.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Binds without listening and closes on return, so the port isn't kept for the caller.
bool bind_possible(std::uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd() < 0) return false;
  int one = 1;
  // The server binds with address reuse too, so a port in TIME_WAIT counts as free.
  ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = loopback(port);
  return ::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// The connect finds a port where something is listening; the bind finds one that refuses
// connections yet can't be taken.
bool port_free(std::uint16_t port) {
  return !port_accepts_connection(port, kFreePortConnectMs) && bind_possible(port);
}

// The exit status core/mcp_server.py ends with when its port is taken.
constexpr int kPortInUseExit = 2;

// A normal exit with code 1 gives "Some(1)"; death by a signal has no code and gives "None".
std::string exit_code_text(const proc_util::ExitStatus& st) {
  return st.signal == 0 ? "Some(" + std::to_string(st.code) + ")" : "None";
}

}  // namespace

McpHttpDaemon::McpHttpDaemon(proc_util::Child child, std::uint16_t port, bool allow_lan,
                             std::unique_ptr<proc_util::PipeDrain> stderr_drain)
    : child_(std::move(child)),
      port_(port),
      allow_lan_(allow_lan),
      stderr_drain_(std::move(stderr_drain)) {}

McpHttpDaemon::~McpHttpDaemon() {
  // The kill must come before the wait, which would otherwise last as long as the server runs. The
  // members, with the error drain, are destroyed only afterwards.
  child_.kill_group();
  (void)child_.wait();
}

bool port_accepts_connection(std::uint16_t port, int timeout_ms) {
  int fd = connect_with_timeout(port, timeout_ms);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool probe_local_mcp_http_health(std::uint16_t port, const std::string& token) {
  Socket s(connect_with_timeout(port, kProbeConnectMs));
  if (s.fd() < 0) return false;
  set_timeout(s.fd(), SO_RCVTIMEO, kProbeReadMs);
  set_timeout(s.fd(), SO_SNDTIMEO, kProbeWriteMs);
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string t(common::utf8::trim(token));
  // A blank token sends no Authorization header at all, not an empty one.
  const std::string auth = t.empty() ? std::string() : "Authorization: Bearer " + t + "\r\n";
  const std::string request =
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nContent-Type: application/json\r\nAccept: application/json\r\n" + auth +
      "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE could end
  // the application. A partial write counts as unhealthy.
  ssize_t w = ::send(s.fd(), request.data(), request.size(), MSG_NOSIGNAL);
  if (w != static_cast<ssize_t>(request.size())) return false;
  std::string got;
  char buf[kProbeBuffer];
  // Ends when the peer closes, a receive times out or 2048 bytes have come. Whatever arrived by
  // then is still judged, so a server that keeps the connection open can pass.
  while (got.size() < kProbeBuffer) {
    ssize_t r = ::recv(s.fd(), buf, kProbeBuffer - got.size(), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  if (got.empty()) return false;
  const std::string text = common::utf8::lossy(got);
  std::string status = text.substr(0, text.find('\n'));
  if (!status.empty() && status.back() == '\r') status.pop_back();
  // Accepts "HTTP/1.1 200 OK" and also "HTTP/1.1 200" without a reason phrase. A JSON-RPC error
  // answer carries "error" in place of "result" and so fails the test below.
  const bool ok200 = status.find(" 200 ") != std::string::npos ||
                     (status.size() >= 4 && status.compare(status.size() - 4, 4, " 200") == 0);
  return ok200 && text.find("\"jsonrpc\"") != std::string::npos &&
         text.find("\"result\"") != std::string::npos;
}

// The answer holds only for the moment of the check. Another program can take the port before the
// child binds it, which the start then reports as a port in use.
std::uint16_t pick_available_mcp_port(std::uint16_t preferred) {
  if (preferred >= 1024 && port_free(preferred)) return preferred;
  for (std::uint32_t p = kPortScanFirst; p <= kPortScanLast; ++p)
    if (port_free(static_cast<std::uint16_t>(p))) return static_cast<std::uint16_t>(p);
  return preferred;
}

common::Result<McpHttpStatus> start_in_app_mcp_http_server(state::AppState& state,
                                                           std::uint16_t port, bool allow_lan) {
  (void)db::ensure_schema(state.get_db_path(), state.vault_root());
  // Loaded before the spawn because loading may create the file or renew its token; the child gets
  // the path of that file and the probe uses the same token.
  const PersistedMcpHttpConfig config = load_or_init_mcp_http_config(state);
  const McpInvocation inv = resolve_mcp_invocation(state);
  const fs::path config_path = mcp_http_config_path(state.vault_root());
  const fs::path audit_log = mcp_audit_log_path(state.vault_root());
  std::error_code ec;
  fs::create_directories(audit_log.parent_path(), ec);

  proc_util::Command cmd = proc_util::python_command(inv.command);
  for (const auto& a : inv.args) cmd.arg(a);
  cmd.arg("--transport").arg("http").arg("--host").arg(allow_lan ? "0.0.0.0" : "127.0.0.1");
  cmd.arg("--port").arg(std::to_string(port));
  cmd.arg("--config-file").arg(common::utf8::lossy(config_path.string()));
  // The token travels by standard input because command-line arguments can be seen in process
  // listings.
  cmd.arg("--token-stdin");
  cmd.arg("--audit-log").arg(common::utf8::lossy(audit_log.string()));
  if (allow_lan) cmd.arg("--allow-lan");
  cmd.cwd = fs::path(inv.cwd);
  cmd.in = proc_util::Stdio::kPipe;
  // Output is discarded because nobody reads it here, and an unread pipe would block the child
  // once full.
  cmd.out = proc_util::Stdio::kNull;
  cmd.err = proc_util::Stdio::kPipe;

  auto spawned = proc_util::spawn_owned(cmd);
  if (!spawned) return common::with_words("无法启动 MCP HTTP 服务: ", spawned.failure());
  proc_util::Child child = std::move(*spawned);
  // Draining starts before the secret is sent, so a child that writes many errors early can't
  // stall on a full pipe.
  auto drain = std::make_unique<proc_util::PipeDrain>(child.release_stderr());

  common::OJson secret;
  // The switch comes from this call's argument, not from the saved configuration; only the token
  // is taken from there.
  secret["allow_lan"] = allow_lan;
  secret["token"] = config.token;
  const std::string payload = secret.dump(-1, ' ', false, common::OJson::error_handler_t::replace);
  {
    proc_util::Feed feed;
    feed.input = payload;
    auto fed = proc_util::exchange(child, feed);
    if (!fed) {
      child.kill_group();
      (void)child.wait();
      return common::with_words("向 MCP 服务传递鉴权配置失败: ", fed.failure());
    }
  }

  // Thirty unhealthy answers from the port end the wait: something there answers, but not as
  // this server. While nothing listens yet and the child lives, it is still starting; that is
  // waited for up to the slow-start limit without using up the attempts.
  bool healthy = false;
  // A steady clock, so a change of the system time can't shorten or stretch the limit.
  const auto wait_started = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < kReadinessAttempts && !healthy;) {
    // Checked before the probe, so a child already dead is reported as such even if another server
    // answers on its port.
    auto exited = child.try_wait();
    if (exited && exited->has_value()) {
      std::string err(common::utf8::trim(common::utf8::lossy(drain->finish())));
      // The server's own exit status for a port another program holds (core/mcp_server.py).
      if ((*exited)->signal == 0 && (*exited)->code == kPortInUseExit)
        return install_error(InstallErrorKind::kPortInUse,
                             {{"port", std::to_string(port)}, {"detail", err}});
      return install_error(InstallErrorKind::kServerExited,
                           {{"code", exit_code_text(**exited)}, {"detail", err}});
    }
    healthy = probe_local_mcp_http_health(port, config.token);
    if (healthy) break;
    // The second connect tells a port with no listener from one that answers wrongly. After 20
    // seconds even a silent port uses up attempts, so the wait ends roughly three seconds later.
    const bool still_starting = !port_accepts_connection(port, kProbeConnectMs) &&
                                std::chrono::steady_clock::now() - wait_started < kSlowStartLimit;
    if (!still_starting) ++attempt;
    std::this_thread::sleep_for(kUnhealthyPause);
  }
  if (!healthy) {
    // No record owns the child yet, so it has to be killed and reaped here.
    child.kill_group();
    (void)child.wait();
    return install_error(InstallErrorKind::kServerStartTimeout, {{"port", std::to_string(port)}});
  }
  // From here the record's destructor is responsible for ending the child. The slot is first
  // touched after a healthy probe, which is why a failed start leaves an earlier server running.
  auto daemon =
      std::make_unique<McpHttpDaemon>(std::move(child), port, allow_lan, std::move(drain));
  state.with_mcp_slot([&](std::unique_ptr<state::McpSlotRecord>& slot) {
    slot = std::move(daemon);  // the earlier server, if any, is ended here
  });
  McpHttpStatus started = build_http_status_payload(true, port, allow_lan, config.token, audit_log);
  started.in_app = true;
  return started;
}

void stop_in_app_mcp_http_child(state::AppState& state) {
  // Resetting the pointer runs the record's destructor, so the call returns after the child has
  // been killed and waited for; an empty slot is left as it is.
  state.with_mcp_slot([](std::unique_ptr<state::McpSlotRecord>& slot) { slot.reset(); });
}

}  // namespace mcp

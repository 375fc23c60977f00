#include "importing/warm_python.h"
#include "common/json_parse.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "common/json.h"
#include "proc_util/python_command.h"

namespace importing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long the server may take to import the sidecar before the job does without it.
constexpr auto kWarmReadyLimit = std::chrono::seconds(30);

std::string warm_errno_text(int e) { return std::system_category().message(e); }

void warm_close(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads the server's first line ("ready") within the limit.
bool warm_await_ready(int fd) {
  std::string got;
  const auto until = Clock::now() + kWarmReadyLimit;
  while (got.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got.substr(0, got.find('\n')) == "ready";
}

// One reply of the server (a JSON object); discarded on a read failure or the server's end.
common::Json warm_receive(int fd) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return common::Json(common::Json::value_t::discarded);
    return common::try_parse_json(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
}

bool warm_send_request(int fd, const std::string& body, const int fds[3]) {
  iovec iov{const_cast<char*>(body.data()), body.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(3 * sizeof(int));
  std::memcpy(CMSG_DATA(c), fds, 3 * sizeof(int));
  for (;;) {
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(body.size());
  }
}

// The child's end and the core's end of one standard stream.
struct WarmStreamEnds {
  int child = -1;
  int core = -1;
};

common::Result<WarmStreamEnds> warm_stream_for(proc_util::Stdio mode, int which) {
  WarmStreamEnds e;
  if (mode == proc_util::Stdio::kPipe) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return common::Error{warm_errno_text(errno)};
    e.child = which == 0 ? p[0] : p[1];
    e.core = which == 0 ? p[1] : p[0];
    return e;
  }
  if (mode == proc_util::Stdio::kNull) {
    e.child = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (e.child < 0) return common::Error{warm_errno_text(errno)};
    return e;
  }
  e.child = ::fcntl(which, F_DUPFD_CLOEXEC, 3);
  if (e.child < 0) return common::Error{warm_errno_text(errno)};
  return e;
}

}  // namespace

struct WarmPython::Server {
  proc_util::Child child{-1, proc_util::ChildEnds{}};
  ~Server() {
    // The end of its connections ends the server; one that does not go is killed.
    if (child.pid() > 0) {
      for (int i = 0; i < 100; ++i) {
        auto done = child.try_wait();
        if (!done || *done) return;
        ::usleep(10'000);
      }
      child.kill_group();
      (void)child.wait();
    }
  }
};

std::shared_ptr<WarmPython> WarmPython::start(const fs::path& python, const fs::path& vault_root) {
  auto lanes = start_lanes(python, vault_root, 1);
  return lanes.empty() ? nullptr : lanes.front();
}

// A server started and not yet connected to: its socket's folder goes with it, and a server no
// job connected to is ended at once.
struct WarmPython::Started {
  std::shared_ptr<Server> server;
  fs::path dir;
  std::string sock_path;
  fs::path python, vault_root;
  std::size_t lanes = 0;
  std::size_t environment = 0;  // environment_digest() when it started
  bool connected = false;
  ~Started() {
    if (!connected && server && server->child.pid() > 0) server->child.kill_group();
    std::error_code e;
    if (!dir.empty()) fs::remove_all(dir, e);
  }
};

namespace {

// A digest of this process's environment, which a server started earlier inherited: one started
// under another is not the one a job would start now.
std::size_t environment_digest() {
  std::size_t h = 0;
  for (char** e = environ; e && *e; ++e)
    h = h * 1000003u ^ std::hash<std::string_view>{}(std::string_view(*e));
  return h;
}

}  // namespace

std::unique_ptr<WarmPython::Started> WarmPython::spawn_server(const fs::path& python,
                                                              const fs::path& vault_root,
                                                              std::size_t lanes) {
  std::error_code ec;
  if (lanes == 0 || lanes > 64) return nullptr;
  if (!fs::is_regular_file(vault_root / "core" / "fork_server.py", ec)) return nullptr;

  auto started = std::make_unique<Started>();
  // The socket lives in a folder of its own that only this user can enter.
  std::string tmpl = (fs::temp_directory_path(ec) / "vantrel-import-XXXXXX").string();
  if (ec) tmpl = "/tmp/vantrel-import-XXXXXX";
  std::vector<char> dir_buf(tmpl.begin(), tmpl.end());
  dir_buf.push_back('\0');
  if (::mkdtemp(dir_buf.data()) == nullptr) return nullptr;
  started->dir = fs::path(dir_buf.data());
  started->sock_path = (started->dir / "s").string();
  if (started->sock_path.size() >= sizeof(sockaddr_un{}.sun_path)) return nullptr;

  proc_util::Command cmd = proc_util::python_command(python);
  cmd.cwd = vault_root;
  cmd.arg("-m").arg("core.fork_server").arg("--socket").arg(started->sock_path);
  if (lanes > 1) cmd.arg("--lanes").arg(std::to_string(lanes));
  cmd.in = proc_util::Stdio::kNull;
  cmd.out = proc_util::Stdio::kPipe;
  cmd.err = proc_util::Stdio::kNull;
  auto spawned = proc_util::spawn_owned(cmd);
  if (!spawned) return nullptr;
  started->server = std::make_shared<Server>();
  started->server->child = std::move(*spawned);
  started->python = python;
  started->vault_root = vault_root;
  started->lanes = lanes;
  started->environment = environment_digest();
  return started;
}

std::vector<std::shared_ptr<WarmPython>> WarmPython::connect(std::unique_ptr<Started> started,
                                                             std::size_t wanted) {
  std::vector<std::shared_ptr<WarmPython>> out;
  auto& server = started->server;
  if (!warm_await_ready(server->child.stdout_fd())) return out;  // its end kills the server
  server->child.close_stdout();

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, started->sock_path.c_str(), started->sock_path.size() + 1);
  // Every connection the server waits for is made; those beyond the ones wanted are let go of at
  // once, which ends the server's lanes for them.
  std::vector<int> fds;
  for (std::size_t i = 0; i < started->lanes; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    int r;
    do {
      r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      ::close(fd);
      break;
    }
    fds.push_back(fd);
  }
  if (fds.size() != started->lanes) {
    // A server waiting for connections that never come would never end: all or none.
    for (int fd : fds) ::close(fd);
    return out;
  }
  started->connected = true;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (i >= wanted) {
      ::close(fds[i]);
      continue;
    }
    std::shared_ptr<WarmPython> warm(new WarmPython());
    warm->server_ = server;
    warm->only_lane_ = started->lanes == 1;
    warm->fd_ = fds[i];
    out.push_back(std::move(warm));
  }
  return out;
}

namespace {

// The server started for the next job (WarmPython::prepare), one at most.
std::mutex g_next_mu;

}  // namespace

std::unique_ptr<WarmPython::Started>& WarmPython::next_server() {
  static std::unique_ptr<Started> next;
  return next;
}

bool WarmPython::serves(const Started* started, const fs::path& python, const fs::path& vault_root,
                        std::size_t lanes) {
  // The one a job would start itself: the same interpreter, runtime and environment, lanes enough
  // (those beyond are let go of).
  return started && started->python == python && started->vault_root == vault_root &&
         started->lanes >= lanes && started->environment == environment_digest();
}

void WarmPython::prepare(const fs::path& python, const fs::path& vault_root, std::size_t lanes) {
  std::unique_ptr<Started> dropped;  // ended outside the lock
  std::lock_guard<std::mutex> lock(g_next_mu);
  auto& next = next_server();
  if (serves(next.get(), python, vault_root, lanes)) return;
  dropped = std::move(next);
  next = spawn_server(python, vault_root, lanes);
}

void WarmPython::drop_prepared() {
  std::unique_ptr<Started> dropped;
  std::lock_guard<std::mutex> lock(g_next_mu);
  dropped = std::move(next_server());
}

std::vector<std::shared_ptr<WarmPython>> WarmPython::start_lanes(const fs::path& python,
                                                                 const fs::path& vault_root,
                                                                 std::size_t lanes) {
  std::unique_ptr<Started> started;
  {
    std::unique_ptr<Started> dropped;
    std::lock_guard<std::mutex> lock(g_next_mu);
    auto& next = next_server();
    if (serves(next.get(), python, vault_root, lanes))
      started = std::move(next);
    else
      dropped = std::move(next);
  }
  if (started) {
    auto out = connect(std::move(started), lanes);
    if (!out.empty()) return out;
  }
  started = spawn_server(python, vault_root, lanes);
  if (!started) return {};
  return connect(std::move(started), lanes);
}

WarmPython::~WarmPython() {
  if (running_ > 0) {
    ::kill(-running_, SIGKILL);
    ::kill(running_, SIGKILL);
  }
  warm_close(fd_);
}

void WarmPython::broken() {
  warm_close(fd_);
  // The server of other lanes still serves them; the end of this connection ends its own.
  if (only_lane_ && server_ && server_->child.pid() > 0) server_->child.kill_group();
}

common::Result<proc_util::Child> WarmPython::spawn(const proc_util::Command& command, int& pid) {
  if (fd_ < 0) return common::Error{std::string("warm interpreter unavailable")};
  common::Json req = common::Json::object();
  req["args"] = command.args;
  std::error_code ec;
  req["cwd"] = command.cwd ? command.cwd->string() : fs::current_path(ec).string();
  common::Json env = common::Json::array();
  for (const auto& [k, v] : command.env) env.push_back(common::Json::array({k, v}));
  req["env"] = std::move(env);
  std::string body = req.dump(-1, ' ', false, common::Json::error_handler_t::replace);

  WarmStreamEnds ends[3];
  const proc_util::Stdio modes[3] = {command.in, command.out, command.err};
  auto close_all = [&] {
    for (auto& e : ends) {
      warm_close(e.child);
      warm_close(e.core);
    }
  };
  for (int i = 0; i < 3; ++i) {
    auto e = warm_stream_for(modes[i], i);
    if (!e) {
      close_all();
      return e.failure();
    }
    ends[i] = *e;
  }
  const int child_fds[3] = {ends[0].child, ends[1].child, ends[2].child};
  if (!warm_send_request(fd_, body, child_fds)) {
    close_all();
    broken();
    return common::Error{std::string("warm interpreter unavailable")};
  }
  for (auto& e : ends) warm_close(e.child);
  common::Json reply = warm_receive(fd_);
  if (!reply.is_object()) {
    close_all();
    broken();
    return common::Error{std::string("warm interpreter unavailable")};
  }
  auto p = reply.find("pid");
  if (p == reply.end() || !p->is_number_integer() || p->get<int>() <= 0) {
    close_all();
    auto e = reply.find("error");
    return common::Error{e != reply.end() && e->is_string() ? e->get<std::string>()
                                                            : std::string("no child started")};
  }
  pid = running_ = p->get<int>();
  status_.reset();
  return proc_util::Child(-1,
                          {.in_fd = ends[0].core, .out_fd = ends[1].core, .err_fd = ends[2].core});
}

bool WarmPython::read_exit(int timeout_ms) {
  if (status_) return true;
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  int r = ::poll(&p, 1, timeout_ms);
  if (r <= 0) return false;
  common::Json reply = warm_receive(fd_);
  auto code = reply.is_object() ? reply.find("code") : reply.end();
  auto sig = reply.is_object() ? reply.find("signal") : reply.end();
  if (code == reply.end() || !code->is_number_integer() || sig == reply.end() ||
      !sig->is_number_integer()) {
    broken();  // the server ended (its children end with it) or spoke out of turn
    return true;
  }
  status_ = proc_util::ExitStatus{code->get<int>(), sig->get<int>()};
  running_ = 0;
  return true;
}

bool WarmPython::ended() { return running_ <= 0 || read_exit(0); }

common::Result<proc_util::ExitStatus> WarmPython::wait(const std::function<void()>& on_tick) {
  while (!read_exit(20)) {
    if (on_tick) on_tick();
  }
  if (!status_) {
    running_ = 0;
    return common::Error{std::string("the warm interpreter ended")};
  }
  return *status_;
}

}  // namespace importing

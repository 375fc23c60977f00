#include "proc_util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace proc_util {
namespace {

std::string sys_text(int err) { return std::system_category().message(err); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

ExitStatus decode_status(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.code = -1;
    s.signal = WTERMSIG(raw);
  }
  return s;
}

// A dropped child must not stay a zombie, and its owner must not block on it.
void reap_in_background(int pid) {
  int raw = 0;
  if (::waitpid(pid, &raw, WNOHANG) == pid) return;
  try {
    std::thread([pid] {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread to spare: the zombie stays until the process ends; nothing else can be done.
  }
}

// Both ends close on exec; only the child's copy made by dup2 survives into it.
bool make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

void set_nonblocking(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

std::vector<std::string> build_env(const Command& c) {
  std::vector<std::string> out;
  auto overridden = [&c](std::string_view entry) {
    auto eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    for (const auto& [k, v] : c.env)
      if (k == name) return true;
    return false;
  };
  for (char** e = environ; e && *e; ++e)
    if (!overridden(*e)) out.emplace_back(*e);
  // Later entries of the same name win: keep only the last of each.
  for (std::size_t i = 0; i < c.env.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < c.env.size(); ++j)
      if (c.env[j].first == c.env[i].first) later = true;
    if (!later) out.push_back(c.env[i].first + "=" + c.env[i].second);
  }
  return out;
}

struct SpawnResources {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  bool fa_ok = false;
  bool attr_ok = false;
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  ~SpawnResources() {
    if (fa_ok) posix_spawn_file_actions_destroy(&fa);
    if (attr_ok) posix_spawnattr_destroy(&attr);
    for (auto& p : pipes) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  }
};

// Keeps SIGPIPE from ending the core while it writes to a child that stopped reading.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pipe_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      struct timespec zero {};
      while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

// Keeps the tail of standard error without letting it grow past twice the limit.
class TailBuffer {
 public:
  explicit TailBuffer(std::size_t keep) : keep_(keep) {}
  void append(const char* data, std::size_t n) {
    buf_.append(data, n);
    if (buf_.size() > 2 * keep_ + 65536) cut();
  }
  std::string take(bool& truncated) {
    if (buf_.size() > keep_) cut();
    truncated = truncated_;
    if (truncated_) {
      // Start at a whole line, or at least at a whole UTF-8 character.
      auto nl = buf_.find('\n');
      if (nl != std::string::npos && nl + 1 < buf_.size()) {
        buf_.erase(0, nl + 1);
      } else {
        std::size_t i = 0;
        while (i < buf_.size() && (static_cast<unsigned char>(buf_[i]) & 0xC0) == 0x80) ++i;
        buf_.erase(0, i);
      }
    }
    return std::move(buf_);
  }

 private:
  void cut() {
    buf_.erase(0, buf_.size() - keep_);
    truncated_ = true;
  }
  std::size_t keep_;
  std::string buf_;
  bool truncated_ = false;
};

}  // namespace

Child::Child(int pid, int in_fd, int out_fd, int err_fd)
    : pid_(pid), in_fd_(in_fd), out_fd_(out_fd), err_fd_(err_fd) {}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_fd_(std::exchange(o.in_fd_, -1)),
      out_fd_(std::exchange(o.out_fd_, -1)),
      err_fd_(std::exchange(o.err_fd_, -1)),
      reaped_(std::exchange(o.reaped_, false)),
      status_(std::move(o.status_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = std::exchange(o.pid_, -1);
    in_fd_ = std::exchange(o.in_fd_, -1);
    out_fd_ = std::exchange(o.out_fd_, -1);
    err_fd_ = std::exchange(o.err_fd_, -1);
    reaped_ = std::exchange(o.reaped_, false);
    status_ = std::move(o.status_);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  if (pid_ > 0 && !reaped_) reap_in_background(pid_);
  pid_ = -1;
}

void Child::close_stdin() { close_fd(in_fd_); }
void Child::close_stdout() { close_fd(out_fd_); }
void Child::close_stderr() { close_fd(err_fd_); }

void Child::kill_group() {
  // Once reaped, the id may belong to someone else.
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

common::Result<ExitStatus> Child::wait() {
  if (reaped_ && status_) return *status_;
  if (pid_ <= 0) return common::Error{sys_text(ECHILD)};
  int raw = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &raw, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return common::Error{sys_text(r < 0 ? errno : ECHILD)};
  }
  reaped_ = true;
  status_ = decode_status(raw);
  return *status_;
}

common::Result<std::optional<ExitStatus>> Child::try_wait() {
  if (reaped_ && status_) return std::optional<ExitStatus>(*status_);
  if (pid_ <= 0) return common::Error{sys_text(ECHILD)};
  int raw = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == 0) return std::optional<ExitStatus>();
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return common::Error{sys_text(r < 0 ? errno : ECHILD)};
  }
  reaped_ = true;
  status_ = decode_status(raw);
  return std::optional<ExitStatus>(*status_);
}

namespace {

// The search path lookup of a bare program name, done before forking.
std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    auto end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// A child that must die with the core: forked, so that it can ask for the parent-death signal
// before it runs the program. Only async-signal-safe calls happen between fork and exec; a
// failure before exec is sent back as an errno over a close-on-exec pipe.
common::Result<Child> fork_with_parent_death(const Command& command, const std::string& program,
                                             std::vector<char*>& argv, std::vector<char*>& envp,
                                             int pipes[3][2]) {
  int report[2];
  if (!make_pipe(report)) return common::Error{sys_text(errno)};
  const Stdio modes[3] = {command.in, command.out, command.err};
  const std::string cwd = command.cwd ? command.cwd->string() : std::string();
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return common::Error{sys_text(e)};
  }
  if (pid == 0) {
    auto fail = [&](int e) {
      ssize_t ignored = ::write(report[1], &e, sizeof e);
      (void)ignored;
      ::_exit(127);
    };
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
      ::sigaction(sig, &dfl, nullptr);
    for (int fd = 0; fd < 3; ++fd) {
      if (modes[fd] == Stdio::kNull) {
        int n = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (n < 0) fail(errno);
        if (::dup2(n, fd) < 0) fail(errno);
        ::close(n);
      } else if (modes[fd] == Stdio::kPipe) {
        if (::dup2(pipes[fd][fd == 0 ? 0 : 1], fd) < 0) fail(errno);
      }
    }
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) fail(errno);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    // The core may have ended before the request took effect.
    if (::getppid() != parent) ::_exit(127);
    // Every descriptor above the standard streams closes on exec, the report pipe included.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::execve(program.c_str(), argv.data(), envp.data());
    fail(errno);
  }
  ::close(report[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return common::Error{sys_text(child_errno)};
  }
  int in = std::exchange(pipes[0][1], -1);
  int out = std::exchange(pipes[1][0], -1);
  int err = std::exchange(pipes[2][0], -1);
  for (int fd : {in, out, err})
    if (fd >= 0) set_nonblocking(fd);
  return Child(pid, in, out, err);
}

// The thread that starts every child bound to the core's life. It lives as long as the
// process, so the parent-death signal only fires when the core itself ends.
class LifelongSpawner {
 public:
  common::Result<Child> run(std::function<common::Result<Child>()> job) {
    auto done = std::make_shared<std::optional<common::Result<Child>>>();
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!started_) {
        std::thread([this] { loop(); }).detach();
        started_ = true;
      }
      queue_.push_back([job = std::move(job), done, this] {
        auto r = job();
        std::lock_guard<std::mutex> l(mu_);
        done->emplace(std::move(r));
        cv_.notify_all();
      });
      cv_.notify_all();
    }
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return done->has_value(); });
    return std::move(**done);
  }

 private:
  void loop() {
    pthread_setname_np(pthread_self(), "vt-spawner");
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        job();
      } catch (...) {
        // A job that throws leaves its caller waiting; none of ours throws.
      }
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool started_ = false;
};

LifelongSpawner& lifelong_spawner() {
  // Never destroyed: its thread outlives every static destructor.
  static auto* s = new LifelongSpawner();
  return *s;
}

common::Result<Child> spawn_impl(const Command& command);

}  // namespace

common::Result<Child> spawn(const Command& command) {
  if (command.die_with_parent)
    return lifelong_spawner().run([&command] { return spawn_impl(command); });
  return spawn_impl(command);
}

namespace {

common::Result<Child> spawn_impl(const Command& command) {
  SpawnResources r;
  if (int e = posix_spawn_file_actions_init(&r.fa)) return common::Error{sys_text(e)};
  r.fa_ok = true;
  if (int e = posix_spawnattr_init(&r.attr)) return common::Error{sys_text(e)};
  r.attr_ok = true;

  const Stdio modes[3] = {command.in, command.out, command.err};
  for (int fd = 0; fd < 3; ++fd) {
    int e = 0;
    switch (modes[fd]) {
      case Stdio::kInherit:
        break;
      case Stdio::kNull:
        e = posix_spawn_file_actions_addopen(&r.fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                             0);
        break;
      case Stdio::kPipe:
        if (!make_pipe(r.pipes[fd])) return common::Error{sys_text(errno)};
        e = posix_spawn_file_actions_adddup2(&r.fa, r.pipes[fd][fd == 0 ? 0 : 1], fd);
        break;
    }
    if (e) return common::Error{sys_text(e)};
  }
  // Descriptors opened elsewhere without close-on-exec must not leak into the child either.
  if (int e = posix_spawn_file_actions_addclosefrom_np(&r.fa, 3)) return common::Error{sys_text(e)};
  if (command.cwd) {
    if (int e = posix_spawn_file_actions_addchdir_np(&r.fa, command.cwd->c_str()))
      return common::Error{sys_text(e)};
  }

  // Own process group; a clean signal state whatever the calling thread had blocked.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, s);
  posix_spawnattr_setpgroup(&r.attr, 0);
  posix_spawnattr_setsigmask(&r.attr, &none);
  posix_spawnattr_setsigdefault(&r.attr, &defaults);
  posix_spawnattr_setflags(&r.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // A relative program path would otherwise be looked up from the child's new directory.
  std::string program = command.program.string();
  bool has_slash = program.find('/') != std::string::npos;
  if (has_slash && command.program.is_relative()) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(command.program, ec);
    if (!ec) program = abs.string();
  }

  std::vector<std::string> env = build_env(command);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_s;
  argv_s.reserve(command.args.size() + 1);
  argv_s.push_back(command.program.string());
  for (const auto& a : command.args) argv_s.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  if (command.die_with_parent) {
    if (!has_slash) {
      auto found = find_on_path(program);
      if (!found) return common::Error{sys_text(ENOENT)};
      program = *found;
    }
    return fork_with_parent_death(command, program, argv, envp, r.pipes);
  }

  pid_t pid = -1;
  int e = has_slash ? posix_spawn(&pid, program.c_str(), &r.fa, &r.attr, argv.data(), envp.data())
                    : posix_spawnp(&pid, program.c_str(), &r.fa, &r.attr, argv.data(), envp.data());
  if (e) return common::Error{sys_text(e)};

  int in = std::exchange(r.pipes[0][1], -1);
  int out = std::exchange(r.pipes[1][0], -1);
  int err = std::exchange(r.pipes[2][0], -1);
  for (int fd : {in, out, err})
    if (fd >= 0) set_nonblocking(fd);
  return Child(pid, in, out, err);
}

}  // namespace

common::Result<Exchange> exchange(Child& child, const Feed& feed) {
  SigpipeGuard sigpipe_guard;
  Exchange ex;
  TailBuffer err_tail(feed.stderr_keep);
  std::string line_buf;
  std::size_t written = 0;
  if (child.stdin_fd() >= 0 && feed.input.empty()) child.close_stdin();

  auto close_all = [&child] {
    child.close_stdin();
    child.close_stdout();
    child.close_stderr();
  };
  auto stop_now = [&feed] { return feed.stop && feed.stop(); };

  // Hands over every whole line in the buffer; false when the reader wants no more.
  auto deliver_lines = [&](bool at_eof) {
    std::size_t start = 0;
    bool keep = true;
    for (;;) {
      auto nl = line_buf.find('\n', start);
      if (nl == std::string::npos || stop_now()) break;
      std::size_t end = nl;
      if (end > start && line_buf[end - 1] == '\r') --end;
      keep = feed.on_line(std::string_view(line_buf).substr(start, end - start));
      start = nl + 1;
      if (!keep) break;
    }
    line_buf.erase(0, start);
    if (keep && at_eof && !line_buf.empty() && !stop_now()) keep = feed.on_line(line_buf);
    if (at_eof) line_buf.clear();
    return keep;
  };

  char chunk[65536];
  bool reader_done = false;
  for (;;) {
    if (child.stdout_fd() < 0 && child.stderr_fd() < 0 && child.stdin_fd() < 0) break;
    if (stop_now()) {
      ex.stopped = true;
      break;
    }
    pollfd fds[3];
    int n = 0;
    int idx_in = -1, idx_out = -1, idx_err = -1;
    if (child.stdin_fd() >= 0) {
      idx_in = n;
      fds[n++] = {child.stdin_fd(), POLLOUT, 0};
    }
    if (child.stdout_fd() >= 0) {
      idx_out = n;
      fds[n++] = {child.stdout_fd(), POLLIN, 0};
    }
    if (child.stderr_fd() >= 0) {
      idx_err = n;
      fds[n++] = {child.stderr_fd(), POLLIN, 0};
    }
    int pr = ::poll(fds, n, feed.stop ? 100 : -1);
    if (pr < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close_all();
      return common::Error{sys_text(e)};
    }
    if (pr == 0) continue;

    if (idx_in >= 0 && fds[idx_in].revents) {
      if (fds[idx_in].revents & POLLOUT) {
        std::size_t left = feed.input.size() - written;
        ssize_t w = ::write(child.stdin_fd(), feed.input.data() + written,
                            left < sizeof chunk ? left : sizeof chunk);
        if (w > 0) written += static_cast<std::size_t>(w);
        else if (w < 0 && errno != EAGAIN && errno != EINTR) child.close_stdin();
        if (written >= feed.input.size()) child.close_stdin();
      } else {
        child.close_stdin();  // the child closed its end
      }
    }
    if (idx_out >= 0 && fds[idx_out].revents) {
      ssize_t r = ::read(child.stdout_fd(), chunk, sizeof chunk);
      if (r > 0) {
        if (feed.on_line) {
          // A reader that wants no more lines still has the rest drained and dropped: closing
          // the pipe would kill a child that is still writing (broken pipe) or make it fail.
          if (!reader_done) {
            line_buf.append(chunk, static_cast<std::size_t>(r));
            if (!deliver_lines(false)) {
              reader_done = true;
              line_buf.clear();
            }
          }
        } else {
          ex.out.append(chunk, static_cast<std::size_t>(r));
        }
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (feed.on_line && !reader_done) deliver_lines(true);
        child.close_stdout();
      }
    }
    if (idx_err >= 0 && fds[idx_err].revents) {
      ssize_t r = ::read(child.stderr_fd(), chunk, sizeof chunk);
      if (r > 0) err_tail.append(chunk, static_cast<std::size_t>(r));
      else if (r == 0 || (errno != EAGAIN && errno != EINTR)) child.close_stderr();
    }
  }
  close_all();
  ex.err = err_tail.take(ex.err_truncated);
  return ex;
}

common::Result<Output> finish(Child& child, std::string_view input) {
  Feed feed;
  feed.input = input;
  auto ex = exchange(child, feed);
  if (!ex) return common::Error{ex.error()};
  auto status = child.wait();
  if (!status) return common::Error{status.error()};
  return Output{*status, std::move(ex->out), std::move(ex->err), ex->err_truncated};
}

common::Result<Output> run(const Command& command, std::string_view input) {
  auto child = spawn(command);
  if (!child) return common::Error{child.error()};
  return finish(*child, input);
}

struct PipeDrain::Shared {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  bool stop = false;
  std::string tail;
  bool truncated = false;
};

PipeDrain::PipeDrain(int fd, std::size_t keep) : shared_(std::make_shared<Shared>()) {
  auto shared = shared_;
  auto body = [fd, keep, shared] {
    TailBuffer tail(keep);
    char chunk[16384];
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(shared->mu);
        if (shared->stop) break;
      }
      pollfd p{fd, POLLIN, 0};
      int pr = ::poll(&p, 1, 100);
      if (pr < 0 && errno != EINTR) break;
      if (pr <= 0) continue;
      ssize_t r = ::read(fd, chunk, sizeof chunk);
      if (r > 0) tail.append(chunk, static_cast<std::size_t>(r));
      else if (r == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(shared->mu);
    shared->tail = tail.take(shared->truncated);
    shared->ended = true;
    shared->cv.notify_all();
  };
  try {
    std::thread(body).detach();
  } catch (...) {
    // No thread to spare: the pipe is closed, so the child sees a broken pipe, not a stall.
    ::close(fd);
    shared_->ended = true;
  }
}

PipeDrain::~PipeDrain() {
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->stop = true;
}

std::string PipeDrain::finish() {
  std::unique_lock<std::mutex> lock(shared_->mu);
  // A helper of the child may still hold the pipe open: the wait is bounded.
  if (!shared_->cv.wait_for(lock, std::chrono::seconds(2), [&] { return shared_->ended; })) {
    shared_->stop = true;
    shared_->cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return shared_->ended; });
  }
  return shared_->tail;
}

}  // namespace proc_util

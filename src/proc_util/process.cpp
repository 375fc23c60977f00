#include "proc_util/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace proc_util {
namespace {

// How long the start-up waits for the leftovers it killed to be gone.
constexpr auto kLeftoverGoneWait = std::chrono::seconds(5);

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

// The descriptor moved above the standard streams (a core that closed one of them gets it
// back from the next open), close-on-exec; -1 when it could not be moved.
int above_standard_streams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// Both ends close on exec; only the child's copy made by dup3 survives into it.
bool make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  fds[0] = above_standard_streams(fds[0]);
  fds[1] = above_standard_streams(fds[1]);
  return fds[0] >= 0 && fds[1] >= 0;
}

void set_nonblocking(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

std::vector<std::string> build_env(const Command& c, bool dies_with_core) {
  std::vector<std::string> out;
  auto overridden = [&c](std::string_view entry) {
    auto eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    if (name == kRunMarkerName) return true;  // set below, or left out for a detached program
    for (const auto& [k, v] : c.env)
      if (k == name) return true;
    return false;
  };
  for (char** e = environ; e && *e; ++e)
    if (!overridden(*e)) out.emplace_back(*e);
  if (dies_with_core) out.push_back(std::string(kRunMarkerName) + "=" + run_marker());
  // Later entries of the same name win: keep only the last of each.
  for (std::size_t i = 0; i < c.env.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < c.env.size(); ++j)
      if (c.env[j].first == c.env[i].first) later = true;
    if (!later && c.env[i].first != kRunMarkerName)
      out.push_back(c.env[i].first + "=" + c.env[i].second);
  }
  return out;
}

// A bare program name looked up on the core's search path, as a shell would; the error is
// ENOENT, or EACCES when only unusable candidates were found.
common::Result<std::string> resolve_on_path(const std::string& name) {
  const char* raw = std::getenv("PATH");
  std::string_view path = raw && *raw ? raw : "/bin:/usr/bin";
  bool denied = false;
  while (true) {
    auto colon = path.find(':');
    std::string dir(path.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      denied = true;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return common::Error{sys_text(denied ? EACCES : ENOENT)};
}

// The kernel's size of a signal set (the C library's sigset_t is larger).
constexpr unsigned long kKernelSigsetBytes = (NSIG - 1) / 8;

// Everything the child needs, made before it is started. The child shares the core's memory
// until it runs the program (see `start_child`), so it only reads this record and writes `err`.
struct Prepared {
  std::string program;
  std::vector<std::string> argv_text, env_text;
  std::vector<char*> argv, envp;
  std::optional<std::string> cwd;
  // What the child reads of the above: plain pointers, so that it calls nothing to get them.
  const char* program_text = nullptr;
  char** argv_data = nullptr;
  char** envp_data = nullptr;
  const char* cwd_text = nullptr;  // null: the core's folder
  int sources[3] = {-1, -1, -1};   // what each standard stream becomes, -1 when inherited
  bool dies_with_core = true;
  pid_t core = 0;
  int max_fd = 1024;  // the highest descriptor to close when close_range is not available
  // The kernel's record of a signal action and a signal set, all zero: SIG_DFL with no flags
  // and an empty mask, whatever the order of the fields on this machine.
  unsigned long zero_action[8] = {};
  unsigned long empty_set[4] = {};
  // The errno of a failed start, written by the child before it ends.
  volatile int err = 0;
};

// The child from its start to the program. It runs in the core's memory, on a stack of its own,
// while the starting thread waits: so it makes only raw system calls (no library function that
// could take a lock, allocate or, in an instrumented build, touch the sanitizer's bookkeeping)
// and writes nothing but its own stack and `err`. Never returns.
__attribute__((no_sanitize("address", "undefined"))) int child_main(void* arg) {
  Prepared& p = *static_cast<Prepared*>(arg);
  int fd = 0;
  // A clean signal state: none of the core's handlers or ignored signals. Every signal stays
  // blocked (as the starting thread had them) until just before the program runs.
  for (int s = 1; s < NSIG; ++s)
    ::syscall(SYS_rt_sigaction, s, p.zero_action, nullptr, kKernelSigsetBytes);

  // A program kept after the core leads a session of its own, so that neither the core's end
  // nor a hang-up of the core's terminal reaches it; any other child leads its own group.
  if (p.dies_with_core ? ::syscall(SYS_setpgid, 0, 0) != 0 : ::syscall(SYS_setsid) < 0) goto fail;
  if (p.dies_with_core) {
    if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, static_cast<unsigned long>(SIGKILL), 0UL, 0UL,
                  0UL) != 0)
      goto fail;
    // The core may have ended before the line above: then no signal will come, and this child
    // must not go on.
    if (::syscall(SYS_getppid) != p.core) ::syscall(SYS_exit_group, 127);
  }

  // Each source is above the standard streams (see `spawn_child`), so setting up one stream
  // never overwrites the source of another.
  for (fd = 0; fd < 3; ++fd)
    if (p.sources[fd] >= 0 && ::syscall(SYS_dup3, p.sources[fd], fd, 0) < 0) goto fail;
  // Nothing but the three standard streams reaches the program.
  if (::syscall(SYS_close_range, 3, ~0U, 0) != 0)
    for (fd = 3; fd <= p.max_fd; ++fd) ::syscall(SYS_close, fd);

  if (p.cwd_text && ::syscall(SYS_chdir, p.cwd_text) != 0) goto fail;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, p.empty_set, nullptr, kKernelSigsetBytes);
  ::syscall(SYS_execve, p.program_text, p.argv_data, p.envp_data);
fail:
  p.err = errno;
  if (p.err == 0) p.err = ECHILD;
  ::syscall(SYS_exit_group, 127);
  return 127;
}

// The stack the child runs on, with a guard page below it.
class ChildStack {
 public:
  ChildStack() {
    void* m =
        ::mmap(nullptr, kSize + kGuard, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (m == MAP_FAILED) return;
    if (::mprotect(static_cast<char*>(m) + kGuard, kSize, PROT_READ | PROT_WRITE) != 0) {
      ::munmap(m, kSize + kGuard);
      return;
    }
    base_ = m;
  }
  ~ChildStack() {
    if (base_) ::munmap(base_, kSize + kGuard);
  }
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;
  // The top of the stack (it grows down), or null when none could be mapped.
  void* top() const { return base_ ? static_cast<char*>(base_) + kGuard + kSize : nullptr; }

 private:
  static constexpr std::size_t kSize = 64 * 1024;
  static constexpr std::size_t kGuard = 4096;
  void* base_ = nullptr;
};

// Starts the child without copying the core's memory: it shares it, and this thread waits until
// the child runs the program or ends. 0 with the child's id, or the errno of the failed start.
int start_child(Prepared& p, const ChildStack& stack, pid_t& pid_out) {
  if (!stack.top()) return ENOMEM;
  p.program_text = p.program.c_str();
  p.argv_data = p.argv.data();
  p.envp_data = p.envp.data();
  p.cwd_text = p.cwd ? p.cwd->c_str() : nullptr;
  p.core = ::getpid();
  p.err = 0;
  // No handler of the core may run in the child before it has reset them: every signal is
  // blocked around the start (the library's own ones too, hence the raw call).
  unsigned long all[4], old[4] = {};
  std::fill(std::begin(all), std::end(all), ~0UL);
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, all, old, kKernelSigsetBytes);
  const pid_t pid = ::clone(child_main, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &p);
  const int clone_err = errno;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, old, nullptr, kKernelSigsetBytes);
  if (pid < 0) return clone_err;
  if (p.err != 0) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return p.err;
  }
  pid_out = pid;
  return 0;
}

// The parent-death signal is sent when the thread that started the child ends, not the process:
// a child started from a pool thread that later retires would be killed with it. So every child
// is started by this one thread, which lives as long as the process.
class Starter {
 public:
  static Starter& instance() {
    static Starter* starter = new Starter();  // never destroyed: its thread runs to the end
    return *starter;
  }

  // 0 with the child's id, or the errno of the failed start.
  int start(Prepared& p, pid_t& pid) {
    // A forked copy of the process has no starter thread; its one thread starts by itself.
    if (::getpid() != owner_ || !running_) {
      ChildStack stack;
      return start_child(p, stack, pid);
    }
    Job job{&p};
    std::unique_lock lock(mu_);
    queue_.push_back(&job);
    cv_.notify_all();
    cv_.wait(lock, [&] { return job.done; });
    pid = job.pid;
    return job.err;
  }

 private:
  struct Job {
    Prepared* prepared;
    pid_t pid = -1;
    int err = 0;
    bool done = false;
  };

  Starter() : owner_(::getpid()) {
    try {
      std::thread([this] { loop(); }).detach();
      running_ = true;
    } catch (...) {
      running_ = false;  // no thread to spare: each caller starts by itself
    }
  }

  void loop() {
    // Signals meant for the process never land on this thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pthread_setname_np(pthread_self(), "vt-starter");
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      Job* job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      job->err = start_child(*job->prepared, stack_, job->pid);
      lock.lock();
      job->done = true;
      cv_.notify_all();
    }
  }

  const pid_t owner_;
  bool running_ = false;
  ChildStack stack_;  // used by the starter thread alone, one start at a time
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job*> queue_;
};

// The pipes of a start and its /dev/null, closed on every path unless handed to the Child.
struct Pipes {
  int fds[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  int null_fds[2] = {-1, -1};  // for reading, for writing
  ~Pipes() {
    for (auto& p : fds) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    close_fd(null_fds[0]);
    close_fd(null_fds[1]);
  }
};

// The start time of a process in clock ticks since boot, or empty when it is not running.
std::string process_start_time(const std::string& pid) {
  const std::string stat = read_proc_file("/proc/" + pid + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  // After the name in parentheses: the state is field 3, the start time field 22.
  std::size_t pos = close + 2;
  for (int field = 3; field < 22; ++field) {
    pos = stat.find(' ', pos);
    if (pos == std::string::npos) return {};
    ++pos;
  }
  auto end = stat.find(' ', pos);
  return pos < stat.size() ? stat.substr(pos, end - pos) : std::string();
}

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

Child::Child(int pid, const ChildEnds& ends)
    : pid_(pid), in_fd_(ends.in_fd), out_fd_(ends.out_fd), err_fd_(ends.err_fd) {}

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

common::Result<Child> spawn_child(const Command& command, bool dies_with_core) {
  // An argument or environment value is a C string for the child: one holding a NUL would reach
  // it cut short, so a different value from the one checked and meant. Never started.
  for (const auto& a : command.args) {
    if (a.find('\0') != std::string::npos) {
      return common::Error{"参数中含有空字符 (NUL)，未启动子进程"};
    }
  }
  for (const auto& [k, v] : command.env) {
    if (k.find('\0') != std::string::npos || v.find('\0') != std::string::npos) {
      return common::Error{"环境变量中含有空字符 (NUL)，未启动子进程"};
    }
  }
  Prepared p;
  Pipes pipes;
  const Stdio modes[3] = {command.in, command.out, command.err};
  for (int fd = 0; fd < 3; ++fd) {
    if (modes[fd] == Stdio::kPipe) {
      if (!make_pipe(pipes.fds[fd])) return common::Error{sys_text(errno)};
      p.sources[fd] = pipes.fds[fd][fd == 0 ? 0 : 1];
    } else if (modes[fd] == Stdio::kNull) {
      int& null_fd = pipes.null_fds[fd == 0 ? 0 : 1];
      if (null_fd < 0) {
        null_fd = above_standard_streams(
            ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
        if (null_fd < 0) return common::Error{sys_text(errno)};
      }
      p.sources[fd] = null_fd;
    }
  }
  p.dies_with_core = dies_with_core;
  if (command.cwd) p.cwd = command.cwd->string();
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    p.max_fd = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 20));

  p.program = command.program.string();
  if (p.program.find('/') == std::string::npos) {
    auto found = resolve_on_path(p.program);
    if (!found) return found.failure();
    p.program = std::move(*found);
  } else if (command.program.is_relative()) {
    // Otherwise it would be looked up from the child's new directory.
    std::error_code ec;
    auto abs = std::filesystem::absolute(command.program, ec);
    if (!ec) p.program = abs.string();
  }

  p.env_text = build_env(command, dies_with_core);
  for (auto& e : p.env_text) p.envp.push_back(e.data());
  p.envp.push_back(nullptr);
  p.argv_text.push_back(command.program.string());
  for (const auto& a : command.args) p.argv_text.push_back(a);
  for (auto& a : p.argv_text) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);

  pid_t pid = -1;
  if (int e = Starter::instance().start(p, pid)) return common::Error{sys_text(e)};

  int in = std::exchange(pipes.fds[0][1], -1);
  int out = std::exchange(pipes.fds[1][0], -1);
  int err = std::exchange(pipes.fds[2][0], -1);
  for (int fd : {in, out, err})
    if (fd >= 0) set_nonblocking(fd);
  return Child(pid, {.in_fd = in, .out_fd = out, .err_fd = err});
}

}  // namespace

common::Result<Child> spawn_owned(const Command& command) { return spawn_child(command, true); }

common::Result<Child> spawn_detached(const Command& command) { return spawn_child(command, false); }

const std::string& run_marker() {
  static const std::string marker = [] {
    const std::string self = std::to_string(::getpid());
    return self + "." + process_start_time(self);
  }();
  return marker;
}

std::string read_proc_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[16 * 1024];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

bool process_gone(int pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

std::size_t end_leftovers_of_earlier_runs() {
  std::vector<int> killed;
  const std::string self = std::to_string(::getpid());
  const std::string prefix = std::string(kRunMarkerName) + "=";
  const uid_t uid = ::getuid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  std::string env;
  while (dirent* e = ::readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
      continue;
    // Only this user's processes can be ours (and only theirs are readable).
    struct stat st {};
    if (::stat(("/proc/" + pid).c_str(), &st) != 0 || st.st_uid != uid) continue;
    env = read_proc_file("/proc/" + pid + "/environ");
    std::string marker;
    for (std::size_t pos = 0; pos < env.size();) {
      std::size_t end = env.find('\0', pos);
      if (end == std::string::npos) end = env.size();
      if (env.compare(pos, prefix.size(), prefix) == 0) {
        marker = env.substr(pos + prefix.size(), end - pos - prefix.size());
        break;
      }
      pos = end + 1;
    }
    const auto dot = marker.find('.');
    if (dot == std::string::npos) continue;
    const std::string core = marker.substr(0, dot), started = marker.substr(dot + 1);
    if (core.empty() || core.size() > 9 ||
        core.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // The core that started it still runs (same id, same start time): not a leftover.
    if (!started.empty() && process_start_time(core) == started) continue;
    if (::kill(std::stoi(pid), SIGKILL) == 0) killed.push_back(std::stoi(pid));
  }
  ::closedir(proc);
  // Ended means gone: a process freeing much memory takes a moment to go after the signal.
  const auto until = std::chrono::steady_clock::now() + kLeftoverGoneWait;
  for (int pid : killed) {
    while (!process_gone(pid) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return killed.size();
}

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
        if (w > 0)
          written += static_cast<std::size_t>(w);
        else if (w < 0 && errno != EAGAIN && errno != EINTR)
          child.close_stdin();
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
      if (r > 0)
        err_tail.append(chunk, static_cast<std::size_t>(r));
      else if (r == 0 || (errno != EAGAIN && errno != EINTR))
        child.close_stderr();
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
  if (!ex) return ex.failure();
  auto status = child.wait();
  if (!status) return status.failure();
  return Output{*status, std::move(ex->out), std::move(ex->err), ex->err_truncated};
}

common::Result<Output> finish_within(Child& child, std::string_view input,
                                     std::chrono::steady_clock::duration bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  Feed feed;
  feed.input = input;
  feed.stop = [deadline] { return std::chrono::steady_clock::now() >= deadline; };
  auto ex = exchange(child, feed);
  if (!ex) return ex.failure();
  if (ex->stopped) child.kill_group();
  auto status = child.wait();
  if (!status) return status.failure();
  return Output{*status, std::move(ex->out), std::move(ex->err), ex->err_truncated, ex->stopped};
}

common::Result<Output> run(const Command& command, std::string_view input) {
  auto child = spawn_owned(command);
  if (!child) return child.failure();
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
      if (r > 0)
        tail.append(chunk, static_cast<std::size_t>(r));
      else if (r == 0 || (errno != EAGAIN && errno != EINTR))
        break;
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

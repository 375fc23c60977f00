// Child processes: the one place that spawns, feeds, reads and reaps them.
//
// Every child runs from an argument vector (never through a shell) as the leader of a process
// group of its own, so that killing the group also ends whatever helpers it started. No
// descriptor of the core other than its three standard streams reaches a child. A child is
// always reaped: by `Child::wait`, or in the background when its handle is dropped unreaped.
// A start costs the same however large the core is: the child gets no copy of the core's memory
// (it runs in it, with the starting thread waiting, until the program replaces it).
//
// No child outlives the core: each one is started with the parent-death signal SIGKILL, so that
// it ends with the core however the core ends (kill -9 included), and carries the core's run
// marker in its environment, by which a later start-up finds anything an earlier core left
// behind. Only a program started for the user to keep (`spawn_detached`, e.g. the viewer an
// opened file launches) is started without either.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace proc_util {

enum class Stdio { kInherit, kNull, kPipe };

// What to run. `program` is a path, or a bare name looked up on the search path.
struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  // Set on top of the inherited environment; a later entry of the same name wins.
  std::vector<std::pair<std::string, std::string>> env;
  Stdio in = Stdio::kInherit;
  Stdio out = Stdio::kInherit;
  Stdio err = Stdio::kInherit;

  Command& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
  Command& set_env(std::string name, std::string value) {
    env.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

struct ExitStatus {
  int code = -1;   // the exit code; -1 when the child was ended by a signal
  int signal = 0;  // the ending signal, 0 when the child exited
  bool success() const { return signal == 0 && code == 0; }
};

// The core's ends of a child's standard input, output and error pipes (-1: none).
struct ChildEnds {
  int in_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
};

// A started child and the core's ends of its pipes. Move-only.
class Child {
 public:
  Child(int pid, const ChildEnds& ends);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Closes the pipe ends; an unreaped child is reaped in the background, not killed.
  ~Child();

  int pid() const { return pid_; }
  int stdin_fd() const { return in_fd_; }
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }
  void close_stdin();
  void close_stdout();
  void close_stderr();
  // Hands the standard-error pipe end over to the caller, who closes it (-1 when none).
  int release_stderr() { return std::exchange(err_fd_, -1); }

  // SIGKILL to the child's whole process group; nothing once the child has been reaped.
  void kill_group();
  // Blocks until the child exits and reaps it. The error is the system's text.
  common::Result<ExitStatus> wait();
  // Reaps the child if it has exited, without blocking: its status, or no value while it runs.
  common::Result<std::optional<ExitStatus>> try_wait();
  bool reaped() const { return reaped_; }

 private:
  void release();

  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
  std::optional<ExitStatus> status_;
};

// Starts the command as a child that ends with the core (see above). The error is the system's
// text (for example a missing program).
common::Result<Child> spawn_owned(const Command& command);

// Starts the command as a program that outlives the core: no parent-death signal, no run marker.
// Only for what the user keeps (a viewer) or what must finish after the core has ended (the
// update's swap script). The error is as for `spawn_owned`.
common::Result<Child> spawn_detached(const Command& command);

// How `exchange` feeds and reads a child.
struct Feed {
  // Written to a piped standard input, which is then closed. A write error (the child closed
  // its input) ends the writing silently.
  std::string_view input;
  // Standard output line by line (the line feed and a carriage return before it removed; a
  // last line without line feed is given too); answering false stops reading standard output.
  // When unset, standard output is collected whole.
  std::function<bool(std::string_view line)> on_line;
  // Asked before each read and at least every 100 ms; true ends the exchange at once.
  std::function<bool()> stop;
  // How much of standard error is kept: its tail, starting at a whole line where possible.
  std::size_t stderr_keep = 64 * 1024;
};

struct Exchange {
  std::string out;  // standard output, when collected whole
  std::string err;  // standard error (its tail)
  bool err_truncated = false;
  bool stopped = false;  // ended by `Feed::stop`
};

// Writes the input while reading both outputs, all at once, so that neither side can stall
// the other on a full pipe. Runs until both outputs reach their end (or `stop`); every pipe
// end of the child is closed when it returns. The error is the system's text.
common::Result<Exchange> exchange(Child& child, const Feed& feed);

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
  bool err_truncated = false;
  bool timed_out = false;  // ended (its whole group killed) when its time bound passed
};

// `exchange` with `input`, output collected whole, then `wait`.
common::Result<Output> finish(Child& child, std::string_view input = {});
// The same within a time bound: a child still running when `bound` has passed is killed with its
// whole group and reaped, and the output says it timed out.
common::Result<Output> finish_within(Child& child, std::string_view input,
                                     std::chrono::steady_clock::duration bound);

// `spawn_owned` and `finish`, for callers that need not tell the two failures apart.
common::Result<Output> run(const Command& command, std::string_view input = {});

// The environment variable of the run marker, and this core's value of it
// ("<process id>.<start time in clock ticks since boot>").
inline constexpr const char* kRunMarkerName = "VANTREL_CORE_RUN";
const std::string& run_marker();

// Ends (SIGKILL) every process of this user that carries the run marker of a core no longer
// running: children of an earlier core that ended without taking them along. Answers how many
// were ended, once they are gone (or after a few seconds at the most). Meant for start-up,
// before this core answers its first command or starts children of its own.
std::size_t end_leftovers_of_earlier_runs();

// The contents of a file under /proc, or what could be read of it: a process that ends while
// its files are read leaves them unreadable (ESRCH), which is an answer here, not a failure.
std::string read_proc_file(const std::string& path);

// Whether a process is gone: no such process, or a zombie waiting for its parent to reap it.
bool process_gone(int pid);

// Reads a pipe end until its writer closes it, on a thread of its own, keeping only the last
// `keep` bytes, so that a long-running child can never stall on a full pipe. Takes ownership
// of the descriptor.
class PipeDrain {
 public:
  PipeDrain(int fd, std::size_t keep = 64 * 1024);
  PipeDrain(const PipeDrain&) = delete;
  PipeDrain& operator=(const PipeDrain&) = delete;
  // Waits for the writer's end (the child's exit closes it).
  ~PipeDrain();
  // Waits for the end and answers the tail kept.
  std::string finish();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace proc_util

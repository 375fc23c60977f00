// A warm interpreter for the commands of one import job: the sidecar's `core.fork_server`,
// started once per job, runs every engine, ingest and extract command in a worker forked from
// itself instead of starting a new interpreter, which costs far more than the work of a small
// file. The worker runs the next command too, unless the last one left something of its own in
// the process (a thread, a child, a descriptor, a handler, …) or was killed. A command keeps
// everything a started one has: a process group it leads (which a cancel kills), ending with the
// core, its arguments, working directory, environment, standard streams and exit status.
//
// When the server cannot be had (a runtime without it, an interpreter that fails) or breaks, the
// caller starts the command directly; nothing else changes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"
#include "proc_util/process.h"

namespace importing {

class WarmPython {
 public:
  // The server for `python` with the runtime at `vault_root`; none when the runtime has no
  // core/fork_server.py or the server does not come up.
  static std::shared_ptr<WarmPython> start(const std::filesystem::path& python,
                                           const std::filesystem::path& vault_root);
  // One server with `lanes` connections, each running one command at a time, for commands run
  // side by side: the interpreter starts once for all of them. Empty when it cannot be had.
  static std::vector<std::shared_ptr<WarmPython>> start_lanes(
      const std::filesystem::path& python, const std::filesystem::path& vault_root,
      std::size_t lanes);
  // Starts a server with `lanes` connections for the next job to take (start_lanes asking as
  // many or fewer, for the same interpreter and runtime, in the same environment), so that the
  // job does not wait for the interpreter to start and import the sidecar. One is kept at most,
  // replaced by a later one that differs; it ends with the core.
  static void prepare(const std::filesystem::path& python, const std::filesystem::path& vault_root,
                      std::size_t lanes);
  // Ends the server prepare() started, if no job has taken it.
  static void drop_prepared();
  ~WarmPython();
  WarmPython(const WarmPython&) = delete;
  WarmPython& operator=(const WarmPython&) = delete;

  // Whether the server still serves (a broken one starts nothing more).
  bool usable() const { return fd_ >= 0; }

  // Starts a command made by proc_util::python_command for this interpreter. The child handle
  // holds the core's pipe ends and no process id (the server is the parent, so the handle never
  // waits); `pid` is the child's id. One child at a time: wait() for it before the next spawn.
  common::Result<proc_util::Child> spawn(const proc_util::Command& command, int& pid);
  // Whether the running child has ended, without blocking.
  bool ended();
  // Blocks until the running child has ended and answers its status. `on_tick` is called
  // about every 20 ms while waiting (the caller kills the child from there on a cancel).
  common::Result<proc_util::ExitStatus> wait(const std::function<void()>& on_tick = {});

 private:
  struct Server;
  struct Started;
  static std::unique_ptr<Started> spawn_server(const std::filesystem::path& python,
                                               const std::filesystem::path& vault_root,
                                               std::size_t lanes);
  static std::vector<std::shared_ptr<WarmPython>> connect(std::unique_ptr<Started> started,
                                                          std::size_t wanted);
  static std::unique_ptr<Started>& next_server();
  // Whether `started` is the server a job of these would start itself.
  static bool serves(const Started* started, const std::filesystem::path& python,
                     const std::filesystem::path& vault_root, std::size_t lanes);
  WarmPython() = default;
  bool read_exit(int timeout_ms);
  void broken();

  // The server process, shared by its lanes; it ends once every lane has let go of it.
  std::shared_ptr<Server> server_;
  bool only_lane_ = true;
  int fd_ = -1;
  int running_ = 0;
  std::optional<proc_util::ExitStatus> status_;
};

}  // namespace importing

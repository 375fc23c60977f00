// For a test that starts the sidecar (`python3 -m core.cli …`) hundreds of times: while the object
// lives, `python3` on the search path is warm_python_shim, whose calls a warm interpreter serves
// (tests/support/warm_python.py), each in a fresh fork of a process that already imported the
// sidecar, run in the vault exactly as a started interpreter runs it. The core's side is
// unchanged: it starts a child, writes its input, reads its outputs, waits for its status.
// Anything else (a script, another folder, another interpreter option) starts the real
// interpreter.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "proc_util/process.h"
#include "scoped_env.h"
#include "test_python.h"

namespace test_support {

class WarmPython {
 public:
  // `vault` holds the sidecar (vault/core); `scratch` is a folder for the socket and the shim.
  WarmPython(const std::filesystem::path& vault, const std::filesystem::path& scratch) {
    namespace fs = std::filesystem;
    const std::string real = test_python();
    const fs::path bin = scratch / "bin";
    fs::create_directories(bin);
    fs::create_symlink(fs::path(VT_BINARY_DIR) / "warm_python_shim", bin / "python3");
    const fs::path socket = scratch / "warm.sock";
    proc_util::Command c;
    c.program = real;
    c.args = {(fs::path(VT_SOURCE_DIR) / "tests" / "support" / "warm_python.py").string(),
              socket.string()};
    c.cwd = vault;
    // What every sidecar child gets (proc_util::python_command): the interpreter is set up so.
    c.set_env("PYTHONUTF8", "1").set_env("PYTHONIOENCODING", "utf-8");
    c.in = proc_util::Stdio::kNull;
    c.out = proc_util::Stdio::kPipe;
    auto started = proc_util::spawn_owned(c);
    if (!started) {
      ADD_FAILURE() << "warm interpreter: " << started.error();
      return;
    }
    server_.emplace(std::move(*started));
    // Its first line, within a minute (the pipe end may be non-blocking).
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (line.size() < 16 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{server_->stdout_fd(), POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      char ch;
      const ssize_t r = ::read(server_->stdout_fd(), &ch, 1);
      if (r == 0 || (r == 1 && ch == '\n')) break;
      if (r == 1) line += ch;
    }
    if (line != "ready") {
      ADD_FAILURE() << "warm interpreter did not start: " << line;
      return;
    }
    const char* path = ::getenv("PATH");
    env_.set("PATH", bin.string() + ":" + (path ? path : ""))
        .set("VT_WARM_PYTHON_SOCKET", socket.string())
        .set("VT_WARM_PYTHON_REAL", real);
  }
  WarmPython(const WarmPython&) = delete;
  WarmPython& operator=(const WarmPython&) = delete;
  ~WarmPython() {
    if (server_) {
      server_->kill_group();
      (void)server_->wait();
    }
  }

 private:
  std::optional<proc_util::Child> server_;
  ScopedEnv env_;
};

}  // namespace test_support

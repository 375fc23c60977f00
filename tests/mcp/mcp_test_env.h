// A temporary home folder and vault for the MCP tests: HOME points into the test's own folder,
// the XDG folders are unset, systemctl is a stub that logs its calls, and the vault carries
// the real sidecar runtime so the real server can be started.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/scoped_env.h"
#include "../support/test_python.h"
#include "state/app_state.h"
#include "state/settings.h"

namespace mcp_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

using ::ScopedEnv;

// The stub records each call as one line of its arguments; STUB_USER_MANAGER=0 makes
// "show-environment" fail (no user service manager).
inline constexpr const char* kSystemctlStub = R"(#!/bin/sh
echo "$*" >> "$STUB_SYSTEMCTL_LOG"
if [ "$2" = "show-environment" ] && [ "$STUB_USER_MANAGER" = "0" ]; then exit 1; fi
exit 0
)";

class Env {
 public:
  explicit Env(bool with_runtime = true) {
    std::string tmpl = (fs::temp_directory_path() / "vt-mcp-XXXXXX").string();
    root_ = fs::canonical(::mkdtemp(tmpl.data()));
    home_ = root_ / "home";
    vault_ = root_ / "vault";
    fs::create_directories(home_);
    fs::create_directories(vault_ / "out" / "vault");
    if (with_runtime) {
      fs::create_directories(vault_ / "core");
      for (auto& e : fs::directory_iterator(fs::path(VT_SOURCE_DIR) / "runtime" / "core"))
        if (e.is_regular_file()) fs::copy_file(e.path(), vault_ / "core" / e.path().filename());
    }
    stub_ = root_ / "systemctl";
    write_file(stub_, kSystemctlStub);
    fs::permissions(stub_, fs::perms::owner_all);
    env_.set("HOME", home_.string())
        .set("USERPROFILE", std::nullopt)
        .set("XDG_CONFIG_HOME", std::nullopt)
        .set("XDG_DATA_HOME", (root_ / "xdg-data").string())
        .set("XDG_DATA_DIRS", (root_ / "xdg-data-dirs").string())
        .set("VANTREL_SYSTEMCTL", stub_.string())
        .set("STUB_SYSTEMCTL_LOG", (root_ / "systemctl.log").string())
        .set("STUB_USER_MANAGER", "0")
        // The real interpreter first on the search path (not a version manager's shim).
        .set("PATH", test_support::python_dir() + ":" + (getenv("PATH") ? getenv("PATH") : ""));
    state_ = std::make_unique<state::AppState>(vault_, vault_ / "out" / "vault" / "vantrel.db",
                                               "python3", state::VlmSettings::defaults());
  }
  ~Env() {
    state_.reset();  // ends an in-app server before its folder goes
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  const fs::path& home() const { return home_; }
  const fs::path& vault() const { return vault_; }
  state::AppState& state() { return *state_; }
  ScopedEnv& env() { return env_; }
  std::vector<std::string> systemctl_calls() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(root_ / "systemctl.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  fs::path root_, home_, vault_, stub_;
  ScopedEnv env_;
  std::unique_ptr<state::AppState> state_;
};

// A starting port for a test's server: below the kernel's ephemeral range (32768 and up), where
// an outgoing connection of a parallel test could take it between the pick and the bind; apart
// by process and by `salt` for tests that run side by side.
inline std::uint16_t test_port_base(int salt = 0) {
  return static_cast<std::uint16_t>(20000 + (::getpid() + salt) % 12000);
}

// Waits for a condition instead of sleeping a fixed time.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return f();
}

}  // namespace mcp_test

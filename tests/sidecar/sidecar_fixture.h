// A vault root holding a stand-in sidecar (fixtures/core_cli.py as core.cli), for one test.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "proc_util/process.h"
#include "state/app_state.h"
#include "../support/temp_dir.h"

// The real interpreter behind any launcher script on the search path.
inline const std::string& real_python() {
  static const std::string exe = [] {
    proc_util::Command c;
    c.program = "python3";
    c.args = {"-c", "import sys; sys.stdout.write(sys.executable)"};
    c.out = proc_util::Stdio::kPipe;
    auto r = proc_util::run(c);
    return r && r->status.success() ? r->out : std::string("python3");
  }();
  return exe;
}

struct SidecarVault {
  TempDir dir;
  std::filesystem::path vault;
  std::filesystem::path db;

  SidecarVault() : vault(dir.path() / "vault"), db(dir.path() / "vault/out/vault/vantrel.db") {
    std::filesystem::create_directories(vault / "core");
    std::filesystem::copy_file(std::filesystem::path(VT_SOURCE_DIR) / "tests/sidecar/fixtures/core_cli.py",
                               vault / "core/cli.py");
    dir.write("vault/core/__init__.py", "");
  }

  std::unique_ptr<state::AppState> app(std::filesystem::path python = real_python()) const {
    return std::make_unique<state::AppState>(vault, db, std::move(python), state::VlmSettings{});
  }
};

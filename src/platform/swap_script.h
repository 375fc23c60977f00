// The script that swaps the installed application for a new one after the running process
// has ended, and its detached launch.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace platform {

struct SwapPaths {
  int old_pid = 0;
  std::filesystem::path unpack_dir;  // PM_MNT_DIR: the unpacked package, removed at the end
  std::filesystem::path package;     // PM_DMG_PATH: the downloaded package, removed at the end
  std::filesystem::path source_app;  // PM_SRC_APP: the new application folder
  std::filesystem::path target_app;  // PM_DST_APP: the installed application folder
};

// The fixed text of "apply_ota.sh".
const std::string& swap_script_text();

// Starts "/bin/sh <script>" with the five PM_* variables, its streams on /dev/null, in a
// session of its own so it outlives this process; not waited for. The error is the system's.
common::Status launch_swap_script(const std::filesystem::path& script, const SwapPaths& paths);

}  // namespace platform

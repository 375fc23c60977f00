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
  std::string new_version;           // PM_NEW_VERSION: the version being installed
  // PM_OUTCOME_FILE: where the script notes a swap that failed ("<version>\t<step>"), for the
  // version that stays to report at its next start.
  std::filesystem::path outcome_file;
  // PM_LOCK_FILE: the update's lock, which the script holds from the moment the application lets
  // it go until its last step, so that no start-up sweep removes what the swap still needs.
  std::filesystem::path lock_file;
};

// The fixed text of "apply_ota.sh".
const std::string& swap_script_text();

// Starts "/bin/sh <script>" with the PM_* variables, its streams on /dev/null, detached: in a
// session of its own and without the parent-death signal, so that it outlives this process,
// whose exit it waits for. Not waited for. The error is the system's.
common::Status launch_swap_script(const std::filesystem::path& script, const SwapPaths& paths);

}  // namespace platform

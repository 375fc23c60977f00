// The process description every sidecar child starts from.
#pragma once

#include <filesystem>

#include "proc_util/process.h"

namespace proc_util {

// The interpreter with the inherited environment plus PYTHONUTF8=1, PYTHONIOENCODING=utf-8
// and PM_EDITION (the edition key). No arguments, working directory or streams: callers add
// those.
Command python_command(std::filesystem::path interpreter);

}  // namespace proc_util

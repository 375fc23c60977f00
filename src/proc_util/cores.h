// How many cores this process may run on.
#pragma once

#include <cstddef>

namespace proc_util {

// The cores of the process's CPU affinity (what `taskset`, a container or a service manager
// allows), at least 1; the machine's count only where the affinity cannot be read. Asked anew
// each time (one system call): the affinity may change while the process runs.
std::size_t usable_cores();

}  // namespace proc_util

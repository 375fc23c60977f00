// How many processors this process may run on: the processors of its CPU affinity mask
// (sched_getaffinity), which taskset, cgroups and containers narrow, not the machine's count.
#pragma once

#include <cstddef>

namespace platform {

// At least 1; read again at each call (the mask can change while the process runs).
std::size_t usable_cpu_count();

}  // namespace platform

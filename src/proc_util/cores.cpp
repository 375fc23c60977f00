/*
 * Counts the CPUs in the calling thread's affinity mask, else takes the hardware count, raised to
 * 1 when that is unknown (0).
 */
#include "proc_util/cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace proc_util {

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return static_cast<std::size_t>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace proc_util

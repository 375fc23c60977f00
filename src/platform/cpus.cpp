/*
 * Counts the processors of the affinity mask; if that call fails, hardware_concurrency answers,
 * and its 0 for unknown becomes 1.
 */
#include "platform/cpus.h"

#include <sched.h>

#include <thread>

namespace platform {

std::size_t usable_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

}  // namespace platform

// Reading what a test's child process says: waits until a word appears on its standard output.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "proc_util/process.h"

namespace test_support {

// Reads the child's standard output until `word` has arrived; false when the child ends or
// `limit` passes first.
inline bool wait_for_word(proc_util::Child& child, const std::string& word,
                          std::chrono::seconds limit = std::chrono::seconds(30)) {
  std::string seen;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (seen.find(word) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{child.stdout_fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(child.stdout_fd(), buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return seen.find(word) != std::string::npos;
}

}  // namespace test_support

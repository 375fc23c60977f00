// The first line a test server prints on its standard output (its port, as JSON), read byte by
// byte since the pipe may be non-blocking; an empty or partial line when the child ends or stays
// silent for `timeout_ms`.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testing_support {

inline std::string read_first_line(int fd, int timeout_ms) {
  std::string line;
  for (;;) {
    char ch;
    ssize_t n = ::read(fd, &ch, 1);
    if (n == 1) {
      if (ch == '\n') break;
      line += ch;
      continue;
    }
    if (n == 0) break;
    if (errno != EAGAIN && errno != EINTR) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) break;
  }
  return line;
}

}  // namespace testing_support

// File descriptors and the few reads the mirror does through them.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace mirror {

// A descriptor closed when it goes out of scope. Move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now and answers the close's errno (0 when it succeeded): a failed close of a file
  // that was written can mean lost data.
  int close_checked();

 private:
  int fd_ = -1;
};

// The whole content of a descriptor; false on a read error.
bool read_all(int fd, std::string& out);

// Lower-case hexadecimal SHA-256 of a regular file's content, read in 64 KiB pieces from the
// descriptor's current position; nothing when it is not a regular file or a read fails.
std::optional<std::string> sha256_fd(int fd);

// The system's text for an errno value.
std::string errno_text(int e);

}  // namespace mirror

/*
 * Turns flock on an opened file into a movable owner whose descriptor is the lock: closing it lets
 * go. Removal takes the same lock first.
 */
#include "files/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace files {

namespace fs = std::filesystem;

common::Result<std::optional<FileLock>> FileLock::try_exclusive(const fs::path& path, bool create) {
  if (create) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
  }
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    // An empty optional means no lock was obtained without a fault: the file is missing here, or
    // held by another below.
    if (!create && errno == ENOENT) return std::optional<FileLock>();
    return common::Error{std::strerror(errno)};
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<FileLock>();
    return common::Error{std::strerror(err)};
  }
  return std::optional<FileLock>(FileLock(fd));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last open releases the lock
}

bool remove_if_unlocked(const fs::path& path) {
  auto lock = FileLock::try_exclusive(path, /*create=*/false);
  if (!lock || !*lock) return false;
  // The lock object lives until the function returns, so the unlink happens while it is still
  // held.
  return ::unlink(path.c_str()) == 0;
}

}  // namespace files

// An advisory lock on a file (flock), held by one open of the file until it is released. It
// holds between processes (two cores on one vault) and between two opens in one process alike,
// and the system releases it when its holder dies: a killed core never leaves a lock behind,
// so a file whose lock nobody holds belongs to no live process.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.h"

namespace files {

class FileLock {
 public:
  // Opens the file (creating it, and its folder, when `create`) close-on-exec, so children
  // never inherit the lock, and takes the exclusive lock without waiting: the lock, or none
  // when another holds it. An error when the file cannot be opened (none when it is missing and
  // not to be created).
  static common::Result<std::optional<FileLock>> try_exclusive(const std::filesystem::path& path,
                                                               bool create = true);

  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // The open file, for writing under the lock.
  int fd() const { return fd_; }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Removes the file when no one holds its lock (taken for the removal, so no one can take the
// file up between the test and the removal); true when it was removed.
bool remove_if_unlocked(const std::filesystem::path& path);

}  // namespace files

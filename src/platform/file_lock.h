// Locks between the processes that share a vault (the window and a browser tab each run a core):
// a lock file held while an object lives, and the owner mark by which a process shows that what it
// names (temporaries, a registration) is still in use. Both are advisory locks (flock), which the
// system drops when the holder dies, however it dies; a lock taken twice in one process conflicts
// as between two processes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// How lock_file takes its lock (see there).
struct LockRequest {
  bool wait = true;
  bool make_folder = false;
  // Made when missing; without it a missing file is not locked (and not busy).
  bool create = true;
};

// An exclusive lock on an open file, released when the object is destroyed. Move-only.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return fd_ >= 0; }
  void release();
  // The open file (read and write), for reading and writing it under the lock.
  int fd() const { return fd_; }

 private:
  friend std::optional<FileLock> lock_file(const std::filesystem::path&, LockRequest, bool*);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Locks the file at `path`, created owner-only when missing (and its folder too, with
// `make_folder`) unless `create` is false; the file is opened close-on-exec, so no child inherits
// the lock. A lock file is never removed, so whoever opens it locks the same file. With
// `wait` false it does not wait: nothing is answered and `busy` (when given) is set when another
// holder has it. Nothing either when the file cannot be opened or locked at all (a read-only
// vault, a missing folder, a file system without locks).
std::optional<FileLock> lock_file(const std::filesystem::path& path, LockRequest how = {},
                                  bool* busy = nullptr);

// A file that is locked for as long as its maker lives. It is made already locked (made, locked,
// then checked to be still in place, so no one can take it for a dead one's in between) and removed
// when the object is destroyed; one left by a process that died is found unlocked.
class OwnerMark {
 public:
  OwnerMark(OwnerMark&& other) noexcept;
  OwnerMark& operator=(OwnerMark&& other) noexcept;
  OwnerMark(const OwnerMark&) = delete;
  OwnerMark& operator=(const OwnerMark&) = delete;
  ~OwnerMark();

  // Makes the mark `name` (which must not exist) in the folder `dir_fd`, owner-only. Nothing when
  // it cannot be made.
  static std::optional<OwnerMark> create_at(int dir_fd, const std::string& name);
  static std::optional<OwnerMark> create(const std::filesystem::path& path);

  // The mark's own descriptor (read and write), e.g. to write what it stands for.
  int fd() const { return fd_; }

 private:
  OwnerMark(int dir_fd, int fd, std::string name)
      : dir_fd_(dir_fd), fd_(fd), name_(std::move(name)) {}
  void drop();
  int dir_fd_ = -1;  // a descriptor of its own on the folder
  int fd_ = -1;
  std::string name_;
};

enum class MarkState {
  kMissing,  // nothing of that name
  kAlive,    // its maker (or another holder) holds the lock
  kGone,     // it is there and nobody holds it: its maker died
  kUnknown,  // it cannot be told: not readable, not a file, or locks do not work there
};
MarkState probe_mark_at(int dir_fd, const std::string& name);
MarkState probe_mark(const std::filesystem::path& path);

// Removes a mark whose maker is gone, holding its lock while it does (so nobody takes it up in
// between); true when it was removed.
bool remove_mark_if_gone_at(int dir_fd, const std::string& name);
bool remove_mark_if_gone(const std::filesystem::path& path);

// A file name that stands for `text` (a project's or a job's id), the same in every build: the
// text itself when it is 1 to 80 letters, digits, "_" and "-", else "id-" and a fixed hash of it.
std::string name_for(const std::string& text);

}  // namespace platform

/*
 * Builds lock files and owner marks on flock. FileLock owns one locked descriptor; OwnerMark owns
 * a locked file and a descriptor of its folder, and removes the file when dropped. A mark's name
 * can be unlinked and taken again by another process, so making, dropping and sweeping each
 * compare the open file with what the name points to now. Probing and sweeping try the lock
 * without waiting: getting it shows that nobody holds the mark.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace platform {

namespace fs = std::filesystem;

namespace {

// A signal can interrupt the wait, so the call is repeated; errno is left for the caller, who
// tells a busy lock from other failures by it.
int flock_retrying(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Inode numbers repeat across file systems, so the device must match too.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The parent of a bare name such as "mark" is empty and stands for the current folder.
int open_dir(const fs::path& dir) {
  return ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  // Without this test a self-move would release the lock it is meant to keep.
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the lock
  fd_ = -1;
}

std::optional<FileLock> lock_file(const fs::path& path, LockRequest how, bool* busy) {
  if (busy != nullptr) *busy = false;
  std::error_code ec;
  // The error is ignored here: if the folder is still missing, the open below fails.
  if (how.make_folder && path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (how.create ? O_CREAT : 0), 0600);
  if (fd < 0) return std::nullopt;
  if (flock_retrying(fd, LOCK_EX | (how.wait ? 0 : LOCK_NB)) != 0) {
    // Read before close can change errno. Failures other than a held lock leave busy false.
    if (busy != nullptr) *busy = errno == EWOULDBLOCK;
    ::close(fd);
    return std::nullopt;
  }
  return FileLock(fd);
}

OwnerMark::OwnerMark(OwnerMark&& other) noexcept
    : dir_fd_(std::exchange(other.dir_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)) {}

OwnerMark& OwnerMark::operator=(OwnerMark&& other) noexcept {
  if (this != &other) {
    // The mark held so far is removed from its folder before the other's descriptors are taken
    // over.
    drop();
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

OwnerMark::~OwnerMark() { drop(); }

void OwnerMark::drop() {
  if (fd_ >= 0 && dir_fd_ >= 0) {
    // Only while the name is still this mark: never another's that took the name since.
    struct stat mine {
    }, named{};
    if (::fstat(fd_, &mine) == 0 &&
        ::fstatat(dir_fd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(mine, named)) {
      (void)::unlinkat(dir_fd_, name_.c_str(), 0);
    }
  }
  // Closed after the unlink, so the file stays locked while its name exists and no sweeper takes
  // it for a dead maker's.
  if (fd_ >= 0) ::close(fd_);
  if (dir_fd_ >= 0) ::close(dir_fd_);
  fd_ = -1;
  dir_fd_ = -1;
}

std::optional<OwnerMark> OwnerMark::create_at(int dir_fd, const std::string& name) {
  // A duplicate, so the caller may close dir_fd while drop() still needs the folder.
  const int own_dir = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (own_dir < 0) return std::nullopt;
  // A sweeper may find the new file before it is locked, take it for a dead one's and remove it:
  // the check after the lock sees that, and the mark is made again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // O_EXCL refuses an existing name, so two makers cannot end up with the same file.
    const int fd =
        ::openat(own_dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // a sweeper's removal still under way, or a real clash
      break;
    }
    // Where locks do not work the mark still stands; others then cannot tell (kUnknown).
    (void)flock_retrying(fd, LOCK_EX);
    struct stat mine {
    }, named{};
    if (::fstat(fd, &mine) == 0 &&
        ::fstatat(own_dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(mine, named)) {
      return OwnerMark(own_dir, fd, name);
    }
    ::close(fd);
  }
  ::close(own_dir);
  return std::nullopt;
}

std::optional<OwnerMark> OwnerMark::create(const fs::path& path) {
  const int dir = open_dir(path.parent_path());
  if (dir < 0) return std::nullopt;
  auto mark = create_at(dir, path.filename().string());
  ::close(dir);
  return mark;
}

MarkState probe_mark_at(int dir_fd, const std::string& name) {
  // O_NONBLOCK keeps the open from hanging on a FIFO; the S_ISREG test below then leaves it
  // kUnknown.
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? MarkState::kMissing : MarkState::kUnknown;
  struct stat st {};
  MarkState out = MarkState::kUnknown;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // The probe holds the lock for a moment itself, so a second probe running at that time answers
    // kAlive.
    if (flock_retrying(fd, LOCK_EX | LOCK_NB) == 0) {
      out = MarkState::kGone;
    } else if (errno == EWOULDBLOCK) {
      out = MarkState::kAlive;
    }
  }
  ::close(fd);  // also drops the lock this probe took
  return out;
}

MarkState probe_mark(const fs::path& path) {
  const int dir = open_dir(path.parent_path());
  // A missing folder means a missing mark; other failures tell nothing.
  if (dir < 0) return errno == ENOENT ? MarkState::kMissing : MarkState::kUnknown;
  const MarkState out = probe_mark_at(dir, path.filename().string());
  ::close(dir);
  return out;
}

bool remove_mark_if_gone_at(int dir_fd, const std::string& name) {
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  bool removed = false;
  struct stat held {
  }, named{};
  // The lock comes before the name check: a new mark that took the name in the meantime is a
  // different inode and is left alone.
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
      flock_retrying(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named)) {
    // A maker caught between its open and its flock gets the lock after this close, finds the name
    // gone and tries again in create_at.
    removed = ::unlinkat(dir_fd, name.c_str(), 0) == 0;
  }
  ::close(fd);
  return removed;
}

bool remove_mark_if_gone(const fs::path& path) {
  const int dir = open_dir(path.parent_path());
  if (dir < 0) return false;
  const bool removed = remove_mark_if_gone_at(dir, path.filename().string());
  ::close(dir);
  return removed;
}

std::string name_for(const std::string& text) {
  // Empty text and text over 80 bytes are hashed, as is "a/b", whose slash would make it a path.
  bool plain = !text.empty() && text.size() <= 80;
  for (char c : text) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-');
  }
  if (plain) return text;
  // FNV-1a: a fixed function, so that every build of every core names the text alike.
  std::uint64_t h = 1469598103934665603ull;
  // Unsigned, because a signed char above 127 would be sign-extended and change the hash between
  // platforms.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "id-";
  // Highest four bits first with leading zeros kept: 16 digits, so a hashed name has 19
  // characters.
  for (int i = 15; i >= 0; --i) out.push_back(kHex[(h >> (i * 4)) & 0xf]);
  return out;
}

}  // namespace platform

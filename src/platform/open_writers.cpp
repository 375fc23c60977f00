#include "platform/open_writers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace platform {

namespace {

using FileId = std::pair<dev_t, ino_t>;

bool is_number(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The "flags:" line of /proc/<pid>/fdinfo/<fd> (octal open flags).
bool fd_opened_for_writing(const std::string& fdinfo) {
  std::ifstream in(fdinfo);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("flags:", 0) != 0) continue;
    const long flags = std::strtol(line.c_str() + 6, nullptr, 8);
    return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
  }
  return false;
}

// Every file some visible process holds open for writing.
std::set<FileId> scan_writers() {
  std::set<FileId> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* p = ::readdir(proc)) {
    if (!is_number(p->d_name)) continue;
    const std::string base = std::string("/proc/") + p->d_name;
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (fds == nullptr) continue;
    while (dirent* f = ::readdir(fds)) {
      if (!is_number(f->d_name)) continue;
      struct stat st {};
      if (::stat((base + "/fd/" + f->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (fd_opened_for_writing(base + "/fdinfo/" + f->d_name)) out.emplace(st.st_dev, st.st_ino);
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return out;
}

Writers by_scan(const struct stat& st) {
  static std::mutex mu;
  static std::set<FileId> writers;
  static std::chrono::steady_clock::time_point taken;
  static bool have = false;
  std::lock_guard lock(mu);
  const auto now = std::chrono::steady_clock::now();
  if (!have || now - taken > std::chrono::seconds(1)) {
    writers = scan_writers();
    taken = now;
    have = true;
  }
  return writers.contains(FileId(st.st_dev, st.st_ino)) ? Writers::kSome : Writers::kNone;
}

}  // namespace

Writers open_for_writing(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Writers::kUnknown;
  // A writer that opens the file while the lease is held breaks it, which signals the holder: the
  // signal is one whose default is to be ignored, so the probe can never end the process.
  (void)::fcntl(fd, F_SETSIG, SIGURG);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
    return Writers::kNone;
  }
  if (errno == EAGAIN) return Writers::kSome;
  return by_scan(st);
}

}  // namespace platform

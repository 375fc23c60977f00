// Small helpers for the mirror tests: files with a chosen modification time, reading them back
// and listing a whole tree (hidden files included).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "../support/temp_dir.h"

namespace mirror_test {

namespace fs = std::filesystem;

// Writes a file (making its folders) and sets its modification time in whole seconds.
inline void put(const fs::path& p, const std::string& bytes, std::int64_t mtime = 1700000000) {
  fs::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  struct timespec times[2];
  times[0].tv_sec = mtime;
  times[0].tv_nsec = 0;
  times[1].tv_sec = mtime;
  times[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::int64_t mtime_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mtim.tv_sec;
}

// Every regular file under `root` (hidden ones too), relative path to content.
inline std::map<std::string, std::string> contents(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
      out[fs::relative(it->path(), root).string()] = get(it->path());
    }
  }
  return out;
}

// A source folder and a mirror folder side by side in a fresh temporary folder.
struct SyncFolders {
  TempDir t;
  fs::path src = t.path() / "src";
  fs::path mir = t.path() / "mir";
  SyncFolders() {
    fs::create_directories(src);
    fs::create_directories(mir);
  }
};

}  // namespace mirror_test

/*
 * Locates the per-user folder and reads or replaces whole files. A replacement is written, synced,
 * closed and then renamed over the target, so a failed step returns an error with the old content
 * still in place.
 */
#include "platform/data_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/paths.h"

namespace platform {

std::filesystem::path pm_home_dir() {
  auto dir = home_dir() / ".vantrel";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

common::Status write_private_file(const std::filesystem::path& path, std::string_view text) {
  // Same folder as the target, since rename cannot cross file systems: "a/key" gives
  // "a/.key.XXXXXX".
  std::string tmpl = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkstemp creates the file 0600.
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return common::Error{std::strerror(errno)};
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close and unlink, which may overwrite errno.
      std::string msg = std::strerror(errno);
      ::close(fd);
      ::unlink(tmpl.c_str());
      return common::Error{msg};
    }
    done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so a crash cannot leave the new name on unwritten data.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string msg = std::strerror(errno);
    ::unlink(tmpl.c_str());
    return common::Error{msg};
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    std::string msg = std::strerror(errno);
    ::unlink(tmpl.c_str());
    return common::Error{msg};
  }
  return common::ok_status();
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file sets failbit on ss, not on in, so it reads as empty text.
  if (in.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace platform

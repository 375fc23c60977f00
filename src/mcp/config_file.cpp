/*
 * Reads a configuration file whole and replaces it whole, so a program opening it meets either the
 * old text or the new. Both writers follow links to the file behind them, settle its mode, then
 * hand over to one routine that fills a temporary file and renames it into place; the backup uses
 * that routine on its own path. No state is kept between calls.
 */
#include "mcp/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/utf8.h"

namespace fs = std::filesystem;

namespace mcp {
namespace {

constexpr mode_t kNewFileMode = 0600;

std::string sys_text(int err) { return std::system_category().message(err); }

// The file a link finally names (the path itself when it is no link).
fs::path through_links(const fs::path& path) {
  fs::path p = path;
  // Stops after 40 links, so that two links naming each other cannot loop for ever.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(p, ec) || ec) return p;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) return p;
    // A relative target counts from the link's own folder: a link a/b to c/d leads to a/c/d.
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p;
}

bool write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

// Writes a temporary file beside `target` with `mode`, then renames it over `target`.
common::Status replace_file(const fs::path& target, std::string_view text, mode_t mode) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // The temporary file shares the target's folder because rename works only within one file
  // system; mkostemp fills in the X's in place.
  std::string tmpl = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return common::Error{sys_text(errno)};
  // `err` is taken by value before close and unlink run, since they may change errno.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return common::Error{sys_text(err)};
  };
  if (::fchmod(fd, mode) != 0) return fail(errno);
  if (!write_all(fd, text)) return fail(errno);
  // Flushed before the rename, so that a crash does not leave the target's name on text that never
  // reached the disk.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return common::Error{sys_text(err)};
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return common::Error{sys_text(err)};
  }
  return common::ok_status();
}

}  // namespace

common::Result<ConfigText> read_config_text(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ConfigText{true, {}};
    return common::Error{sys_text(errno)};
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return common::Error{sys_text(err)};
    }
    if (r == 0) break;
    text.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  // Checked on the whole text, since a character can be split between two reads.
  if (!common::utf8::is_valid(text)) return common::Error{"stream did not contain valid UTF-8"};
  return ConfigText{false, std::move(text)};
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

void backup_config_text(const fs::path& path, std::string_view text, FileAccess access) {
  struct stat st {};
  mode_t mode = access == FileAccess::kAsBefore && ::stat(path.c_str(), &st) == 0
                    ? (st.st_mode & 0777)
                    : kNewFileMode;
  fs::path bak = path;
  bak += ".bak";
  (void)replace_file(bak, text, mode);
}

common::Status write_config_atomically(const fs::path& path, std::string_view text) {
  const fs::path target = through_links(path);
  struct stat st {};
  mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : kNewFileMode;
  return replace_file(target, text, mode);
}

common::Result<std::optional<unsigned>> write_private_config_atomically(const fs::path& path,
                                                                        std::string_view text) {
  const fs::path target = through_links(path);
  struct stat st {};
  std::optional<unsigned> wider;
  // Taken before the replacement sets 0600: an old 0644 shares 044 with 077 and is answered, while
  // 0600 gives nothing.
  if (::stat(target.c_str(), &st) == 0 && (st.st_mode & 077) != 0) wider = st.st_mode & 07777;
  if (auto written = replace_file(target, text, kNewFileMode); !written) return written.failure();
  return wider;
}

std::string mode_text(unsigned mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", mode & 07777);
  return buf;
}

}  // namespace mcp

/*
 * Reads a file through C stdio in chunks of up to 64 KiB, whole or up to a limit, and turns a
 * failed open or read into an error with the system's words.
 */
#include "native_doc/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace native_doc {

common::Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return common::Error{std::strerror(errno)};
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    out.append(buf, n);
    // A short count means either the end of the file or a failure, and ferror tells them apart; on
    // failure the bytes gathered so far are dropped.
    if (n < sizeof buf) {
      if (std::ferror(f.get())) return common::Error{std::strerror(errno ? errno : EIO)};
      break;
    }
  }
  return out;
}

common::Result<std::string> read_file_prefix(const std::filesystem::path& path,
                                             std::uint64_t limit) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return common::Error{std::strerror(errno)};
  std::string out;
  char buf[1 << 16];
  while (out.size() < limit) {
    // The last request shrinks to what is left, so the result cannot pass limit: 100,000 asks for
    // 65,536 and then 34,464.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, limit - out.size()));
    const std::size_t n = std::fread(buf, 1, want, f.get());
    out.append(buf, n);
    if (n < want) {
      if (std::ferror(f.get())) return common::Error{std::strerror(errno ? errno : EIO)};
      break;
    }
  }
  return out;
}

}  // namespace native_doc

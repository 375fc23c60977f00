#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shared_library.h"

namespace platform {
namespace {

// The archive library is opened when a package is first unpacked, not linked: only an update
// needs it, and every start of the window would pay its loading and symbol binding.
struct ArchiveApi {
  decltype(&archive_read_new) read_new = nullptr;
  decltype(&archive_read_free) read_free = nullptr;
  decltype(&archive_read_support_filter_gzip) support_filter_gzip = nullptr;
  decltype(&archive_read_support_format_tar) support_format_tar = nullptr;
  decltype(&archive_read_open_filename) open_filename = nullptr;
  decltype(&archive_read_next_header) next_header = nullptr;
  decltype(&archive_read_data) read_data = nullptr;
  decltype(&archive_error_string) error_string = nullptr;
  decltype(&archive_entry_pathname) entry_pathname = nullptr;
  decltype(&archive_entry_hardlink) entry_hardlink = nullptr;
  decltype(&archive_entry_symlink) entry_symlink = nullptr;
  decltype(&archive_entry_filetype) entry_filetype = nullptr;
  decltype(&archive_entry_perm) entry_perm = nullptr;
  // Why the library or one of its functions could not be opened; empty when all are there.
  std::string error;
};

const ArchiveApi& archive_api() {
  static const ArchiveApi api = [] {
    static SharedLibrary lib("libarchive.so.13");
    ArchiveApi a;
    lib.bind(a.read_new, "archive_read_new");
    lib.bind(a.read_free, "archive_read_free");
    lib.bind(a.support_filter_gzip, "archive_read_support_filter_gzip");
    lib.bind(a.support_format_tar, "archive_read_support_format_tar");
    lib.bind(a.open_filename, "archive_read_open_filename");
    lib.bind(a.next_header, "archive_read_next_header");
    lib.bind(a.read_data, "archive_read_data");
    lib.bind(a.error_string, "archive_error_string");
    lib.bind(a.entry_pathname, "archive_entry_pathname");
    lib.bind(a.entry_hardlink, "archive_entry_hardlink");
    lib.bind(a.entry_symlink, "archive_entry_symlink");
    lib.bind(a.entry_filetype, "archive_entry_filetype");
    lib.bind(a.entry_perm, "archive_entry_perm");
    if (!lib.all_bound()) a.error = "the archive library could not be loaded: " + lib.error();
    return a;
  }();
  return api;
}

struct ReaderDeleter {
  void operator()(struct archive* a) const { archive_api().read_free(a); }
};

bool unsafe_name(const std::string& name) {
  if (name.empty() || name.front() == '/') return true;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    auto slash = name.find('/', pos);
    std::string part =
        name.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (part == "..") return true;
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return false;
}

// Every existing ancestor of `p` below `dest` must be a real directory, so that nothing is
// written through a symbolic link the archive planted earlier.
bool parents_are_plain_dirs(const std::filesystem::path& dest, const std::filesystem::path& rel) {
  std::filesystem::path cur = dest;
  auto it = rel.begin();
  auto last = rel.end();
  if (it == last) return true;
  --last;
  for (; it != last; ++it) {
    cur /= *it;
    struct stat st {};
    if (lstat(cur.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

common::Status fail(const std::string& text) { return common::Error{text}; }

// Creates the missing folders above `rel` inside `dest` (an archive need not list them).
bool make_parents(const std::filesystem::path& dest, const std::filesystem::path& rel) {
  std::filesystem::path cur = dest;
  auto it = rel.begin();
  auto last = rel.end();
  if (it == last) return true;
  --last;
  for (; it != last; ++it) {
    cur /= *it;
    struct stat st {};
    if (lstat(cur.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::vector<std::string> split_components(const std::string& path) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    auto slash = path.find('/', pos);
    std::string part =
        path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (!part.empty()) out.push_back(std::move(part));
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return out;
}

std::string join_components(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Follows `target` from the folder `dir` (components inside the package) through the links the
// package made, as the file system would: where it ends, or nothing when the path leaves the
// package at any point or the links loop. The first `floor` components of `dir` are the folder
// the walk may not climb out of.
std::optional<std::vector<std::string>> resolve_inside(
    const std::map<std::string, std::string>& links, std::vector<std::string> dir,
    const std::string& target, std::size_t floor, int depth = 0) {
  if (depth > 40 || target.empty() || target.front() == '/') return std::nullopt;
  for (const auto& part : split_components(target)) {
    if (part == ".") continue;
    if (part == "..") {
      if (dir.size() <= floor) return std::nullopt;
      dir.pop_back();
      continue;
    }
    dir.push_back(part);
    auto link = links.find(join_components(dir));
    if (link == links.end()) continue;
    dir.pop_back();  // a link's target counts from the folder the link lies in
    auto through = resolve_inside(links, dir, link->second, floor, depth + 1);
    if (!through) return std::nullopt;
    dir = std::move(*through);
  }
  return dir;
}

// Whether the link at `path` (components) leads to something inside the package and, when it
// lies in the installed folder `root`, inside that folder.
bool link_stays_inside(const std::map<std::string, std::string>& links,
                       const std::vector<std::string>& root, std::vector<std::string> path,
                       const std::string& target) {
  const bool in_root =
      path.size() > root.size() && std::equal(root.begin(), root.end(), path.begin());
  path.pop_back();  // a link's target counts from the folder the link lies in
  return resolve_inside(links, std::move(path), target, in_root ? root.size() : 0).has_value();
}

}  // namespace

common::Status extract_tar_gz(const std::filesystem::path& archive,
                              const std::filesystem::path& dest, const ExtractLimits& limits,
                              const std::filesystem::path& link_root) {
  const ArchiveApi& api = archive_api();
  if (!api.error.empty()) return fail(api.error);
  const std::vector<std::string> root = split_components(link_root.lexically_normal().string());
  std::unique_ptr<struct archive, ReaderDeleter> a(api.read_new());
  if (!a) return fail("cannot create the archive reader");
  api.support_filter_gzip(a.get());
  api.support_format_tar(a.get());
  if (api.open_filename(a.get(), archive.c_str(), 256 * 1024) != ARCHIVE_OK)
    return fail(api.error_string(a.get()) ? api.error_string(a.get()) : "cannot open the archive");

  std::uint64_t entries = 0, total = 0;
  std::vector<char> buf(256 * 1024);
  std::map<std::string, std::string> links;  // every link made so far: path → target
  for (;;) {
    struct archive_entry* e = nullptr;
    int r = api.next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return fail(api.error_string(a.get()) ? api.error_string(a.get()) : "damaged archive");
    if (++entries > limits.max_entries) return fail("too many entries in the archive");
    const char* raw = api.entry_pathname(e);
    std::string name = raw != nullptr ? raw : "";
    while (name.size() > 2 && name.rfind("./", 0) == 0) name.erase(0, 2);
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty() || name == ".") continue;
    if (unsafe_name(name)) return fail("unsafe entry name: " + name);
    const std::filesystem::path rel(name);
    const std::filesystem::path out = dest / rel;
    if (!parents_are_plain_dirs(dest, rel)) return fail("entry written through a link: " + name);
    if (api.entry_hardlink(e) != nullptr) return fail("hard link in the archive: " + name);
    if (!make_parents(dest, rel)) return fail("entry written through a link: " + name);

    const mode_t type = api.entry_filetype(e);
    const mode_t perm = api.entry_perm(e) & 0777;
    struct stat existing {};
    const bool exists = lstat(out.c_str(), &existing) == 0;
    if (type == AE_IFDIR) {
      if (exists) {
        if (!S_ISDIR(existing.st_mode)) return fail("entry replaces another: " + name);
        continue;
      }
      if (mkdir(out.c_str(), (perm | 0700)) != 0) return fail(name + ": " + std::strerror(errno));
      continue;
    }
    if (exists) return fail("entry given twice: " + name);
    if (type == AE_IFLNK) {
      const char* target_raw = api.entry_symlink(e);
      std::string target = target_raw != nullptr ? target_raw : "";
      // A link may only point inside the package, followed through the links made before it.
      const std::vector<std::string> path = split_components(rel.lexically_normal().string());
      if (!link_stays_inside(links, root, path, target))
        return fail("link pointing outside the package: " + name);
      if (symlink(target.c_str(), out.c_str()) != 0)
        return fail(name + ": " + std::strerror(errno));
      links[join_components(path)] = target;
      continue;
    }
    if (type != AE_IFREG) return fail("special file in the archive: " + name);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(name + ": " + std::strerror(errno));
    for (;;) {
      la_ssize_t n = api.read_data(a.get(), buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) {
        ::close(fd);
        return fail(api.error_string(a.get()) ? api.error_string(a.get()) : "damaged archive");
      }
      total += static_cast<std::uint64_t>(n);
      if (total > limits.max_total_bytes) {
        ::close(fd);
        return fail("the archive unpacks to more than allowed");
      }
      std::size_t done = 0;
      while (done < static_cast<std::size_t>(n)) {
        ssize_t w = ::write(fd, buf.data() + done, static_cast<std::size_t>(n) - done);
        if (w < 0) {
          if (errno == EINTR) continue;
          std::string msg = std::strerror(errno);
          ::close(fd);
          return fail(name + ": " + msg);
        }
        done += static_cast<std::size_t>(w);
      }
    }
    fchmod(fd, perm);
    ::close(fd);
  }
  // A link made early may only now lead outside, through a link that came after it.
  for (const auto& [path, target] : links)
    if (!link_stays_inside(links, root, split_components(path), target))
      return fail("link pointing outside the package: " + path);
  return common::ok_status();
}

}  // namespace platform

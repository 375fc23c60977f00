/*
 * Answers the page's folder-browsing calls with JSON. A call name passes is_browse_call, then
 * run_call strips its prefix, reads the arguments and turns the helper's result into the reply.
 * Typed paths go through resolve first, so the helpers work on absolute, normalised text; links
 * are left to the system calls. Failures travel back as a browse_error, whose kind the page turns
 * into words. Nothing is kept between calls: each one opens the folder it needs and closes it
 * before answering.
 */
#include "shell/browse_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "shell/routing.h"

#include "common/utf8.h"
#include "platform/paths.h"
#include "shell/shell.h"

namespace shell::browse {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "browser:files|";
// The longest name one folder entry may have on the usual Linux file systems.
constexpr std::size_t kMaxNameBytes = 255;

// Cuts blanks at both ends and keeps inner ones: "  a b " has first 2 and last 4, so three
// characters from index 2 give "a b". Text of blanks alone gives an empty string.
std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// Why a folder could not be opened, as the page's kind.
common::Error open_refusal(int err, const std::string& path) {
  // Takes errno as an argument because building the message may change it. A denied folder falls
  // through to the last case and reads "unreadable: /x (Permission denied)".
  if (err == ENOENT) return browse_error(BrowseErrorKind::kNotFound, path);
  if (err == ENOTDIR) return browse_error(BrowseErrorKind::kNotAFolder, path);
  return browse_error(BrowseErrorKind::kUnreadable, path + " (" + std::strerror(err) + ")");
}

// The caller owns the descriptor and must close it; on -1, errno still holds the reason.
int open_folder(const std::string& path) {
  int fd;
  do {
    // O_DIRECTORY makes the kernel refuse anything but a folder with ENOTDIR, which open_refusal
    // maps to kNotAFolder, and keeps a named pipe from blocking the open. O_CLOEXEC keeps child
    // processes from inheriting the descriptor.
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes outside A to Z pass unchanged, so UTF-8 sequences stay intact; "É" and "é" remain
    // different.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::int64_t seconds_of(const struct stat& st) {
  // Times before 1970 are clamped to 0, the value that also stands for unknown.
  return std::max<std::int64_t>(0, st.st_mtim.tv_sec);
}

std::string text_arg(const common::Json& args, const char* key) {
  auto it = args.find(key);
  // A missing key and a value of another type both become an empty string, leaving the refusal to
  // the function that receives it.
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string_view error_kind_name(BrowseErrorKind kind) {
  switch (kind) {
    case BrowseErrorKind::kNotAbsolute:
      return "browse.not_absolute";
    case BrowseErrorKind::kNotFound:
      return "browse.not_found";
    case BrowseErrorKind::kNotAFolder:
      return "browse.not_a_folder";
    case BrowseErrorKind::kUnreadable:
      return "browse.unreadable";
    case BrowseErrorKind::kBadName:
      return "browse.bad_name";
    case BrowseErrorKind::kExists:
      return "browse.exists";
    case BrowseErrorKind::kCreateFailed:
      return "browse.create_failed";
  }
  return "";
}

common::Error browse_error(BrowseErrorKind kind, const std::string& detail) {
  std::string_view name = error_kind_name(kind);
  // "browse.not_found" has its dot at index 6, so seven characters go and the text becomes
  // "not_found: " plus the detail.
  name.remove_prefix(name.find('.') + 1);
  return common::kinded_error(kind, std::string(name) + ": " + detail, {{"detail", detail}});
}

common::Result<std::string> resolve(const std::string& typed) {
  // Taken as given: a space at either end is part of a name (a leading one makes it relative).
  const std::string text = platform::expand_home(typed);
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos) {
    return browse_error(BrowseErrorKind::kNotAbsolute, text);
  }
  // Purely textual: "/a/b/../c/" becomes "/a/c/", and the loop below then drops the slash. The
  // size check there keeps "/" itself from becoming empty.
  std::string out = fs::path(text).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

common::Result<Listing> list_folder(const std::string& typed, std::size_t limit) {
  auto path = resolve(typed);
  if (!path) return path.failure();
  const int fd = open_folder(*path);
  if (fd < 0) return open_refusal(errno, *path);
  // On success the stream takes over fd, which stays usable for the fstatat calls until closedir.
  // On failure fd is still ours to close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return open_refusal(err, *path);
  }
  Listing out;
  out.path = *path;
  // parent_path of "/" is "/" again, so the root gets an empty parent to mark the top.
  out.parent = *path == "/" ? std::string() : fs::path(*path).parent_path().string();
  errno = 0;
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    // Checked before adding, so with a limit of 2000 a folder of exactly 2000 entries is complete
    // and the next one sets truncated. The cut follows readdir's order, because sorting comes
    // afterwards.
    if (out.entries.size() >= limit) {
      out.truncated = true;
      break;
    }
    Entry e;
    e.name = std::string(name);
    struct stat st {};
    // The entry itself first: a link is shown as a link, then described by what it names.
    if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    e.is_link = S_ISLNK(st.st_mode);
    if (e.is_link) {
      // A separate struct, so a failed lookup leaves the link's own data in st: the entry then has
      // is_dir false and size 0.
      struct stat target {};
      if (::fstatat(fd, d->d_name, &target, 0) == 0) st = target;  // a broken link stays a link
    }
    e.is_dir = S_ISDIR(st.st_mode);
    e.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    e.modified = seconds_of(st);
    out.entries.push_back(std::move(e));
  }
  ::closedir(dir);  // closes fd
  // The raw name breaks ties, so "Docs" comes before "docs" on every listing instead of in an
  // arbitrary order.
  std::sort(out.entries.begin(), out.entries.end(), [](const Entry& a, const Entry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    const std::string la = lower_ascii(a.name), lb = lower_ascii(b.name);
    return la != lb ? la < lb : a.name < b.name;
  });
  return out;
}

common::Result<PathInfo> inspect(const std::string& typed) {
  auto path = resolve(typed);
  if (!path) return path.failure();
  PathInfo out;
  out.path = *path;
  struct stat st {};
  // A broken link exists too: writing there would follow it.
  out.exists = ::lstat(path->c_str(), &st) == 0;
  // stat follows links where lstat did not: a link to a folder gives is_dir true, a broken one
  // gives exists true and is_dir false.
  out.is_dir = out.exists && ::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return out;
}

common::Result<std::string> create_folder(const std::string& parent, const std::string& name) {
  auto folder = resolve(parent);
  if (!folder) return folder.failure();
  const std::string clean = trim(name);
  // The limit counts bytes, not letters: "é" takes two, so 127 of them fit and 128 do not.
  bool plain = !clean.empty() && clean != "." && clean != ".." && clean.size() <= kMaxNameBytes &&
               common::utf8::is_valid(clean);
  // Unsigned on purpose: with a signed char, UTF-8 bytes from 0x80 up would be negative and count
  // as control characters.
  for (unsigned char c : clean) {
    if (c == '/' || c < 0x20 || c == 0x7f) plain = false;
  }
  if (!plain) return browse_error(BrowseErrorKind::kBadName, clean);
  // Creating relative to this descriptor ties the new folder to the one opened here, even if its
  // path is renamed meanwhile.
  const int fd = open_folder(*folder);
  if (fd < 0) return open_refusal(errno, *folder);
  // mkdirat never follows a link in the last component: an existing link is EEXIST.
  const int rc = ::mkdirat(fd, clean.c_str(), 0777);
  const int err = errno;
  ::close(fd);
  const std::string created = (fs::path(*folder) / clean).string();
  if (rc != 0) {
    if (err == EEXIST) return browse_error(BrowseErrorKind::kExists, created);
    return browse_error(BrowseErrorKind::kCreateFailed, created + " (" + std::strerror(err) + ")");
  }
  return created;
}

bool is_browse_call(const std::string& name) {
  // compare clamps to the name's length, so a shorter name is unequal rather than an error.
  return name.compare(0, kPrefix.size(), kPrefix) == 0;
}

common::Result<common::Json> run_call(const std::string& name, const common::Json& args,
                                      bool can_reveal) {
  // Needs a name that is_browse_call accepted; substr throws on one shorter than the prefix.
  const std::string_view cmd = std::string_view(name).substr(kPrefix.size());
  if (cmd == "places") {
    return common::Json{{"documents", platform::documents_dir().lexically_normal().string()},
                        {"home", platform::home_dir().lexically_normal().string()},
                        {"can_reveal", can_reveal}};
  }
  if (cmd == "list") {
    // Relies on the default limit, which the reply below reports as kMaxEntries; passing another
    // limit means changing both.
    auto listing = list_folder(text_arg(args, "path"));
    if (!listing) return listing.failure();
    common::Json entries = common::Json::array();
    for (const Entry& e : listing->entries) {
      entries.push_back({{"name", e.name},
                         {"is_dir", e.is_dir},
                         {"is_link", e.is_link},
                         {"size", e.size},
                         {"modified", e.modified}});
    }
    return common::Json{{"path", listing->path},
                        {"parent", listing->parent},
                        {"entries", std::move(entries)},
                        {"truncated", listing->truncated},
                        {"limit", kMaxEntries}};
  }
  if (cmd == "inspect") {
    auto info = inspect(text_arg(args, "path"));
    if (!info) return info.failure();
    return common::Json{{"path", info->path}, {"exists", info->exists}, {"is_dir", info->is_dir}};
  }
  if (cmd == "create_folder") {
    auto made = create_folder(text_arg(args, "parent"), text_arg(args, "name"));
    if (!made) return made.failure();
    return common::Json{{"path", *made}};
  }
  return command_not_found(name);
}

}  // namespace shell::browse

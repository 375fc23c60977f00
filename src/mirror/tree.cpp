#include "mirror/tree.h"
#include "common/json_parse.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <memory>

#include "common/json.h"
#include "common/utf8.h"
#include "mirror/fd.h"

namespace mirror {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 12> kPassedOverNames = {
    kBaselineName, kSisterBaselineName, ".DS_Store",  "Thumbs.db",   "work",        ".git",
    "_pages",      "__pycache__",       "_分类工作", "Tamsard交付", "Orvane交付", "Tamsard学术交付"};

// Deeper trees are not walked: every level holds one open folder.
constexpr int kMaxDepth = 256;

constexpr std::uint64_t kCloudOnlyMinSize = 4096;

bool is_icloud_placeholder_name(std::string_view name) {
  // ".Name.icloud": at least 9 bytes, a leading "." not followed by another ".".
  if (name.size() < 9 || name[0] != '.' || name[1] == '.') return false;
  std::string_view tail = name.substr(name.size() - 7);
  static constexpr std::string_view kSuffix = ".icloud";
  for (std::size_t i = 0; i < 7; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

void walk_dir(int dir_fd, const std::string& prefix, int depth, TreeWalk& out) {
  DIR* d = ::fdopendir(dir_fd);
  if (d == nullptr) {
    ::close(dir_fd);
    return;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  std::vector<std::string> subdirs;
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) break;
    std::string_view name(e->d_name);
    if (name.empty() || name == "." || name == "..") continue;
    if (!common::utf8::is_valid(name)) {
      ++out.left_behind;
      continue;
    }
    if (is_passed_over_name(name)) {
      if (!is_litter_name(name)) ++out.left_behind;
      continue;
    }
    if (is_icloud_placeholder_name(name)) {
      ++out.cloud_only;
      continue;
    }
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (name[0] != '.')
        subdirs.emplace_back(name);
      else
        ++out.left_behind;
      continue;
    }
    if (!S_ISREG(st.st_mode)) {  // links, sockets, devices, pipes
      ++out.left_behind;
      continue;
    }
    if (name[0] == '.') {
      ++out.left_behind;
      if (name.substr(0, kTempPrefix.size()) == kTempPrefix) {
        out.leftovers.push_back(prefix + std::string(name));
      }
      continue;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size >= kCloudOnlyMinSize && st.st_blocks == 0) {
      ++out.cloud_only;
      continue;
    }
    out.files[prefix + std::string(name)] = pair_of(size, st.st_mtim.tv_sec);
  }
  if (depth >= kMaxDepth) {
    out.left_behind += subdirs.size();
    return;
  }
  for (const std::string& sub : subdirs) {
    int fd = ::openat(::dirfd(d), sub.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    walk_dir(fd, prefix + sub + "/", depth + 1, out);
  }
}

bool is_pair_value(const common::Json& v) {
  if (!v.is_array() || v.size() != 2) return false;
  for (const auto& n : v) {
    if (!n.is_number_integer()) return false;
    if (n.is_number_unsigned()) continue;
    if (n.get<std::int64_t>() < 0) return false;
  }
  return true;
}

std::uint64_t as_u64(const common::Json& n) {
  return n.is_number_unsigned() ? n.get<std::uint64_t>()
                                : static_cast<std::uint64_t>(n.get<std::int64_t>());
}

}  // namespace

bool is_litter_name(std::string_view name) {
  return name.substr(0, 2) == "~$" || name == ".DS_Store" || name == "Thumbs.db" ||
         name == kBaselineName || name == kSisterBaselineName;
}

bool is_passed_over_name(std::string_view name) {
  if (name.substr(0, 2) == "~$") return true;
  for (std::string_view n : kPassedOverNames) {
    if (name == n) return true;
  }
  return false;
}

Pair pair_of(std::uint64_t size, std::int64_t mtime_sec) {
  return Pair{size, mtime_sec < 0 ? 0 : static_cast<std::uint64_t>(mtime_sec)};
}

TreeWalk walk_tree(const fs::path& root) {
  TreeWalk out;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return out;
  walk_dir(fd, "", 0, out);
  return out;
}

std::optional<MirrorTreeStats> parse_baseline(std::string_view text) {
  if (!common::utf8::is_valid(text)) return std::nullopt;
  int files_keys = 0;
  common::Json doc;
  try {
    // A repeated "files" key makes the whole file unreadable; the parser itself keeps the last.
    doc = common::parse_json(
        text, [&](int depth, common::Json::parse_event_t event, common::Json& parsed) {
          if (event == common::Json::parse_event_t::key && depth == 1 && parsed == "files") {
            ++files_keys;
          }
          return true;
        });
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object() || files_keys > 1) return std::nullopt;
  MirrorTreeStats out;
  auto it = doc.find("files");
  if (it == doc.end()) return out;
  if (!it->is_object()) return std::nullopt;
  for (const auto& [rel, v] : it->items()) {
    if (!is_pair_value(v)) return std::nullopt;
    out[rel] = Pair{as_u64(v[0]), as_u64(v[1])};
  }
  return out;
}

MirrorTreeStats load_mirror_baseline(const fs::path& mirror_root) {
  Fd fd(::open((mirror_root / std::string(kBaselineName)).c_str(),
               O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string text;
  if (!read_all(fd.get(), text)) return {};
  return parse_baseline(text).value_or(MirrorTreeStats{});
}

std::string baseline_text(const MirrorTreeStats& files) {
  common::OJson map = common::OJson::object();
  for (const auto& [rel, p] : files) map[rel] = common::OJson::array({p.size, p.mtime});
  common::OJson doc = common::OJson::object();
  doc["files"] = std::move(map);
  return doc.dump(2, ' ', false, common::OJson::error_handler_t::replace);
}

std::optional<std::string> sha256_file_quick(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return std::nullopt;
  return sha256_fd(fd.get());
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::optional<std::vector<std::string>> split_rel_path(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= rel.size()) {
    std::size_t slash = rel.find('/', i);
    if (slash == std::string_view::npos) slash = rel.size();
    std::string_view part = rel.substr(i, slash - i);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    parts.emplace_back(part);
    i = slash + 1;
  }
  return parts;
}

}  // namespace mirror

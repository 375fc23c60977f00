/*
 * Turns a folder tree into a map from relative path to (size, mtime) pair, and stores or reloads
 * such a map as the baseline's JSON. walk_tree opens the root and hands the descriptor to
 * walk_dir, which recurses while all levels add to one TreeWalk. In the other direction
 * baseline_text writes the document, load_baseline_doc reads it from disk and parse_baseline_doc
 * checks it before its pairs are used. Failures come back as data: reason codes in the walk, empty
 * values or a bare `exists` from the baseline.
 */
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
#include "platform/dataless.h"

namespace mirror {

namespace fs = std::filesystem;

namespace {

// Compared whole and case-sensitively, before the entry's type is known, so a regular file named
// "work" is passed over like a folder.
constexpr std::array<std::string_view, 12> kPassedOverNames = {
    kBaselineName, kSisterBaselineName, ".DS_Store",  "Thumbs.db",   "work",        ".git",
    "_pages",      "__pycache__",       "_分类工作", "Tamsard交付", "Orvane交付", "Tamsard学术交付"};

// Deeper trees are not walked: every level holds one open folder.
constexpr int kMaxDepth = 256;

bool is_icloud_placeholder_name(std::string_view name) {
  // ".Name.icloud": at least 9 bytes, a leading "." not followed by another ".".
  if (name.size() < 9 || name[0] != '.' || name[1] == '.') return false;
  // The nine-byte minimum leaves at least two bytes before the tail: ".a.icloud" just fits, with
  // ".a" in front of the suffix.
  std::string_view tail = name.substr(name.size() - 7);
  static constexpr std::string_view kSuffix = ".icloud";
  for (std::size_t i = 0; i < 7; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

void note_passed_over(TreeWalk& out, std::string path, const char* reason) {
  ++out.left_behind;
  out.passed_over.push_back(SkippedEntry{std::move(path), "", reason, ""});
}

void note_unreadable(TreeWalk& out, std::string path, int err) {
  out.unreadable.push_back(SkippedEntry{std::move(path), "", unreadable_reason(err), errno_text(err)});
}

// Takes ownership of `dir_fd`: closedir releases it through the guard, or the failure branch
// closes it. `prefix` is empty for the root and otherwise ends in "/", so a name can be appended
// directly.
void walk_dir(int dir_fd, const std::string& prefix, int depth, TreeWalk& out) {
  DIR* d = ::fdopendir(dir_fd);
  if (d == nullptr) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(dir_fd);
    note_unreadable(out, prefix.empty() ? "./" : prefix, err);
    return;
  }
  // Stays open through the recursion below, since the subfolders are opened relative to this
  // descriptor.
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  std::vector<std::string> subdirs;
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) break;
    std::string_view name(e->d_name);
    if (name.empty() || name == "." || name == "..") continue;
    // Comes before the other name tests; the lossy form serves the report and is not a path that
    // leads back to the file.
    if (!common::utf8::is_valid(name)) {
      note_passed_over(out, prefix + common::utf8::lossy(name), "not_utf8");
      continue;
    }
    if (is_passed_over_name(name)) {
      if (!is_litter_name(name)) note_passed_over(out, prefix + std::string(name), "app_folder");
      continue;
    }
    // Must precede the dot tests below, which would report a placeholder as "hidden" instead of
    // counting it as cloud-only.
    if (is_icloud_placeholder_name(name)) {
      ++out.cloud_only;
      continue;
    }
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // ENOENT means the entry vanished after it was listed, which is no read failure.
      if (errno != ENOENT) note_unreadable(out, prefix + std::string(name), errno);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (name[0] != '.')
        subdirs.emplace_back(name);
      else
        note_passed_over(out, prefix + std::string(name) + "/", "hidden");
      continue;
    }
    if (!S_ISREG(st.st_mode)) {  // links, sockets, devices, pipes
      note_passed_over(out, prefix + std::string(name), S_ISLNK(st.st_mode) ? "link" : "special");
      continue;
    }
    if (name[0] == '.') {
      // A temporary counts as left behind but goes to `leftovers` rather than `passed_over`. The
      // type test above has already let through regular files alone, so a link or folder with the
      // prefix never gets here.
      if (name.substr(0, kTempPrefix.size()) == kTempPrefix) {
        ++out.left_behind;
        out.leftovers.push_back(prefix + std::string(name));
      } else {
        note_passed_over(out, prefix + std::string(name), "hidden");
      }
      continue;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (platform::is_dataless_file(st)) {
      ++out.cloud_only;
      continue;
    }
    out.files[prefix + std::string(name)] = pair_of(size, st.st_mtim.tv_sec);
  }
  // The root has depth 0, so a folder at depth 256 still has its files recorded; just its
  // subfolders are reported and left unopened.
  if (depth >= kMaxDepth) {
    for (const std::string& sub : subdirs) note_passed_over(out, prefix + sub + "/", "too_deep");
    return;
  }
  for (const std::string& sub : subdirs) {
    // The name may have been swapped since fstatat: O_NOFOLLOW and O_DIRECTORY make the open fail
    // if it is now a link or a file.
    int fd = ::openat(::dirfd(d), sub.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (errno != ENOENT) note_unreadable(out, prefix + sub + "/", errno);
      continue;
    }
    walk_dir(fd, prefix + sub + "/", depth + 1, out);
  }
}

bool is_pair_value(const common::Json& v) {
  if (!v.is_array() || v.size() != 2) return false;
  for (const auto& n : v) {
    if (!n.is_number_integer()) return false;
    // Has to come before the signed read: an unsigned value of 2^63 or more would turn negative
    // there and be refused.
    if (n.is_number_unsigned()) continue;
    if (n.get<std::int64_t>() < 0) return false;
  }
  return true;
}

// Expects a number that is_pair_value accepted; a negative one would wrap to a huge value.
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
  // The lock-file mark is matched as a prefix, the names below as a whole.
  if (name.substr(0, 2) == "~$") return true;
  for (std::string_view n : kPassedOverNames) {
    if (name == n) return true;
  }
  return false;
}

Pair pair_of(std::uint64_t size, std::int64_t mtime_sec) {
  // Without the clamp a time of -5 would wrap to a value near 2^64.
  return Pair{size, mtime_sec < 0 ? 0 : static_cast<std::uint64_t>(mtime_sec)};
}

TreeWalk walk_tree(const fs::path& root) {
  TreeWalk out;
  // No O_NOFOLLOW here, so the root itself may be a link, unlike the folders below it.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  // The result is then the same as for an empty folder and does not tell the two apart.
  if (fd < 0) return out;
  walk_dir(fd, "", 0, out);
  return out;
}

std::optional<BaselineDoc> parse_baseline_doc(std::string_view text) {
  if (!common::utf8::is_valid(text)) return std::nullopt;
  int files_keys = 0;
  common::Json doc;
  try {
    // A repeated "files" key makes the whole file unreadable; the parser itself keeps the last.
    doc = common::parse_json(
        text, [&](int depth, common::Json::parse_event_t event, common::Json& parsed) {
          // Depth 1 is the top-level object, so a key "files" nested deeper, such as a mirrored
          // file of that name, is not counted.
          if (event == common::Json::parse_event_t::key && depth == 1 && parsed == "files") {
            ++files_keys;
          }
          return true;
        });
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object() || files_keys > 1) return std::nullopt;
  BaselineDoc out;
  out.exists = true;
  auto it = doc.find("files");
  // A document without "files" is still valid: `exists` is true and the map is empty.
  if (it != doc.end()) {
    if (!it->is_object()) return std::nullopt;
    for (const auto& [rel, v] : it->items()) {
      // One bad value rejects the whole document, not just its entry.
      if (!is_pair_value(v)) return std::nullopt;
      out.files[rel] = Pair{as_u64(v[0]), as_u64(v[1])};
    }
  }
  // The record is only trusted whole: a malformed one counts as none.
  if (auto src = doc.find("source"); src != doc.end() && src->is_object()) {
    auto text_of = [&](const char* key) -> std::optional<std::string> {
      auto v = src->find(key);
      if (v == src->end() || !v->is_string()) return std::nullopt;
      return v->get<std::string>();
    };
    auto dev = src->find("device");
    auto mp = text_of("mount_point");
    auto root = text_of("mount_root");
    auto fs_source = text_of("fs_source");
    auto fs_type = text_of("fs_type");
    auto folder = text_of("folder");
    // Every key must be present with the right type, but the mount root, source and type may be
    // empty strings; the mount point and the folder may not.
    if (dev != src->end() && dev->is_number_unsigned() && mp && !mp->empty() && root && fs_source &&
        fs_type && folder && !folder->empty()) {
      out.source = SourceRecord{dev->get<std::uint64_t>(), *mp, *root, *fs_source, *fs_type, *folder};
    }
  }
  if (auto notes = doc.find("last_sync"); notes != doc.end() && notes->is_object()) {
    // A missing or malformed count reads as 0 and, unlike a bad pair, does not reject the
    // document.
    auto count = [&](const char* key) -> std::uint64_t {
      auto v = notes->find(key);
      return v != notes->end() && v->is_number_unsigned() ? v->get<std::uint64_t>() : 0;
    };
    out.notes.skipped_unreadable = count("skipped_unreadable");
    out.notes.passed_over = count("passed_over");
  }
  return out;
}

std::optional<MirrorTreeStats> parse_baseline(std::string_view text) {
  auto doc = parse_baseline_doc(text);
  if (!doc) return std::nullopt;
  return std::move(doc->files);
}

BaselineDoc load_baseline_doc(const fs::path& mirror_root) {
  // O_NONBLOCK keeps the open from hanging on a pipe of this name, which the regular-file test
  // then turns away.
  Fd fd(::open((mirror_root / std::string(kBaselineName)).c_str(),
               O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string text;
  // A file that is there but cannot be read still shows the folder was made by a sync.
  const BaselineDoc unreadable{.exists = true, .files = {}, .source = std::nullopt, .notes = {}};
  if (!read_all(fd.get(), text)) return unreadable;
  // Text that does not parse gives `exists` with no files, the same answer as a failed read.
  return parse_baseline_doc(text).value_or(unreadable);
}

MirrorTreeStats load_mirror_baseline(const fs::path& mirror_root) {
  return load_baseline_doc(mirror_root).files;
}

std::string baseline_text(const MirrorTreeStats& files, const std::optional<SourceRecord>& source,
                          const LastSyncNotes& notes) {
  common::OJson map = common::OJson::object();
  // Follows the unordered map's iteration order, so equal maps may give differently ordered text.
  for (const auto& [rel, p] : files) map[rel] = common::OJson::array({p.size, p.mtime});
  common::OJson doc = common::OJson::object();
  doc["files"] = std::move(map);
  if (source) {
    common::OJson s = common::OJson::object();
    s["device"] = source->device;
    s["mount_point"] = source->mount_point;
    s["mount_root"] = source->mount_root;
    s["fs_source"] = source->fs_source;
    s["fs_type"] = source->fs_type;
    s["folder"] = source->folder;
    doc["source"] = std::move(s);
  }
  // Left out when both counts are 0, which the parser reads back as the same zeros.
  if (notes != LastSyncNotes{}) {
    doc["last_sync"] = common::OJson{{"skipped_unreadable", notes.skipped_unreadable},
                                     {"passed_over", notes.passed_over}};
  }
  // The replace handler substitutes invalid UTF-8, where the default one would throw.
  return doc.dump(2, ' ', false, common::OJson::error_handler_t::replace);
}

std::string unreadable_reason(int err) {
  return err == EACCES || err == EPERM ? "permission" : "read_error";
}

bool is_unreadable_reason(std::string_view reason) {
  return reason == "permission" || reason == "read_error";
}

std::optional<std::string> sha256_file_quick(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return std::nullopt;
  return sha256_fd(fd.get());
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares against the room left, as the sum itself could wrap: with b = 3, an a of max - 1
  // exceeds max - 3 and gives max.
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::optional<std::vector<std::string>> split_rel_path(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t i = 0;
  // The `<=` gives a trailing slash one more round: for "a/" it starts at i = 2, finds an empty
  // part and refuses the path. For "a/b" i ends at 4 and the loop stops.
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

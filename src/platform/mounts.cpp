/*
 * Works on path and configuration text to tell which volume a path sits on, which folders belong
 * to the system, what fstab mounts and where the XDG user folders lie. The volume checks cut paths
 * with split_first and has_prefix and never look at the disk, so links and ".." are not resolved.
 * Only the user folder lookup does I/O: it reads user-dirs.dirs afresh on each call, gathers the
 * valid entries in a map, and picks from that map in the order of kUserDirs.
 */
#include "platform/mounts.h"

#include <fstream>
#include <map>
#include <optional>

namespace platform {

namespace fs = std::filesystem;

namespace {

// The next "/"-separated component of `rest` and what follows its separator; `has_more` tells
// whether a separator followed at all.
struct Split {
  std::string_view head;
  std::string_view tail;
  bool has_more = false;
};

// "a/b" gives {"a", "b", true}, "a/" gives {"a", "", true} and "a" gives {"a", "", false}, so
// has_more is what tells the last two apart. The parts are views into the caller's text.
Split split_first(std::string_view rest) {
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return {rest, {}, false};
  return {rest.substr(0, slash), rest.substr(slash + 1), true};
}

// substr stops at the end of s, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool has_prefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The user folders with their key in user-dirs.dirs and their English default.
struct UserDir {
  const char* key;
  const char* fallback;
};
// The order matters: xdg_user_dirs answers in it, and documents_folder in paths.cpp takes index 2
// as the documents folder.
constexpr UserDir kUserDirs[] = {
    {"XDG_DESKTOP_DIR", "Desktop"},     {"XDG_DOWNLOAD_DIR", "Downloads"},
    {"XDG_DOCUMENTS_DIR", "Documents"}, {"XDG_MUSIC_DIR", "Music"},
    {"XDG_PICTURES_DIR", "Pictures"},   {"XDG_VIDEOS_DIR", "Videos"},
    {"XDG_PUBLICSHARE_DIR", "Public"},  {"XDG_TEMPLATES_DIR", "Templates"},
};

// One value of user-dirs.dirs: "$HOME/…" or an absolute path in double quotes, with backslash
// escapes. Anything else is not a valid entry.
std::optional<fs::path> parse_user_dir_value(std::string_view raw, const fs::path& home) {
  // The size check comes first because front() on an empty view is undefined.
  if (raw.size() < 2 || raw.front() != '"') return std::nullopt;
  std::string value;
  bool closed = false;
  for (std::size_t i = 1; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      // The escaped character is taken literally, so \" does not end the value. What follows the
      // closing quote is ignored.
      value += raw[++i];
    } else if (c == '"') {
      closed = true;
      break;
    } else {
      value += c;
    }
  }
  if (!closed) return std::nullopt;
  if (value == "$HOME") return home;
  // Six characters are dropped, slash included: "$HOME/Music" appends "Music". A right-hand side
  // starting with "/" would replace home instead of extending it.
  if (has_prefix(value, "$HOME/")) return home / value.substr(6);
  if (has_prefix(value, "/")) return fs::path(value);
  return std::nullopt;
}

// A missing file simply yields no lines and so an empty map, which makes xdg_user_dirs use its
// defaults.
std::map<std::string, fs::path> read_user_dirs_file(const fs::path& home) {
  std::map<std::string, fs::path> out;
  std::ifstream in(home / ".config" / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::size_t eq = line.find('=', start);
    if (eq == std::string::npos) continue;
    std::string key = line.substr(start, eq - start);
    std::string_view raw(line);
    raw = raw.substr(eq + 1);
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) {
      raw.remove_suffix(1);
    }
    // The last valid line for a key wins; an invalid one leaves the earlier value in place.
    if (auto p = parse_user_dir_value(raw, home)) out[key] = *p;
  }
  return out;
}

}  // namespace

// "/media/ann/usb/x" gives the mount point "/media/ann/usb". The parents end in "/", so "/media"
// itself is kNone, while "/media/ann/" is kMalformed because a separator is followed by an empty
// volume name.
VolumeRef removable_volume_of(std::string_view path_text) {
  // /media/<user>/<volume> and /run/media/<user>/<volume> (udisks), /mnt/<volume> (by hand).
  for (std::string_view parent : {std::string_view("/media/"), std::string_view("/run/media/")}) {
    if (!has_prefix(path_text, parent)) continue;
    Split user = split_first(path_text.substr(parent.size()));
    if (user.head.empty()) return {VolumeRef::Kind::kMalformed, {}};
    // The per-user folder itself lies on the system disk, not on a volume.
    if (!user.has_more) return {};
    Split volume = split_first(user.tail);
    if (volume.head.empty()) return {VolumeRef::Kind::kMalformed, {}};
    return {VolumeRef::Kind::kVolume,
            std::string(parent) + std::string(user.head) + "/" + std::string(volume.head)};
  }
  constexpr std::string_view kMnt = "/mnt/";
  if (has_prefix(path_text, kMnt)) {
    Split volume = split_first(path_text.substr(kMnt.size()));
    if (volume.head.empty()) return {VolumeRef::Kind::kMalformed, {}};
    return {VolumeRef::Kind::kVolume, std::string(kMnt) + std::string(volume.head)};
  }
  return {};
}

bool is_removable_volume_root(std::string_view path_text) {
  while (path_text.size() > 1 && path_text.back() == '/') path_text.remove_suffix(1);
  // Counts the components below parent, or gives -1 when the path is not under it or has an empty
  // component, as in "/media//usb". The trailing slashes must be gone by now, or "/mnt/usb/" would
  // be judged differently from "/mnt/usb" in less forgiving code.
  auto components_after = [&](std::string_view parent) -> int {
    if (!has_prefix(path_text, parent)) return -1;
    std::string_view rest = path_text.substr(parent.size());
    int n = 0;
    while (!rest.empty()) {
      Split s = split_first(rest);
      if (s.head.empty()) return -1;
      ++n;
      rest = s.tail;
      if (!s.has_more) break;
    }
    return n;
  };
  int media = components_after("/media/");
  int run_media = components_after("/run/media/");
  int mnt = components_after("/mnt/");
  // One component under the media parents is the user folder and two are a volume; under /mnt one
  // is already a volume. "/media/ann/usb/x" counts 3 and is refused.
  return media == 1 || media == 2 || run_media == 1 || run_media == 2 || mnt == 1;
}

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const std::vector<std::string>& system_shared_folders() {
  static const std::vector<std::string> kFolders = {"/",          "/home", "/media", "/mnt",
                                                    "/run/media", "/srv",  "/tmp",   "/var"};
  return kFolders;
}

const std::vector<std::string>& system_trees() {
  static const std::vector<std::string> kTrees = {
      "/usr",   "/etc",   "/opt",    "/boot", "/root", "/bin", "/sbin", "/lib",
      "/lib32", "/lib64", "/libx32", "/proc", "/sys",  "/dev", "/snap", "/lost+found"};
  return kTrees;
}

// For example, "/dev/sdb1 /mnt/my\040disk/ ext4 defaults 0 2" gives "/mnt/my disk". Entries keep
// the file's order, and duplicates stay.
std::vector<std::string> fstab_mount_points(std::string_view fstab_text) {
  std::vector<std::string> out;
  while (!fstab_text.empty()) {
    std::size_t nl = fstab_text.find('\n');
    std::string_view line = fstab_text.substr(0, nl);
    // A last line without a newline leaves nothing behind, which ends the loop.
    fstab_text = nl == std::string_view::npos ? std::string_view() : fstab_text.substr(nl + 1);
    // Fields are separated by blanks; "#" starts a comment.
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    // Three fields are enough: device, mount point and type. The options and numbers after them
    // are not read.
    while (i < line.size() && fields.size() < 3) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      // "#" counts only at the start of a field, so one inside a device name is kept.
      if (i >= line.size() || line[i] == '#') break;
      std::size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      fields.push_back(line.substr(start, i - start));
    }
    if (fields.size() < 3 || fields[1].empty() || fields[1][0] != '/' || fields[2] == "swap") {
      continue;
    }
    // Blanks in a mount point are written as "\040".
    std::string point;
    for (std::size_t k = 0; k < fields[1].size(); ++k) {
      if (fields[1].substr(k, 4) == "\\040") {
        point += ' ';
        // Three here and one from the loop step over the four characters of the escape.
        k += 3;
      } else {
        point += fields[1][k];
      }
    }
    while (point.size() > 1 && point.back() == '/') point.pop_back();
    out.push_back(std::move(point));
  }
  return out;
}

// The result has one path per kUserDirs entry, in table order, whether or not the folder exists.
std::vector<fs::path> xdg_user_dirs(const fs::path& home) {
  std::map<std::string, fs::path> listed = read_user_dirs_file(home);
  std::vector<fs::path> out;
  for (const UserDir& d : kUserDirs) {
    auto it = listed.find(d.key);
    out.push_back(it != listed.end() ? it->second : home / d.fallback);
  }
  return out;
}

std::vector<fs::path> home_program_places(const fs::path& home) {
  return {home / ".cache", home / ".config", home / ".local" / "share"};
}

// ".Trash-1000" passes; ".Trash-" and ".Trash-1000x" do not.
bool is_volume_trash_name(std::string_view name) {
  constexpr std::string_view kPrefix = ".Trash-";
  if (!has_prefix(name, kPrefix) || name.size() == kPrefix.size()) return false;
  for (char c : name.substr(kPrefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace platform

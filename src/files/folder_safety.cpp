#include "files/folder_safety.h"
#include "common/text.h"

#include <sys/stat.h>

#include <array>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/mounts.h"
#include "platform/paths.h"
#include "state/text_util.h"

namespace files {

namespace fs = std::filesystem;

namespace {

// Folders of the system refused as whole paths (the macOS layout; the Linux ones come from
// platform::system_shared_folders).
constexpr std::array<std::string_view, 6> kSystemFolders = {
    "/Users", "/Volumes", "/tmp", "/private/tmp", "/var", "/private/var"};

// Trash and messaging-program folders, refused at any depth.
constexpr std::array<std::string_view, 8> kRefusedNamesExact = {
    ".Trash",        "WXWork",         "WeChat Files",          "xwechat_files",
    "Tencent Files", "com.tencent.qq", "com.tencent.xinWeChat", "com.tencent.WeWorkMac"};
constexpr std::string_view kRecycleBin = "$Recycle.Bin";

// Folders directly under the home folder refused as exact matches ("" is the home itself).
constexpr std::array<std::string_view, 10> kHomeExact = {
    "",       "Desktop", "Downloads", "Documents", "Pictures",
    "Videos", "Movies",  "Music",     "Public",    "Library"};

// Places under the home folder refused together with everything inside them.
constexpr std::array<std::string_view, 5> kHomeLibraryPlaces = {
    "Containers", "Group Containers", "Caches", "Mail", "Application Support"};

bool is_refused_name(std::string_view name) {
  if (!state::is_valid_utf8(name)) return false;
  for (std::string_view n : kRefusedNamesExact) {
    if (name == n) return true;
  }
  return common::ascii_iequals(name, kRecycleBin) || platform::is_volume_trash_name(name);
}

// HOME, else USERPROFILE; unset, empty or not valid UTF-8 counts as absent.
std::optional<fs::path> home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (auto v = platform::env_text(name); v && !v->empty()) return fs::path(*v);
  }
  return std::nullopt;
}

bool matches_any_system_folder(const fs::path& p) {
  for (std::string_view f : kSystemFolders) {
    if (paths_equal(p, fs::path(f))) return true;
  }
  for (const std::string& f : platform::system_shared_folders()) {
    if (paths_equal(p, fs::path(f))) return true;
  }
  return false;
}

// A system tree holds the folder. The home folder of a user whose home lies in one (root's
// /root) is judged by the home rules instead.
bool inside_system_tree(const fs::path& p, const std::optional<fs::path>& home) {
  if (home) {
    const fs::path h = canonical_or_same(*home);
    if (path_components(h).size() > 1 && path_is_inside(p, h)) return false;
  }
  for (const std::string& tree : platform::system_trees()) {
    if (path_is_inside(p, fs::path(tree))) return true;
  }
  return false;
}

bool is_volume_root(const fs::path& p, const std::vector<std::string>& parts) {
  // macOS: a folder directly under /Volumes.
  if (parts.size() == 3 && parts[0] == "/" && parts[1] == "Volumes") return true;
  return platform::is_removable_volume_root(p.string());
}

bool equals_temp_folder(const fs::path& p) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);  // TMPDIR when set, else /tmp
  if (ec) return false;
  auto c = common::canonical_or_none(tmp);
  return c && paths_equal(p, *c);
}

bool home_rule_refuses(const fs::path& p, const fs::path& home) {
  for (std::string_view name : kHomeExact) {
    fs::path candidate = name.empty() ? home : home / name;
    if (paths_equal(p, canonical_or_same(candidate))) return true;
  }
  for (const fs::path& d : platform::xdg_user_dirs(home)) {
    if (paths_equal(p, canonical_or_same(d))) return true;
  }
  for (std::string_view place : kHomeLibraryPlaces) {
    if (path_is_inside(p, canonical_or_same(home / "Library" / place))) return true;
  }
  for (const fs::path& place : platform::home_program_places(home)) {
    if (path_is_inside(p, canonical_or_same(place))) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> path_components(const fs::path& p) {
  const std::string& s = p.native();
  std::vector<std::string> out;
  std::size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    out.emplace_back("/");
    i = 1;
  }
  while (i <= s.size()) {
    std::size_t slash = s.find('/', i);
    if (slash == std::string::npos) slash = s.size();
    std::string part = s.substr(i, slash - i);
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    i = slash + 1;
  }
  return out;
}

bool paths_equal(const fs::path& a, const fs::path& b) {
  return path_components(a) == path_components(b);
}

bool path_is_inside(const fs::path& inner, const fs::path& outer) {
  std::vector<std::string> in = path_components(inner);
  std::vector<std::string> out = path_components(outer);
  if (out.size() > in.size()) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (in[i] != out[i]) return false;
  }
  return true;
}

fs::path canonical_or_same(const fs::path& p) { return common::canonical_or_none(p).value_or(p); }

bool is_overly_broad_dir(const fs::path& folder, const fs::path& vault_root) {
  const fs::path p = canonical_or_same(folder);
  const std::vector<std::string> parts = path_components(p);

  // Rule 1: the root (or nothing at all).
  if (parts.empty() || (parts.size() == 1 && parts[0] == "/")) return true;
  // Rule 2: system and shared folders, and the system's trees with everything in them.
  if (matches_any_system_folder(p)) return true;
  std::optional<fs::path> home = home_folder();
  if (inside_system_tree(p, home)) return true;
  // Rule 3: the mount point of a volume.
  if (is_volume_root(p, parts)) return true;
  // Rule 4: the temporary folder itself (folders inside it are allowed).
  if (equals_temp_folder(p)) return true;
  // Rule 5: the vault, anything inside it, and anything that contains it.
  if (auto vault = common::canonical_or_none(vault_root)) {
    if (path_is_inside(p, *vault) || path_is_inside(*vault, p)) return true;
  }
  // Rule 6: trash and messaging-program folders at any depth.
  for (const std::string& part : parts) {
    if (part != "/" && is_refused_name(part)) return true;
  }
  // Rules 7 and 8: the home folder's user folders and program places.
  if (!home) return false;
  return home_rule_refuses(p, *home);
}

bool is_dir_safely_online(const fs::path& folder) {
  const std::string text = state::utf8_lossy(folder.native());
  if (state::trim_ws(text).empty()) return false;

  auto mount_point_exists = [](const std::string& mount_point) {
    struct stat st {};
    return ::lstat(mount_point.c_str(), &st) == 0;
  };

  constexpr std::string_view kVolumes = "/Volumes/";
  if (std::string_view(text).substr(0, kVolumes.size()) == kVolumes) {
    std::string_view rest = std::string_view(text).substr(kVolumes.size());
    std::string_view name = rest.substr(0, rest.find('/'));
    if (name.empty()) return false;
    if (!mount_point_exists(std::string(kVolumes) + std::string(name))) return false;
  } else {
    platform::VolumeRef vol = platform::removable_volume_of(text);
    if (vol.kind == platform::VolumeRef::Kind::kMalformed) return false;
    if (vol.kind == platform::VolumeRef::Kind::kVolume && !mount_point_exists(vol.mount_point)) {
      return false;
    }
  }
  std::error_code ec;
  return fs::is_directory(folder, ec) && !ec;
}

}  // namespace files

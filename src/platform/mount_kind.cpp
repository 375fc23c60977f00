/*
 * Judges folders by the mount they lie on, working from the path text and the mount table. One
 * half tells whether a folder is on an external drive or network share; the other tells whether
 * its volume is absent, by finding the nearest existing ancestor and testing whether that is an
 * empty mount point with nothing on it. Paths are normalized without resolving links, and a
 * relative path answers false or nothing.
 */
#include "platform/mount_kind.h"

#include <libmount/libmount.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mounts.h"

namespace platform {

namespace {

// substr stops at the end of s, so a text shorter than the prefix compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// "/a/./b/../c" → "/a/c", lexically: the folder is not touched.
std::string lexical_absolute(const std::filesystem::path& folder) {
  return folder.lexically_normal().string();
}

}  // namespace

bool is_external_or_network_mount(std::string_view fstype, std::string_view mount_point) {
  if (starts_with(fstype, "fuse")) return true;  // fuse.sshfs, fuse.gvfsd-fuse, fuseblk …
  if (fstype == "davfs" || fstype == "smb3" || fstype == "9p") return true;
  // The string copy supplies the terminating zero that the C call needs and a string_view may
  // lack.
  if (!fstype.empty() && mnt_fstype_is_netfs(std::string(fstype).c_str()) == 1) return true;
  for (std::string_view parent : {"/media/", "/run/media/", "/mnt/"}) {
    // "/mnt/usb" passes; "/mnt" lacks the slash and "/mnt/" has nothing after it, so neither does.
    if (starts_with(mount_point, parent) && mount_point.size() > parent.size()) return true;
  }
  return false;
}

bool is_external_or_network_folder(const std::filesystem::path& folder) {
  const std::string path = lexical_absolute(folder);
  if (path.empty() || path[0] != '/') return false;
  // Asked before the table, which for an unmounted volume would name the disk beneath it.
  if (removable_volume_of(path).kind == VolumeRef::Kind::kVolume) return true;
  std::unique_ptr<libmnt_table, void (*)(libmnt_table*)> table(
      mnt_new_table_from_file("/proc/self/mountinfo"), mnt_unref_table);
  if (!table) return false;
  // Searching backward finds the latest of several stacked mounts. The entry belongs to the table
  // and must not outlive it.
  libmnt_fs* fs = mnt_table_find_mountpoint(table.get(), path.c_str(), MNT_ITER_BACKWARD);
  if (fs == nullptr) return false;
  const char* type = mnt_fs_get_fstype(fs);
  const char* target = mnt_fs_get_target(fs);
  return is_external_or_network_mount(type ? type : "", target ? target : "");
}

std::optional<MountInfo> mount_of(const std::filesystem::path& folder) {
  const std::string path = lexical_absolute(folder);
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::unique_ptr<libmnt_table, void (*)(libmnt_table*)> table(
      mnt_new_table_from_file("/proc/self/mountinfo"), mnt_unref_table);
  if (!table) return std::nullopt;
  libmnt_fs* fs = mnt_table_find_mountpoint(table.get(), path.c_str(), MNT_ITER_BACKWARD);
  if (fs == nullptr) return std::nullopt;
  // Copies the text, since libmount's pointers die with the table; null becomes empty.
  auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
  return MountInfo{text(mnt_fs_get_target(fs)), text(mnt_fs_get_root(fs)),
                   text(mnt_fs_get_source(fs)), text(mnt_fs_get_fstype(fs))};
}

namespace {

// lstat does not follow links, so a dangling link counts as existing.
bool exists_no_follow(const std::string& path, struct stat* st) {
  return ::lstat(path.c_str(), st) == 0;
}

// Whether something is mounted on the folder `dir` now: the mount table names it, or it lies on
// another device than its parent.
bool is_mounted_on(const std::string& dir) {
  // The table also shows a bind mount from the same file system, which the device comparison below
  // would miss; that comparison helps when the table cannot be read.
  if (auto m = mount_of(dir); m && m->mount_point == dir) return true;
  struct stat here {
  }, parent{};
  const std::string up = std::filesystem::path(dir).parent_path().string();
  if (::stat(dir.c_str(), &here) != 0 || ::stat(up.c_str(), &parent) != 0) return false;
  return here.st_dev != parent.st_dev;
}

bool is_empty_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A folder that cannot be listed does not count as empty, so it is not taken for an unplugged
  // drive.
  return !ec && it == std::filesystem::directory_iterator();
}

std::vector<std::string> fstab_points() {
  std::ifstream in("/etc/fstab");
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return fstab_mount_points(text.str());
}

}  // namespace

bool is_on_offline_volume(const std::filesystem::path& folder) {
  const std::string path = lexical_absolute(folder);
  if (path.empty() || path[0] != '/') return false;
  struct stat st {};
  if (exists_no_follow(path, &st)) return false;

  // The nearest folder of the path that exists.
  std::filesystem::path at(path);
  // For /mnt/usb/a/b with only /mnt/usb present, this stops at /mnt/usb. The root is its own
  // parent, which ends the loop.
  while (at.has_parent_path() && at != at.parent_path()) {
    at = at.parent_path();
    if (exists_no_follow(at.string(), &st)) break;
  }
  const std::string nearest = at.string();
  // A mount point with nothing mounted on it, as an unplugged drive leaves it: an empty folder.
  // (One that holds files is a plain folder in use.)
  auto away = [](const std::string& point) { return !is_mounted_on(point) && is_empty_dir(point); };

  const VolumeRef vol = removable_volume_of(path);
  if (vol.kind == VolumeRef::Kind::kMalformed) return true;
  if (vol.kind == VolumeRef::Kind::kVolume) {
    if (!exists_no_follow(vol.mount_point, &st)) return true;
    // If a folder below the mount point exists, nearest is deeper and the volume is not reported
    // offline.
    return nearest == vol.mount_point && away(nearest);
  }
  if (nearest == "/") return false;
  for (const std::string& point : fstab_points()) {
    // nearest exists, so a path under an fstab mount point that is itself missing finds no match
    // and is not offline.
    if (point == nearest) return away(nearest);
  }
  return false;
}

}  // namespace platform

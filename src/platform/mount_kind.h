// Whether a folder lies on an external drive or a network share: the Linux stand-in for the
// macOS rule "under /Volumes/ or a network path". It reads the mount table (libmount) and
// never touches the folder itself, so an unreachable share cannot stall the caller.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The rule on one mount: a network or FUSE file system (nfs, cifs, smb3, fuse.sshfs,
// fuse.gvfsd-fuse, davfs …) or a mount point under /media/, /run/media/ or /mnt/.
bool is_external_or_network_mount(std::string_view fstype, std::string_view mount_point);

// The folder's path lies on a removable volume's mount point (/media/<user>/<volume>/…,
// /run/media/<user>/<volume>/…, /mnt/<volume>/…), or the mount holding it (the longest mount
// point that is a prefix of the path, from /proc/self/mountinfo) passes the rule above.
bool is_external_or_network_folder(const std::filesystem::path& folder);

// The mount that holds a folder (the longest mount point that is a prefix of its path, from
// /proc/self/mountinfo, the topmost when several are stacked); nothing when the table cannot
// be read. Read from the table only: the folder itself is not touched.
struct MountInfo {
  std::string mount_point;
  std::string root;    // the mounted folder inside its file system ("/" for a whole one)
  std::string source;  // what was mounted
  std::string fstype;
};
std::optional<MountInfo> mount_of(const std::filesystem::path& folder);

// Whether a folder lies on a volume that is not mounted now: its path is on a removable volume
// whose mount point is missing, or the nearest folder of its path that exists is a removable
// volume's mount point or a mount point of /etc/fstab that is empty with nothing mounted on it.
// An existing folder is never offline. Only the mount points and their parents are looked at, so a
// folder created here would land on the system disk in place of the volume.
bool is_on_offline_volume(const std::filesystem::path& folder);

}  // namespace platform

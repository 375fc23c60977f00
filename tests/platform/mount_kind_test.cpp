/*
 * Checks which mounts count as external or on a network, first by file system type and mount
 * point, then for folder paths looked up on the running system.
 */
#include "platform/mount_kind.h"

#include <gtest/gtest.h>

namespace {

// Either sign is enough: nfs4 counts at any of these places, and ext4 counts at /mnt/backup. The
// parents /mnt and /media do not count themselves, only what is mounted below them.
TEST(MountKind, NetworkFuseAndRemovableMounts) {
  struct Case {
    const char* fstype;
    const char* mount_point;
    bool want;
  } cases[] = {
      {"nfs4", "/srv/lab", true},          {"cifs", "/home/u/nas", true},
      {"smb3", "/data", true},             {"fuse.sshfs", "/home/u/remote", true},
      {"fuse.gvfsd-fuse", "/run/user/1000/gvfs", true},
      {"davfs", "/home/u/dav", true},      {"fuseblk", "/home/u/usb", true},
      {"vfat", "/media/u/STICK", true},    {"exfat", "/run/media/u/DRIVE", true},
      {"ext4", "/mnt/backup", true},       {"ext4", "/", false},
      {"ext4", "/home", false},            {"tmpfs", "/tmp", false},
      {"btrfs", "/media", false},          {"ext4", "/mnt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::is_external_or_network_mount(c.fstype, c.mount_point), c.want)
        << c.fstype << " " << c.mount_point;
  }
}

TEST(MountKind, FolderOnTheSystemDiskOrOnAVolumePath) {
  // The root and /proc belong to the system, and a relative path gives false too.
  EXPECT_FALSE(platform::is_external_or_network_folder("/"));
  EXPECT_FALSE(platform::is_external_or_network_folder("/proc/self"));
  EXPECT_FALSE(platform::is_external_or_network_folder("relative/path"));
  // A volume's path counts even while the volume is not mounted.
  EXPECT_TRUE(platform::is_external_or_network_folder("/media/someone/NAS/课题"));
  // The a/.. part cancels out and leaves the path on the same volume.
  EXPECT_TRUE(platform::is_external_or_network_folder("/run/media/someone/USB/a/../b"));
  EXPECT_TRUE(platform::is_external_or_network_folder("/mnt/share/x"));
}

}  // namespace

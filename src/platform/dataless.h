// Whether a file's content lives only in a cloud drive, not on the disk: the Linux stand-in for
// the macOS dataless file flag. Linux has no such flag. Its cloud drives (rclone, onedriver,
// the desktop's online accounts) show files fetched on demand through FUSE, where a file that
// has content but no blocks allocated is one not fetched yet. On any other file system a file
// without blocks is a sparse file, whose content is local (its holes read as zeros).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace platform {

// Below this size a file may keep its content inside its inode (no blocks), so size alone never
// makes it dataless.
inline constexpr std::uint64_t kDatalessMinBytes = 4096;

// The rule: content of at least kDatalessMinBytes, no blocks, on a file system that fetches on
// demand.
bool is_dataless(std::uint64_t size, std::uint64_t blocks, bool on_demand_file_system);

// Whether a mount of this type fetches files on demand: FUSE file systems ("fuse",
// "fuse.rclone", "fuse.gvfsd-fuse" …), except "fuseblk" (NTFS and exFAT disks, whose files are
// local).
bool fetches_on_demand(std::string_view fstype);

// The rule on a file's status (read without following a link): the file system is the mount
// of the status's device, looked up once per device in /proc/self/mountinfo.
bool is_dataless_file(const struct stat& st);

// Tests cannot mount a FUSE file system: while one of these lives, the file system holding
// `folder` counts as one that fetches on demand.
class OnDemandFileSystemForTesting {
 public:
  explicit OnDemandFileSystemForTesting(const std::filesystem::path& folder);
  ~OnDemandFileSystemForTesting();
  OnDemandFileSystemForTesting(const OnDemandFileSystemForTesting&) = delete;
  OnDemandFileSystemForTesting& operator=(const OnDemandFileSystemForTesting&) = delete;
};

}  // namespace platform

// Where Linux keeps the folders that macOS keeps under /Volumes and in the home folder: the
// mount points of removable volumes, the system's shared folders and the XDG user folders.
// The folder safety rules of the case store read them; they are plain text and listing rules
// so they can be tested on any machine.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// How a path text sits on a removable volume's mount point (/media/<user>/<volume>/…,
// /run/media/<user>/<volume>/…, /mnt/<volume>/…).
struct VolumeRef {
  enum class Kind {
    kNone,       // not under a removable-volume parent
    kMalformed,  // under one, but the user or volume name is empty ("/mnt//x", "/media/")
    kVolume,     // `mount_point` is the volume's mount point
  };
  Kind kind = Kind::kNone;
  std::string mount_point;
};
VolumeRef removable_volume_of(std::string_view path_text);

// Whether a folder (given as canonical text) is the mount point of a removable volume, or the
// per-user folder that holds them (/media/<user>, /run/media/<user>).
bool is_removable_volume_root(std::string_view path_text);

// System folders refused as project folders, compared as whole paths: "/", "/home", "/media",
// "/mnt", "/run/media", "/srv", "/tmp", "/var".
const std::vector<std::string>& system_shared_folders();

// Trees of the system refused as project folders with everything inside them: "/usr", "/etc",
// "/opt", "/boot", "/root", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/proc",
// "/sys", "/dev", "/snap", "/lost+found".
const std::vector<std::string>& system_trees();

// The mount points /etc/fstab (text given) names, as written ("none" and swap entries left out).
std::vector<std::string> fstab_mount_points(std::string_view fstab_text);

// The XDG user folders (desktop, downloads, documents, music, pictures, videos, public,
// templates) from <home>/.config/user-dirs.dirs, each falling back to its English default
// (<home>/Desktop, …) when the file or its entry is missing. Paths as written, not resolved.
std::vector<std::filesystem::path> xdg_user_dirs(const std::filesystem::path& home);

// Per-user places that belong to programs, refused with everything inside them:
// <home>/.cache, <home>/.config, <home>/.local/share.
std::vector<std::filesystem::path> home_program_places(const std::filesystem::path& home);

// Whether a path component is a per-volume trash folder (".Trash-<uid>").
bool is_volume_trash_name(std::string_view name);

}  // namespace platform

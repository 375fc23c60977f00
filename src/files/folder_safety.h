// The rules that guard every place where a project folder is bound, copied or scanned: folders
// too broad to be a project folder, and folders on a volume that is not mounted. (The cloud
// placeholder tests are in file_ops.h.) None of them fails or writes anything.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace files {

// Whether a folder is refused as a project folder: the root, system and shared folders, a
// volume's mount point, the temporary folder, anything inside the vault root or containing it,
// trash and messaging-program folders at any depth, the home folder and its user folders
// (their sub-folders are allowed), and the program places of the home folder with everything
// inside them. Links are resolved when the folder exists; otherwise the path is judged as given.
bool is_overly_broad_dir(const std::filesystem::path& folder,
                         const std::filesystem::path& vault_root);

// Whether a folder is reachable now. A folder on a removable volume is looked at only when the
// volume's mount point exists, so an unmounted volume is never touched.
bool is_dir_safely_online(const std::filesystem::path& folder);

// A path's components, root ("/") first, without empty and "." components: "/a//b/" and
// "/a/b" have the same components.
std::vector<std::string> path_components(const std::filesystem::path& p);
// Component-wise equality.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether `inner` lies inside `outer` or equals it (whole components: /Users2 is not inside
// /Users).
bool path_is_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The canonical form of a path (links, "." and ".." resolved), or the path unchanged when it
// cannot be resolved.
std::filesystem::path canonical_or_same(const std::filesystem::path& p);

}  // namespace files

// Per-user configuration places and program lookup: the Linux stand-ins for
// "~/Library/Application Support" of other programs and for a bare interpreter name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Where other programs keep their per-user configuration: $XDG_CONFIG_HOME when it is an
// absolute path, else <home>/.config.
std::filesystem::path config_home(const std::filesystem::path& home);

// The first executable file named `name` in the folders of PATH, as an absolute path whose
// links are left as they are. No value when it is not found or `name` holds a slash.
std::optional<std::filesystem::path> find_on_search_path(const std::string& name);

}  // namespace platform

// Per-user folders: the Linux stand-ins for the macOS per-user locations.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The value of an environment variable when it is set to valid UTF-8 text (empty included).
std::optional<std::string> env_text(const char* name);

// The user's home folder: HOME, else USERPROFILE, else ".".
std::filesystem::path home_dir();

// Where macOS keeps "~/Library/Application Support/<product>": $XDG_DATA_HOME/<product> when
// XDG_DATA_HOME is an absolute path, else <home>/.local/share/<product>.
std::filesystem::path app_data_dir(std::string_view product);

// The running executable's path, when the system reports it.
std::optional<std::filesystem::path> executable_path();

}  // namespace platform

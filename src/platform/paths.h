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

// "~" and "~/…" name the home folder, as in a shell; any other text is answered unchanged (no
// other expansion: "~user", variables and patterns stay as typed).
std::string expand_home(std::string_view text);

// The user's documents folder when there is one now: XDG_DOCUMENTS_DIR of
// <home>/.config/user-dirs.dirs (its English default <home>/Documents when unset), else
// <home>/Documents, when that is a folder.
std::optional<std::filesystem::path> documents_folder();

// The documents folder, else the home folder.
std::filesystem::path documents_dir();

// Where macOS keeps "~/Library/Application Support/<product>": $XDG_DATA_HOME/<product> when
// XDG_DATA_HOME is an absolute path, else <home>/.local/share/<product>.
std::filesystem::path app_data_dir(std::string_view product);

// The running executable's path, when the system reports it.
std::optional<std::filesystem::path> executable_path();

}  // namespace platform

// The per-user data directory of the maker services and owner-only files inside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace platform {

// `.vantrel` in the home folder, created with its parents on every call (failures ignored).
std::filesystem::path pm_home_dir();

// Replaces `path` with `text` through a temporary file in the same folder, created 0600 and
// renamed into place, so the file is never readable by others nor seen half written. The
// error is the system's message.
common::Status write_private_file(const std::filesystem::path& path, std::string_view text);

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace platform

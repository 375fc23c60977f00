// Paths as shown to the user or stored for display.
#pragma once

#include <filesystem>
#include <string>

namespace proc_util {

// The path's bytes as UTF-8 text (invalid bytes become U+FFFD), without a leading verbatim
// prefix: "\\?\UNC\" becomes "\\", and otherwise "\\?\" is removed.
std::string clean_display_path(const std::filesystem::path& path);

}  // namespace proc_util

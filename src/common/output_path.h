// Paths that a request names for the system to write to (an export's file, a restore's output,
// a folder to fill): checked once here, before any work, and the checked text is what is used
// and handed to the stand-in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace common {

// The path with surrounding white space removed; refused when it holds a NUL character, is blank,
// is not absolute, holds a ".." component or is not UTF-8. The error is the cause alone, for the
// caller to put after the name of its step ("导出失败: " + cause).
Result<std::string> checked_output_path(std::string_view path);

// For an optional output path: none or blank gives none (the command's own default place);
// anything else must pass checked_output_path.
Result<std::optional<std::string>> checked_optional_output_path(
    const std::optional<std::string>& path);

// The same rules for a folder given as an existing place (a filing folder): the folder must also
// exist.
Result<std::string> checked_existing_folder(std::string_view path);

}  // namespace common

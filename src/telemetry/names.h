// The project names, document titles and original file names that diagnostics must not carry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "telemetry/sanitize.h"

namespace telemetry {

// Of the one project when `case_id` is given, else of every project. A database that cannot
// be read gives what could be read (possibly nothing).
SensitiveNames collect_sensitive_names(const std::filesystem::path& db_path,
                                       const std::optional<std::string>& case_id);

}  // namespace telemetry

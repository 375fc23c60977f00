// The project names, document titles, original file names, redaction entries and document text
// that diagnostics must not carry.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "telemetry/sanitize.h"

namespace telemetry {

// Of the one project when `case_id` is given, else of every project: its name, its documents'
// titles and file names, and the enabled entries of its redaction dictionary with their aliases
// and the other forms exports met. A database that cannot be read gives what could be read
// (possibly nothing).
SensitiveNames collect_sensitive_names(const std::filesystem::path& db_path,
                                       const std::optional<std::string>& case_id);

// Whether a stretch of text stands in one of the project's text blocks, as stored: looked up
// through the substring index, then read in the block itself. A failed lookup says no.
std::function<bool(const std::string&)> project_text_probe(const std::filesystem::path& db_path,
                                                           const std::string& case_id);

}  // namespace telemetry

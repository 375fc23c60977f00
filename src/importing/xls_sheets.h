// The sheets file the importer hands the office engine for a legacy .xls workbook, which the
// engine cannot read itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace importing {

// The workbook's sheets as one compact JSON array, or none when it cannot be read.
std::optional<std::string> legacy_workbook_sheets_json(const std::filesystem::path& workbook);

}  // namespace importing

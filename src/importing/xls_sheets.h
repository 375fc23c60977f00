// The sheets file the importer hands the office engine for a legacy .xls workbook, which the
// engine cannot read itself.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace importing {

// The workbook's sheets as one compact JSON array, or the reader's own line ("xls: …") when it
// cannot be read.
common::Result<std::string> legacy_workbook_sheets_json(const std::filesystem::path& workbook);

}  // namespace importing

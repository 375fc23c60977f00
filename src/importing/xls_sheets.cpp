#include "importing/xls_sheets.h"

#include <exception>

#include "native_doc/sheet.h"
#include "native_doc/workbook.h"

namespace importing {

std::optional<std::string> legacy_workbook_sheets_json(const std::filesystem::path& workbook) {
  try {
    auto sheets = native_doc::parse_excel_file(workbook);
    if (!sheets) return std::nullopt;
    return native_doc::sheets_to_json_text(*sheets);
  } catch (...) {
    return std::nullopt;  // an unreadable workbook only leaves the sheets file out
  }
}

}  // namespace importing

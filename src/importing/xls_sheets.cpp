/*
 * Turns a legacy workbook into JSON text by parsing it and then serialising its sheets, and folds
 * a parse error or anything thrown on the way into one error beginning "xls: ".
 */
#include "importing/xls_sheets.h"

#include <exception>

#include "native_doc/sheet.h"
#include "native_doc/workbook.h"

namespace importing {

common::Result<std::string> legacy_workbook_sheets_json(const std::filesystem::path& workbook) {
  try {
    auto sheets = native_doc::parse_excel_file(workbook);
    if (!sheets) return common::Error{"xls: " + sheets.error()};
    return native_doc::sheets_to_json_text(*sheets);
  } catch (const std::exception& e) {
    return common::Error{std::string("xls: ") + e.what()};
  } catch (...) {
    return common::Error{"xls: the workbook cannot be read"};
  }
}

}  // namespace importing

// Reading a workbook (.xlsx, .xlsm, .xlsb, .xls, .ods) as sheets of cell texts.
#pragma once

#include <filesystem>
#include <vector>

#include "common/result.h"
#include "native_doc/sheet.h"

namespace native_doc {

// Every readable sheet in workbook order, never an empty list (a workbook without readable
// sheets answers one empty "Sheet1"). The format is chosen by the path's extension (compared
// with case); another or no extension tries .xls, .xlsx, .xlsb and .ods in turn.
// Error: "无法打开电子表格: {}".
common::Result<std::vector<SpreadsheetSheet>> parse_excel_file(const std::filesystem::path& path);

}  // namespace native_doc

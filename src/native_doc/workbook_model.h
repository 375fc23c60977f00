// What each workbook format reader hands to the common sheet builder (used only inside
// native_doc): sparse cells in sheet coordinates, merged areas, and the date system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "native_doc/sheet.h"

namespace native_doc::wb {

enum class CellKind { Empty, Text, Int, Float, Bool, DateSerial, IsoText, Error };

struct CellValue {
  CellKind kind = CellKind::Empty;
  std::string text;   // Text, IsoText, Error
  double number = 0;  // Float, DateSerial
  std::int64_t integer = 0;
  bool boolean = false;
};

struct RawCell {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  CellValue value;
};

struct CellBox {
  std::uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;  // inclusive
};

struct RawSheet {
  std::string name;
  std::vector<RawCell> cells;
  std::vector<CellBox> merges;  // sheet coordinates
  // The used range when the reader knows it better than its cells show (a reader that drops
  // cells outside the carried window); otherwise the box around the cells with a value.
  std::optional<CellBox> used_range;
};

// One sheet of a workbook: read, or left out because it could not be read.
using SheetResult = common::Result<RawSheet>;

struct RawWorkbook {
  bool date1904 = false;
  std::vector<SheetResult> sheets;
};

// The text a cell shows (see the rules in cell_text.cpp).
std::string cell_text(const CellValue& v, bool date1904);

// Whether a number format code shows a date or time.
bool is_date_format_code(const std::string& code);
bool is_builtin_date_format(std::uint32_t id);

// Builds the sheet shown to the reader from the raw cells.
SpreadsheetSheet build_sheet(RawSheet raw, bool date1904);

// "A1" -> (0, 0); "$B$12" too. None when it is not a cell reference.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cell_ref(std::string_view ref);
// "A1:C3" -> the box; a single reference is a one-cell box.
std::optional<CellBox> parse_range_ref(std::string_view ref);

}  // namespace native_doc::wb

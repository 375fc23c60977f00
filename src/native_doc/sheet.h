// One sheet of a workbook or a delimited text file as the reader shows it: a grid of cell
// texts with its counts, the detected header row, suggested column widths and merged areas.
// The same compact JSON goes to the interface and into the importer's sheets file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"

namespace native_doc {

// Caps of what one sheet carries.
inline constexpr std::size_t kMaxSheetRows = 50'000;
inline constexpr std::size_t kMaxSheetCols = 256;

// One merged area, inclusive and 0-based, in the coordinates of the sheet's grid.
struct SpreadsheetMerge {
  std::uint32_t start_row = 0;
  std::uint32_t start_col = 0;
  std::uint32_t end_row = 0;
  std::uint32_t end_col = 0;
  bool operator==(const SpreadsheetMerge&) const = default;
};

// A cell's comment, at its place in the grid (a comment on a cell outside the grid keeps the
// sheet's own coordinates in `ref`).
struct SpreadsheetNote {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::string ref;  // the cell as the sheet names it ("B3")
  std::string author;
  std::string text;
  bool operator==(const SpreadsheetNote&) const = default;
};

struct SpreadsheetSheet {
  std::string name;
  std::uint64_t total_rows = 0;
  std::uint64_t total_cols = 0;
  bool truncated = false;
  std::uint64_t header_row_idx = 0;
  std::vector<std::uint32_t> col_widths_px;
  std::vector<std::vector<std::string>> rows;
  std::vector<SpreadsheetMerge> merges;
  // What the sheet holds beyond its grid, and what of it is not carried: its cells' comments,
  // the comments not read, the cells with text outside the carried rows and columns, the
  // formulas saved without a result (their cells show the formula), and, for a sheet that
  // could not be read at all, why (it then carries no rows).
  std::vector<SpreadsheetNote> notes;
  std::uint64_t notes_unread = 0;
  std::uint64_t cells_left_out = 0;
  std::uint64_t formulas_without_value = 0;
  std::string unreadable;
};

common::OJson to_json(const SpreadsheetMerge& m);
common::OJson to_json(const SpreadsheetNote& n);
common::OJson to_json(const SpreadsheetSheet& s);
// A list of sheets as one compact JSON array (the importer's sheets file).
std::string sheets_to_json_text(const std::vector<SpreadsheetSheet>& sheets);

// The first of the first 20 rows with more than 2 non-blank cells; else the first of the first
// 10 with more than 1; else 0.
std::size_t detect_header_row(const std::vector<std::vector<std::string>>& rows);

// Suggested pixel widths of `column_count` columns, from the header row and up to 250 rows
// after it.
std::vector<std::uint32_t> compute_col_widths_px(const std::vector<std::vector<std::string>>& rows,
                                                 std::size_t header_row_idx,
                                                 std::size_t column_count);

}  // namespace native_doc

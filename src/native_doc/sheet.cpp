/*
 * Writes sheets as JSON and works out two display hints from their cell texts: which row is the
 * header and how wide each column should be. The sheet overload of to_json nests those for merges
 * and notes, and sheets_to_json_text wraps whole sheets in one array. The header index is found
 * first, because the widths are measured from that row downwards. Nothing here keeps state between
 * calls.
 */
#include "native_doc/sheet.h"

#include <algorithm>

#include "common/utf8.h"

namespace native_doc {

common::OJson to_json(const SpreadsheetMerge& m) {
  common::OJson j = common::OJson::object();
  j["start_row"] = m.start_row;
  j["start_col"] = m.start_col;
  j["end_row"] = m.end_row;
  j["end_col"] = m.end_col;
  return j;
}

common::OJson to_json(const SpreadsheetSheet& s) {
  common::OJson j = common::OJson::object();
  j["name"] = s.name;
  j["total_rows"] = s.total_rows;
  j["total_cols"] = s.total_cols;
  j["truncated"] = s.truncated;
  j["header_row_idx"] = s.header_row_idx;
  j["col_widths_px"] = s.col_widths_px;
  j["rows"] = s.rows;
  common::OJson merges = common::OJson::array();
  for (const auto& m : s.merges) merges.push_back(to_json(m));
  j["merges"] = std::move(merges);
  // What the sheet holds beyond its grid follows only where there is some: a plain sheet keeps
  // the form the interface has always read.
  if (!s.notes.empty()) {
    common::OJson notes = common::OJson::array();
    for (const auto& n : s.notes) notes.push_back(to_json(n));
    j["notes"] = std::move(notes);
  }
  if (s.notes_unread > 0) j["notes_unread"] = s.notes_unread;
  if (s.cells_left_out > 0) j["cells_left_out"] = s.cells_left_out;
  if (s.formulas_without_value > 0) j["formulas_without_value"] = s.formulas_without_value;
  if (!s.unreadable.empty()) j["unreadable"] = s.unreadable;
  return j;
}

common::OJson to_json(const SpreadsheetNote& n) {
  common::OJson j = common::OJson::object();
  j["row"] = n.row;
  j["col"] = n.col;
  j["ref"] = n.ref;
  j["author"] = n.author;
  j["text"] = n.text;
  return j;
}

std::string sheets_to_json_text(const std::vector<SpreadsheetSheet>& sheets) {
  common::OJson arr = common::OJson::array();
  for (const auto& s : sheets) arr.push_back(to_json(s));
  return arr.dump();
}

namespace {

std::size_t filled_cells(const std::vector<std::string>& row) {
  return static_cast<std::size_t>(std::count_if(
      row.begin(), row.end(), [](const std::string& c) { return !common::utf8::is_blank(c); }));
}

// Units of a cell's first line, over at most 120 characters: 1 for ASCII, 2 for the rest.
std::uint64_t text_units(std::string_view text) {
  auto nl = text.find('\n');
  std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
  // A CRLF break leaves its carriage return at the end of the line, where it would count as a
  // character.
  if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::uint64_t units = 0;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < line.size() && chars < 120; ++chars) {
    // next moves i past the character it reads, so the loop counts characters, not bytes. A
    // negative result counts 2, like a non-ASCII character.
    const auto cp = common::utf8::next(line, i);
    units += (cp >= 0 && cp < 0x80) ? 1 : 2;
  }
  return units;
}

}  // namespace

std::size_t detect_header_row(const std::vector<std::vector<std::string>>& rows) {
  // The stricter pass covers all its rows before the looser one starts. Rows with 1, 2 and 4
  // filled cells give index 2, so a short title block is passed over; without the row of 4, the
  // second pass gives index 1.
  for (std::size_t i = 0; i < rows.size() && i < 20; ++i) {
    if (filled_cells(rows[i]) > 2) return i;
  }
  for (std::size_t i = 0; i < rows.size() && i < 10; ++i) {
    if (filled_cells(rows[i]) > 1) return i;
  }
  return 0;
}

std::vector<std::uint32_t> compute_col_widths_px(const std::vector<std::vector<std::string>>& rows,
                                                 std::size_t header_row_idx,
                                                 std::size_t column_count) {
  // Every column starts at 8 units, so an empty one still gets 8 * 8 + 26 = 90 pixels.
  std::vector<std::uint64_t> units(column_count, 8);
  // An empty grid has header index 0, which is already past its end; its columns keep the starting
  // width.
  if (header_row_idx < rows.size()) {
    const auto& header = rows[header_row_idx];
    for (std::size_t c = 0; c < column_count && c < header.size(); ++c) {
      // A header text counts 2 units more than the same text in a data row.
      units[c] = std::max(units[c], text_units(header[c]) + 2);
    }
    const std::size_t last = std::min(rows.size(), header_row_idx + 1 + 250);
    for (std::size_t r = header_row_idx + 1; r < last; ++r) {
      for (std::size_t c = 0; c < column_count && c < rows[r].size(); ++c) {
        units[c] = std::max(units[c], text_units(rows[r][c]));
      }
    }
  }
  std::vector<std::uint32_t> px;
  px.reserve(column_count);
  for (auto u : units) {
    // Each unit is 8 pixels, plus 26 per column. A data cell of 20 ASCII characters gives 186;
    // from 50 units on, the cap of 420 holds, which also keeps the cast in range.
    px.push_back(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(u * 8 + 26, 84), 420)));
  }
  return px;
}

}  // namespace native_doc

// From a workbook reader's sparse cells to the grid the reader shows.
#include <algorithm>

#include "common/utf8.h"
#include "native_doc/workbook_model.h"

namespace native_doc::wb {
namespace {

// A range supplied by the reader wins unchecked against the cells. Otherwise the box grows around
// the non-empty cells: B3 and D5 give rows 2 to 4 and columns 1 to 3. With neither, there is no
// range.
std::optional<CellBox> used_range_of(const RawSheet& raw) {
  if (raw.used_range) return raw.used_range;
  std::optional<CellBox> box;
  for (const auto& c : raw.cells) {
    if (c.value.kind == CellKind::Empty) continue;
    if (!box) {
      box = CellBox{c.row, c.col, c.row, c.col};
      continue;
    }
    box->first_row = std::min(box->first_row, c.row);
    box->last_row = std::max(box->last_row, c.row);
    box->first_col = std::min(box->first_col, c.col);
    box->last_col = std::max(box->last_col, c.col);
  }
  return box;
}

// A text already in grid coordinates, held back until the grid's final size is known.
struct PlacedText {
  std::uint32_t row, col;
  std::string text;
};

}  // namespace

// Takes all of the request or nothing, and one refusal makes every later call fail. The limits are
// compared by subtraction and division, so a huge count cannot overflow: with 1,000 text bytes
// left and 300 each, 1000 / 300 = 3, and a count of 4 is refused.
bool ReadBudget::take(std::uint64_t count, std::uint64_t text_bytes_each) {
  if (exceeded_) return false;
  const std::uint64_t cells_left = kMaxWorkbookCells - cells_;
  const std::uint64_t text_left_now = text_left();
  if (count > cells_left || (text_bytes_each != 0 && count > text_left_now / text_bytes_each)) {
    exceeded_ = true;
    return false;
  }
  cells_ += count;
  text_bytes_ += count * text_bytes_each;
  return true;
}

// Grid cells have their own counter under the same cap, but share the exceeded flag with take.
bool ReadBudget::take_grid(std::uint64_t count) {
  if (exceeded_ || count > kMaxWorkbookCells - grid_cells_) {
    exceeded_ = true;
    return false;
  }
  grid_cells_ += count;
  return true;
}

// Consumes the raw sheet and returns nothing only when the budget refuses the dense grid. Cells
// are first placed relative to the range, then the grid is sized by the texts found, and merges
// and notes are moved to match.
std::optional<SpreadsheetSheet> build_sheet(RawSheet raw, bool date1904, ReadBudget& budget) {
  SpreadsheetSheet sheet;
  sheet.name = common::utf8::lossy(raw.name);
  const auto range = used_range_of(raw);
  std::uint64_t height = 0;
  std::vector<PlacedText> placed;
  std::size_t width = 0, kept_rows = 0;
  if (range) {
    // Widened before the subtraction, so that adding 1 to a full 32-bit span does not wrap to 0.
    height = static_cast<std::uint64_t>(range->last_row) - range->first_row + 1;
    const std::uint64_t range_width =
        static_cast<std::uint64_t>(range->last_col) - range->first_col + 1;
    const std::uint64_t cols = std::min<std::uint64_t>(range_width, kMaxSheetCols);
    const std::uint64_t rows = std::min<std::uint64_t>(height, kMaxSheetRows);
    for (auto& c : raw.cells) {
      // Must come before the unsigned subtractions below, which would wrap for a cell ahead of the
      // range.
      if (c.row < range->first_row || c.col < range->first_col) continue;
      const std::uint64_t r = c.row - range->first_row, k = c.col - range->first_col;
      if (r >= rows || k >= cols) {
        if (!common::utf8::is_blank(cell_text(c.value, date1904))) ++sheet.cells_left_out;
        continue;
      }
      std::string text = common::utf8::lossy(cell_text(c.value, date1904));
      if (!common::utf8::is_blank(text)) {
        // Only non-blank text extends the grid. A range of A1:Z100 whose last texts are in C4 and
        // B10 gives 10 rows of 3 columns.
        width = std::max<std::size_t>(width, k + 1);
        kept_rows = std::max<std::size_t>(kept_rows, r + 1);
      }
      placed.push_back(
          {static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(k), std::move(text)});
    }
    // The raw cells are given up before the dense grid is allocated, to keep the two from being
    // held together.
    raw.cells.clear();
    raw.cells.shrink_to_fit();
  }
  // The grid is dense: two cells far apart make a large one.
  if (!budget.take_grid(static_cast<std::uint64_t>(kept_rows) * width)) return std::nullopt;
  sheet.rows.assign(kept_rows, std::vector<std::string>(width));
  for (auto& p : placed) {
    // Blank texts were placed too and can lie beyond the final size.
    if (p.row < kept_rows && p.col < width) sheet.rows[p.row][p.col] = std::move(p.text);
  }

  if (range) {
    for (const auto& m : raw.merges) {
      // Areas are moved into the grid's coordinates, which start at the used range's first cell.
      if (m.last_row < range->first_row || m.last_col < range->first_col) continue;
      const bool spans = m.first_row < m.last_row || m.first_col < m.last_col;
      if (!spans) continue;
      SpreadsheetMerge g;
      // A merge that begins ahead of the range is clipped to its edge: with a range from B2, A1:C3
      // becomes rows 0 to 1 and columns 0 to 1.
      g.start_row = m.first_row > range->first_row ? m.first_row - range->first_row : 0;
      g.start_col = m.first_col > range->first_col ? m.first_col - range->first_col : 0;
      g.end_row = m.last_row - range->first_row;
      g.end_col = m.last_col - range->first_col;
      // Also drops every merge when the grid is empty, so the subtractions of 1 below cannot wrap.
      if (g.start_row >= kept_rows || g.start_col >= width) continue;
      g.end_row = std::min<std::uint32_t>(g.end_row, static_cast<std::uint32_t>(kept_rows - 1));
      g.end_col = std::min<std::uint32_t>(g.end_col, static_cast<std::uint32_t>(width - 1));
      sheet.merges.push_back(g);
    }
  }

  for (auto& n : raw.notes) {
    SpreadsheetNote note;
    note.ref = cell_ref_text(n.row, n.col);
    note.author = common::utf8::lossy(n.author);
    note.text = common::utf8::lossy(n.text);
    // Notes are not clipped to the kept rows and columns, so a position can lie past the grid.
    if (range && n.row >= range->first_row && n.col >= range->first_col) {
      note.row = n.row - range->first_row;
      note.col = n.col - range->first_col;
    } else {
      note.row = n.row;
      note.col = n.col;
    }
    sheet.notes.push_back(std::move(note));
  }
  sheet.notes_unread = raw.notes_unread;
  // Added to the count that the placing loop has already made.
  sheet.cells_left_out += raw.cells_outside_window;
  sheet.formulas_without_value = raw.formulas_without_value;

  sheet.header_row_idx = detect_header_row(sheet.rows);
  sheet.col_widths_px = compute_col_widths_px(sheet.rows, sheet.header_row_idx, width);
  sheet.total_cols = width;
  sheet.truncated = height > kMaxSheetRows;
  // A range of 60,000 rows reports 60,000 though at most 50,000 are carried; a shorter one reports
  // only the kept rows, without blank ones at the end.
  sheet.total_rows = sheet.truncated ? height : kept_rows;
  return sheet;
}

}  // namespace native_doc::wb

// What each workbook format reader hands to the common sheet builder (used only inside
// native_doc): sparse cells in sheet coordinates, merged areas, and the date system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "native_doc/number_format.h"
#include "native_doc/sheet.h"

namespace native_doc::wb {

// Formula: a formula saved without its result; its text is the formula without the "=".
enum class CellKind { Empty, Text, Int, Float, Bool, DateSerial, IsoText, Error, Formula };

// What a number format shows of a date serial: the day, the time of day, both, or a span of time
// ([h]:mm:ss); None for formats that show numbers.
enum class DateKind : std::uint8_t { None, Date, Time, DateTime, Duration };

struct CellValue {
  CellKind kind = CellKind::Empty;
  std::string text;   // Text, IsoText, Error
  double number = 0;  // Float, DateSerial
  std::int64_t integer = 0;
  bool boolean = false;
  FormatRef format = nullptr;  // Float, DateSerial: its number format (none: General)
};

struct RawCell {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  CellValue value;
};

struct CellBox {
  std::uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;  // inclusive
};

// A cell's comment as its workbook holds it.
struct RawNote {
  std::uint32_t row = 0, col = 0;  // sheet coordinates
  std::string author;
  std::string text;
};

struct RawSheet {
  std::string name;
  std::vector<RawCell> cells;
  std::vector<CellBox> merges;  // sheet coordinates
  std::vector<RawNote> notes;
  // Comments the reader counts but does not read (legacy workbooks keep theirs in drawing
  // objects).
  std::uint64_t notes_unread = 0;
  // Formulas saved without their result: shown as the formula ("=SUM(A1:A3)"), counted here.
  std::uint64_t formulas_without_value = 0;
  // Cells with text that a reader already left out for lying past the rows and columns a sheet
  // carries (one that keeps only the carried window).
  std::uint64_t cells_outside_window = 0;
  // The used range when the reader knows it better than its cells show (a reader that drops
  // cells outside the carried window); otherwise the box around the cells with a value.
  std::optional<CellBox> used_range;
};

// Bounds on what reading one workbook may produce, over all its sheets: the cells its readers
// keep and the text they hold, and the cells of the grids the reader is answered. Counted while
// reading, before anything is made, so that a small file that claims a huge sheet (a row
// repeated a million times, one long shared string used everywhere, two cells far apart) is
// refused at once instead of filling memory.
inline constexpr std::uint64_t kMaxWorkbookCells = 4'000'000;
inline constexpr std::uint64_t kMaxWorkbookTextBytes = 64ull << 20;

class ReadBudget {
 public:
  // Takes `count` cells holding `text_bytes_each` bytes of text each; false once past a bound.
  bool take(std::uint64_t count, std::uint64_t text_bytes_each = 0);
  // Takes `count` cells of an answered grid.
  bool take_grid(std::uint64_t count);
  bool exceeded() const { return exceeded_; }
  std::uint64_t text_left() const {
    return text_bytes_ >= kMaxWorkbookTextBytes ? 0 : kMaxWorkbookTextBytes - text_bytes_;
  }

 private:
  std::uint64_t cells_ = 0, text_bytes_ = 0, grid_cells_ = 0;
  bool exceeded_ = false;
};

// The text bytes a cell value carries into the answer.
inline std::uint64_t text_bytes(const CellValue& v) { return v.text.size(); }

// One sheet of a workbook: read, or the reason it could not be.
using SheetResult = common::Result<RawSheet>;

struct NamedSheet {
  std::string name;
  SheetResult sheet;
};

struct RawWorkbook {
  bool date1904 = false;
  std::vector<NamedSheet> sheets;
};

// The text a cell shows (see the rules in cell_text.cpp).
std::string cell_text(const CellValue& v, bool date1904);

// What a number format code shows of a date serial (its first section decides), and the same of
// a built-in format id.
DateKind date_format_kind(const std::string& code);
DateKind builtin_date_kind(std::uint32_t id);

// A cell holding the number `d` in `format`: a date serial when the format shows a date, else a
// number.
CellValue number_cell(double d, FormatRef format);
// The same in a format that shows dates as YYYY-MM-DD and times as HH:MM:SS (what the locale
// dependent built-in formats show), of kind `kind`.
CellValue number_cell(double d, DateKind kind);

// Pieces the number formats share with the plain cell texts.
struct SerialParts {
  std::int64_t year;
  unsigned month, day;
  int weekday;  // 0 Sunday
  int hour, minute, second, milli;
  std::int64_t total_ms;  // the whole serial, for spans of time
};
// The parts of a date serial, counted from 1899-12-30 (1904-01-01 in the 1904 system); none
// outside 0000-01-01 to 9999-12-31 and for the 29 February 1900 that never was.
std::optional<SerialParts> serial_parts(double serial, bool date1904);
// A serial as YYYY-MM-DD, HH:MM:SS, both (midnight left out) or a span of hours, by `kind`.
std::optional<std::string> serial_text(double serial, bool date1904, DateKind kind);
// A number with no format: no decimals when it has none, else up to 8.
std::string general_number_text(double v);

// Builds the sheet shown to the reader from the raw cells; none when its grid passes the budget.
std::optional<SpreadsheetSheet> build_sheet(RawSheet raw, bool date1904, ReadBudget& budget);

// (0, 0) -> "A1".
std::string cell_ref_text(std::uint32_t row, std::uint32_t col);
// "A1" -> (0, 0); "$B$12" too. None when it is not a cell reference.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cell_ref(std::string_view ref);
// "A1:C3" -> the box; a single reference is a one-cell box.
std::optional<CellBox> parse_range_ref(std::string_view ref);

}  // namespace native_doc::wb

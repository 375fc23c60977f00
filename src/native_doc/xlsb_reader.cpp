// Binary workbooks (.xlsb): the OOXML package with BIFF12 record streams as parts.
#include <map>

#include "native_doc/binary_cursor.h"
#include "native_doc/format_readers.h"
#include "native_doc/native_errors.h"
#include "native_doc/ooxml_parts.h"

namespace native_doc::wb {
namespace {

// Record types used here.
enum : std::uint32_t {
  // read_sheet picks out value cells by testing for the span kCellRk to kFmlaError, so the numbers
  // 2 to 11 must stay reserved for cell records.
  kRowHdr = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellSt = 6,
  kCellIsst = 7,
  kFmlaString = 8,
  kFmlaNum = 9,
  kFmlaBool = 10,
  kFmlaError = 11,
  kSstItem = 19,
  kFmt = 44,
  kXf = 47,
  kWbProp = 153,
  kBundleSh = 156,
  kMergeCell = 176,
  kBeginCellXfs = 617,
  kEndCellXfs = 618,
};

// data is a view and owns nothing: the bytes of the part must outlive each Record taken from it.
struct Record {
  std::uint32_t type;
  std::string_view data;
};

// Walks the records of a part: a type of 1 or 2 bytes and a size of 1 to 4 bytes, 7 bits each.
class RecordReader {
 public:
  explicit RecordReader(std::string_view part) : c_(part) {}
  // Returns false both at a clean end and on a record cut short; failed() tells the two apart
  // after the loop. Testing at_end() first keeps a clean end from counting as a failed read. rec
  // may be used only after true.
  bool next(Record& rec) {
    if (c_.at_end()) return false;
    std::uint32_t type = c_.u8();
    // The second byte supplies the higher seven bits: 0xE9 0x04 gives 0x69 + (4 << 7) = 617,
    // kBeginCellXfs.
    if (type & 0x80) type = (type & 0x7F) | (static_cast<std::uint32_t>(c_.u8() & 0x7F) << 7);
    std::uint32_t size = 0;
    // Low bits come first: 0x85 0x01 gives 5 + (1 << 7) = 133. The loop stops after four bytes
    // whatever the last continuation bit says, so a size stays below 2^28.
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t b = c_.u8();
      size |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    rec.type = type;
    rec.data = c_.bytes(size);
    return !c_.failed();
  }
  bool failed() const { return c_.failed(); }

 private:
  Cursor c_;
};

// Reads a 32-bit count of UTF-16 units, then the units. The count 0xFFFFFFFF marks a null string;
// a count larger than the bytes left can hold, such as 6 units with 10 bytes left, also gives an
// empty string, and the cursor then stays just behind the count.
std::string wide_string(Cursor& c) {
  const std::uint32_t n = c.u32();
  if (n == 0xFFFFFFFFu || n > c.left() / 2) return {};
  return c.utf16(n);
}

struct Styles {
  std::vector<FormatRef> xf_format;  // each cell format's number format
};

// Collects ids first and resolves them after the loop, so a format code may come before or after
// the xf that uses it.
Styles read_styles(std::string_view part) {
  std::map<std::uint32_t, std::string> custom;
  std::vector<std::uint32_t> xf_formats;
  RecordReader rr(part);
  Record rec;
  bool in_cell_xfs = false;
  while (rr.next(rec)) {
    Cursor c(rec.data);
    if (rec.type == kFmt) {
      const std::uint16_t id = c.u16();
      custom[id] = wide_string(c);
    } else if (rec.type == kBeginCellXfs) {
      in_cell_xfs = true;
    } else if (rec.type == kEndCellXfs) {
      in_cell_xfs = false;
    } else if (rec.type == kXf && in_cell_xfs) {
      c.u16();
      xf_formats.push_back(c.u16());
    }
  }
  Styles styles;
  for (auto id : xf_formats) {
    // A code defined in the workbook wins over the built-in format of the same id.
    auto it = custom.find(id);
    styles.xf_format.push_back(it != custom.end() ? parse_number_format(it->second)
                                                  : builtin_number_format(id));
  }
  return styles;
}

// Cell records carry a column but no row, so the row comes from the last row header seen. Errors
// returned here belong to this sheet; read_xlsb asks the budget afterwards whether the whole
// workbook must be refused.
SheetResult read_sheet(std::string_view part, const std::string& name,
                       const std::vector<std::string>& sst, const Styles& styles,
                       ReadBudget& budget) {
  RawSheet sheet;
  sheet.name = name;
  RecordReader rr(part);
  Record rec;
  std::uint32_t row = 0;
  while (rr.next(rec)) {
    Cursor c(rec.data);
    if (rec.type == kRowHdr) {
      row = c.u32();
      continue;
    }
    if (rec.type == kMergeCell) {
      CellBox box;
      box.first_row = c.u32();
      box.last_row = c.u32();
      box.first_col = c.u32();
      box.last_col = c.u32();
      // An inverted or truncated box is dropped, so the merges kept have first <= last on both
      // axes.
      if (!c.failed() && box.first_row <= box.last_row && box.first_col <= box.last_col) {
        sheet.merges.push_back(box);
      }
      continue;
    }
    if (rec.type < kCellRk || rec.type > kFmlaError) continue;
    const std::uint32_t col = c.u32();
    // The style index is the low 24 bits; the top byte is masked off, so 0x01000005 means style 5.
    // An index past the table gives a null format.
    const std::uint32_t style = c.u32() & 0xFFFFFFu;
    const FormatRef format = style < styles.xf_format.size() ? styles.xf_format[style] : nullptr;
    CellValue v;
    auto number = [&](double d) { v = number_cell(d, format); };
    switch (rec.type) {
      case kCellRk:
        number(rk_value(c.u32()));
        break;
      case kCellReal:
      // A formula record begins with its saved result in the layout of the plain cell, so both
      // share a case; whatever follows the result is left unread.
      case kFmlaNum:
        number(c.f64());
        break;
      case kCellBool:
      case kFmlaBool:
        v.kind = CellKind::Bool;
        v.boolean = c.u8() != 0;
        break;
      case kCellError:
      case kFmlaError:
        v = {CellKind::Error, error_text(c.u8())};
        break;
      case kCellSt:
      case kFmlaString:
        v = {CellKind::Text, wide_string(c)};
        break;
      case kCellIsst: {
        const std::uint32_t idx = c.u32();
        // An index past the table leaves v empty, and the cell is dropped below.
        if (idx < sst.size()) v = {CellKind::Text, sst[idx]};
        break;
      }
      default:
        break;
    }
    // A cell record that is too short costs only that cell: c covers this record alone, and rr
    // already stands at the next one.
    if (c.failed() || v.kind == CellKind::Empty) continue;
    if (!budget.take(1, text_bytes(v))) return workbook_too_large();
    sheet.cells.push_back({row, col, std::move(v)});
  }
  // The cells gathered so far are discarded too, so a cut-off sheet is not passed on as a complete
  // one.
  if (rr.failed()) return common::Error{"Xlsb error: truncated record in sheet " + name};
  return sheet;
}

}  // namespace

common::Result<RawWorkbook> read_xlsb(const std::filesystem::path& path, ReadBudget& budget,
                                      ZipLimits limits) {
  auto opened = ZipReader::open(path, limits);
  if (!opened.ok()) return opened.failure();
  ZipReader& zip = *opened.value();
  auto wb_found = workbook_part(zip, "xl/workbook.bin");
  if (!wb_found.ok()) return wb_found.failure();
  const std::string wb_part = wb_found.value();
  // The length test must come first: with a shorter name size() - 4 would wrap around and compare
  // would throw.
  if (wb_part.size() < 4 || wb_part.compare(wb_part.size() - 4, 4, ".bin") != 0) {
    return common::Error{"Xlsb error: not a binary workbook"};
  }
  auto wb_bytes = zip.read(wb_part);
  if (!wb_bytes.ok()) return wb_bytes.failure();
  auto rels = read_relationships(zip, wb_part);
  if (!rels.ok()) return rels.failure();

  std::vector<std::string> sst;
  const std::string sst_part =
      part_of_type(rels.value(), "/sharedStrings", folder_of(wb_part) + "sharedStrings.bin");
  auto sst_bytes = zip.read_optional(sst_part);
  if (!sst_bytes.ok()) return sst_bytes.failure();
  if (sst_bytes.value()) {
    RecordReader rr(*sst_bytes.value());
    Record rec;
    while (rr.next(rec)) {
      if (rec.type != kSstItem) continue;
      Cursor c(rec.data);
      c.u8();  // flags of the rich string
      // An empty string is stored as well, because cells address this table by position.
      sst.push_back(wide_string(c));
    }
  }
  Styles styles;
  const std::string styles_part =
      part_of_type(rels.value(), "/styles", folder_of(wb_part) + "styles.bin");
  auto styles_bytes = zip.read_optional(styles_part);
  if (!styles_bytes.ok()) return styles_bytes.failure();
  if (styles_bytes.value()) styles = read_styles(*styles_bytes.value());

  RawWorkbook book;
  RecordReader rr(wb_bytes.value());
  Record rec;
  struct Entry {
    std::string name, rel_id;
  };
  std::vector<Entry> entries;
  // Sheet entries are gathered before any sheet is read, so a truncated workbook part is refused
  // first.
  while (rr.next(rec)) {
    Cursor c(rec.data);
    if (rec.type == kWbProp) {
      book.date1904 = (c.u32() & 0x1) != 0;
    } else if (rec.type == kBundleSh) {
      c.u32();  // visibility
      c.u32();  // tab id
      Entry e;
      e.rel_id = wide_string(c);
      e.name = wide_string(c);
      entries.push_back(std::move(e));
    }
  }
  if (rr.failed()) return common::Error{"Xlsb error: truncated record in " + wb_part};
  for (const auto& e : entries) {
    auto it = rels.value().find(e.rel_id);
    if (it == rels.value().end()) {
      // The sheet keeps its place in the list with an error as its result, and the remaining
      // sheets are still read.
      book.sheets.push_back({e.name, common::Error{"missing relationship " + e.rel_id}});
      continue;
    }
    auto bytes = zip.read(it->second.target);
    if (!bytes.ok()) {
      // A limit reached in the package ends the whole read; another failure is recorded for this
      // sheet alone.
      if (zip.limit_hit()) return bytes.failure();
      book.sheets.push_back({e.name, bytes.failure()});
      continue;
    }
    book.sheets.push_back({e.name, read_sheet(bytes.value(), e.name, sst, styles, budget)});
    if (budget.exceeded()) return workbook_too_large();
  }
  return book;
}

}  // namespace native_doc::wb

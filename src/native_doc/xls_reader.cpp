// Legacy workbooks (.xls, BIFF8) read from the "Workbook" stream of their compound file: the
// globals (sheets, shared strings, formats, date system), then each worksheet's cells and
// merged areas.
#include <algorithm>
#include <map>
#include <optional>

#include "common/utf8.h"
#include "native_doc/binary_cursor.h"
#include "native_doc/cfb_reader.h"
#include "native_doc/file_io.h"
#include "native_doc/format_readers.h"
#include "native_doc/native_errors.h"

namespace native_doc::wb {
namespace {

enum : std::uint16_t {
  kFormula = 0x0006,
  kNote = 0x001C,
  kObj = 0x005D,
  kTxo = 0x01B6,
  kEof = 0x000A,
  kDateMode = 0x0022,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kXf = 0x00E0,
  kMergedCells = 0x00E5,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kFormat = 0x041E,
  kBof = 0x0809,
};

struct Record {
  std::uint16_t type = 0;
  std::string_view data;
  std::vector<std::string_view> continues;  // the CONTINUE records that follow it
};

// Reads records from an offset of the stream, gathering CONTINUE records into the one before.
class Records {
 public:
  Records(std::string_view stream, std::size_t offset) : s_(stream), pos_(offset) {}
  bool next(Record& rec) {
    if (!read_one(rec.type, rec.data)) return false;
    rec.continues.clear();
    std::uint16_t t;
    std::string_view d;
    std::size_t save = pos_;
    while (read_one(t, d) && t == kContinue) {
      rec.continues.push_back(d);
      save = pos_;
    }
    pos_ = save;
    return true;
  }

 private:
  bool read_one(std::uint16_t& type, std::string_view& data) {
    if (pos_ + 4 > s_.size()) return false;
    Cursor c(s_.substr(pos_, 4));
    type = c.u16();
    const std::uint16_t len = c.u16();
    if (pos_ + 4 + len > s_.size()) return false;
    data = s_.substr(pos_ + 4, len);
    pos_ += 4 + len;
    return true;
  }
  std::string_view s_;
  std::size_t pos_;
};

// Reads across a record and its CONTINUE records. Character data that crosses into a
// CONTINUE record starts there with a fresh option byte saying whether it is 8- or 16-bit.
class SegmentReader {
 public:
  explicit SegmentReader(const Record& rec) {
    segs_.push_back(rec.data);
    segs_.insert(segs_.end(), rec.continues.begin(), rec.continues.end());
  }
  bool failed() const { return failed_; }
  std::uint8_t u8() {
    if (!ensure()) return 0;
    return static_cast<std::uint8_t>(segs_[seg_][off_++]);
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  std::uint32_t u32() {
    return static_cast<std::uint32_t>(u16() | (static_cast<std::uint32_t>(u16()) << 16));
  }
  void skip(std::size_t n) {
    while (n > 0 && ensure()) {
      const std::size_t step = std::min(n, segs_[seg_].size() - off_);
      off_ += step;
      n -= step;
    }
  }
  std::string chars(std::size_t count, bool high_byte) {
    std::u16string u;
    u.reserve(count);
    while (u.size() < count) {
      if (off_ >= segs_[seg_].size()) {
        if (seg_ + 1 >= segs_.size()) {
          failed_ = true;
          break;
        }
        ++seg_;
        off_ = 0;
        high_byte = (u8() & 0x1) != 0;
        continue;
      }
      if (high_byte) {
        if (off_ + 2 > segs_[seg_].size()) {
          failed_ = true;
          break;
        }
        const auto lo = static_cast<std::uint8_t>(segs_[seg_][off_]);
        const auto hi = static_cast<std::uint8_t>(segs_[seg_][off_ + 1]);
        u.push_back(static_cast<char16_t>(lo | (hi << 8)));
        off_ += 2;
      } else {
        u.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(segs_[seg_][off_++])));
      }
    }
    std::string out;
    common::utf8::append_utf16(out, u);
    return out;
  }
  // An XLUnicodeRichExtendedString (the shared strings) or, with `rich_ext` false, a plain
  // XLUnicodeString.
  std::string unicode_string(bool rich_ext = true) {
    const std::uint16_t cch = u16();
    const std::uint8_t flags = u8();
    std::uint16_t runs = 0;
    std::uint32_t ext = 0;
    if (rich_ext && (flags & 0x8)) runs = u16();
    if (rich_ext && (flags & 0x4)) ext = u32();
    std::string s = chars(cch, (flags & 0x1) != 0);
    skip(static_cast<std::size_t>(runs) * 4);
    skip(ext);
    return s;
  }

 private:
  bool ensure() {
    while (seg_ < segs_.size() && off_ >= segs_[seg_].size()) {
      ++seg_;
      off_ = 0;
    }
    if (seg_ >= segs_.size()) {
      seg_ = segs_.size() - 1;
      off_ = segs_[seg_].size();
      failed_ = true;
      return false;
    }
    return true;
  }
  std::vector<std::string_view> segs_;
  std::size_t seg_ = 0, off_ = 0;
  bool failed_ = false;
};

std::string short_unicode_string(Cursor& c) {
  const std::uint8_t cch = c.u8();
  const std::uint8_t flags = c.u8();
  if (flags & 0x1) return c.utf16(cch);
  std::u16string u;
  for (auto ch : c.bytes(cch)) u.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(ch)));
  std::string out;
  common::utf8::append_utf16(out, u);
  return out;
}

struct Globals {
  bool date1904 = false;
  std::vector<std::string> sst;
  std::vector<FormatRef> xf_format;  // each cell format's number format
  struct Sheet {
    std::string name;
    std::uint32_t offset;
    std::uint8_t kind;
  };
  std::vector<Sheet> sheets;
};

common::Result<Globals> read_globals(std::string_view stream) {
  Records records(stream, 0);
  Record rec;
  if (!records.next(rec) || rec.type != kBof) return common::Error{"Xls error: no BOF record"};
  {
    Cursor c(rec.data);
    if (c.u16() != 0x0600) return common::Error{"Xls error: only BIFF8 workbooks are supported"};
  }
  Globals g;
  std::map<std::uint16_t, std::string> formats;
  std::vector<std::uint16_t> xf_formats;
  while (records.next(rec) && rec.type != kEof) {
    Cursor c(rec.data);
    switch (rec.type) {
      case kFilePass:
        return common::Error{"Xls error: the workbook is encrypted"};
      case kDateMode:
        g.date1904 = c.u16() == 1;
        break;
      case kFormat: {
        SegmentReader r(rec);
        const std::uint16_t id = r.u16();
        formats[id] = r.unicode_string(false);
        break;
      }
      case kXf:
        c.u16();
        xf_formats.push_back(c.u16());
        break;
      case kBoundSheet: {
        Globals::Sheet s;
        s.offset = c.u32();
        c.u8();  // visibility
        s.kind = c.u8();
        s.name = short_unicode_string(c);
        g.sheets.push_back(std::move(s));
        break;
      }
      case kSst: {
        SegmentReader r(rec);
        r.u32();
        const std::uint32_t unique = r.u32();
        for (std::uint32_t i = 0; i < unique && !r.failed(); ++i) {
          std::string s = r.unicode_string();
          if (r.failed()) break;
          g.sst.push_back(std::move(s));
        }
        break;
      }
      default:
        break;
    }
  }
  for (auto id : xf_formats) {
    auto it = formats.find(id);
    g.xf_format.push_back(it != formats.end() ? parse_number_format(it->second)
                                              : builtin_number_format(id));
  }
  return g;
}

SheetResult read_sheet(std::string_view stream, const Globals& g, const Globals::Sheet& s,
                       ReadBudget& budget) {
  if (s.kind != 0) return common::Error{"Xls error: not a worksheet"};
  if (s.offset >= stream.size()) return common::Error{"Xls error: sheet outside the stream"};
  RawSheet sheet;
  sheet.name = s.name;
  Records records(stream, s.offset);
  Record rec;
  if (!records.next(rec) || rec.type != kBof) return common::Error{"Xls error: sheet without BOF"};
  int depth = 1;
  auto format_of = [&](std::uint16_t xf) {
    return xf < g.xf_format.size() ? g.xf_format[xf] : nullptr;
  };
  auto add = [&](std::uint32_t row, std::uint32_t col, CellValue v) {
    if (budget.take(1, text_bytes(v))) sheet.cells.push_back({row, col, std::move(v)});
  };
  auto number = [&](std::uint16_t row, std::uint16_t col, std::uint16_t xf, double d) {
    add(row, col, number_cell(d, format_of(xf)));
  };
  // Comments: an OBJ record of a comment object gives its id, the TXO record after it its text
  // (in the CONTINUE records that follow), a NOTE record its cell and author.
  std::map<std::uint16_t, std::string> note_texts;
  std::optional<std::uint16_t> pending_note_obj;
  // A formula whose result is text: the text follows in a STRING record.
  bool pending_string = false;
  std::uint16_t pending_row = 0, pending_col = 0;
  while (depth > 0 && !budget.exceeded() && records.next(rec)) {
    if (rec.type == kBof) {
      ++depth;  // an embedded chart's substream
      continue;
    }
    if (rec.type == kEof) {
      --depth;
      continue;
    }
    if (depth != 1) continue;
    Cursor c(rec.data);
    switch (rec.type) {
      case kLabelSst: {
        const std::uint16_t row = c.u16(), col = c.u16();
        c.u16();
        const std::uint32_t idx = c.u32();
        if (!c.failed() && idx < g.sst.size()) add(row, col, {CellKind::Text, g.sst[idx]});
        break;
      }
      case kLabel: {
        SegmentReader r(rec);
        const std::uint16_t row = r.u16(), col = r.u16();
        r.u16();
        std::string text = r.unicode_string(false);
        if (!r.failed()) add(row, col, {CellKind::Text, std::move(text)});
        break;
      }
      case kNumber: {
        const std::uint16_t row = c.u16(), col = c.u16(), xf = c.u16();
        const double d = c.f64();
        if (!c.failed()) number(row, col, xf, d);
        break;
      }
      case kRk: {
        const std::uint16_t row = c.u16(), col = c.u16(), xf = c.u16();
        const std::uint32_t rk = c.u32();
        if (!c.failed()) number(row, col, xf, rk_value(rk));
        break;
      }
      case kMulRk: {
        const std::uint16_t row = c.u16();
        std::uint16_t col = c.u16();
        while (c.left() >= 8) {  // 6 per cell, and the last column at the end
          const std::uint16_t xf = c.u16();
          const std::uint32_t rk = c.u32();
          number(row, col++, xf, rk_value(rk));
        }
        break;
      }
      case kBoolErr: {
        const std::uint16_t row = c.u16(), col = c.u16();
        c.u16();
        const std::uint8_t value = c.u8(), is_error = c.u8();
        if (c.failed()) break;
        CellValue v;
        if (is_error) {
          v = {CellKind::Error, error_text(value)};
        } else {
          v.kind = CellKind::Bool;
          v.boolean = value != 0;
        }
        add(row, col, std::move(v));
        break;
      }
      case kFormula: {
        const std::uint16_t row = c.u16(), col = c.u16(), xf = c.u16();
        auto result = c.bytes(8);
        if (c.failed()) break;
        const auto b = [&](int i) { return static_cast<std::uint8_t>(result[i]); };
        if (b(6) == 0xFF && b(7) == 0xFF) {
          switch (b(0)) {
            case 0:
              pending_string = true, pending_row = row, pending_col = col;
              break;
            case 1: {
              CellValue v;
              v.kind = CellKind::Bool;
              v.boolean = b(2) != 0;
              add(row, col, std::move(v));
              break;
            }
            case 2:
              add(row, col, {CellKind::Error, error_text(b(2))});
              break;
            case 3:
              add(row, col, {CellKind::Text, ""});
              break;
            default:
              break;
          }
        } else {
          Cursor rc(result);
          number(row, col, xf, rc.f64());
        }
        break;
      }
      case kString: {
        if (!pending_string) break;
        SegmentReader r(rec);
        std::string text = r.unicode_string(false);
        if (!r.failed()) {
          add(pending_row, pending_col, {CellKind::Text, std::move(text)});
        }
        pending_string = false;
        break;
      }
      case kObj: {
        // The first sub-record is the common one: type 0x15, its kind (0x19: a comment), its id.
        const std::uint16_t ft = c.u16(), cb = c.u16(), ot = c.u16(), id = c.u16();
        pending_note_obj.reset();
        if (!c.failed() && ft == 0x15 && cb >= 4 && ot == 0x19) pending_note_obj = id;
        break;
      }
      case kTxo: {
        if (!pending_note_obj) break;
        c.skip(10);
        const std::uint16_t chars = c.u16();
        std::string text;
        std::size_t left = chars;
        for (std::string_view piece : rec.continues) {
          if (left == 0 || piece.empty()) break;
          Cursor t(piece);
          const bool wide = (t.u8() & 0x1) != 0;
          const std::size_t here = std::min(left, t.left() / (wide ? 2 : 1));
          if (wide) {
            text += t.utf16(here);
          } else {
            std::u16string u;
            for (auto ch : t.bytes(here))
              u.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(ch)));
            common::utf8::append_utf16(text, u);
          }
          left -= here;
        }
        if (budget.take(1, text.size())) note_texts[*pending_note_obj] = std::move(text);
        pending_note_obj.reset();
        break;
      }
      case kNote: {
        SegmentReader r(rec);
        const std::uint16_t row = r.u16(), col = r.u16();
        r.u16();
        const std::uint16_t obj = r.u16();
        std::string author = r.unicode_string(false);
        auto it = note_texts.find(obj);
        if (r.failed() || it == note_texts.end()) {
          ++sheet.notes_unread;
          break;
        }
        sheet.notes.push_back(RawNote{row, col, std::move(author), std::move(it->second)});
        note_texts.erase(it);
        break;
      }
      case kMergedCells: {
        const std::uint16_t count = c.u16();
        for (std::uint16_t i = 0; i < count && c.left() >= 8; ++i) {
          CellBox box;
          box.first_row = c.u16();
          box.last_row = c.u16();
          box.first_col = c.u16();
          box.last_col = c.u16();
          if (box.first_row <= box.last_row && box.first_col <= box.last_col)
            sheet.merges.push_back(box);
        }
        break;
      }
      default:
        break;
    }
  }
  if (budget.exceeded()) return workbook_too_large();
  return sheet;
}

}  // namespace

common::Result<RawWorkbook> read_xls(const std::filesystem::path& path, ReadBudget& budget) {
  auto file = read_file_bytes(path);
  if (!file.ok()) return common::with_words("Xls error: ", file.failure());
  auto stream = cfb::read_stream(file.value(), "Workbook");
  if (!stream.ok()) {
    if (cfb::read_stream(file.value(), "Book").ok()) {
      return common::Error{"Xls error: only BIFF8 workbooks are supported"};
    }
    return stream.failure();
  }
  file.value().clear();
  file.value().shrink_to_fit();
  auto globals = read_globals(stream.value());
  if (!globals.ok()) return globals.failure();
  RawWorkbook book;
  book.date1904 = globals.value().date1904;
  for (const auto& s : globals.value().sheets) {
    book.sheets.push_back({s.name, read_sheet(stream.value(), globals.value(), s, budget)});
    if (budget.exceeded()) return workbook_too_large();
  }
  return book;
}

}  // namespace native_doc::wb

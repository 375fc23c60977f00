// OpenDocument spreadsheets (.ods). Rows and cells may carry repeat counts in the millions (a
// styled but empty tail), so each table is walked twice: once for the used range, once to keep
// only the cells inside the window the sheet can carry.
#include <algorithm>
#include <cstring>
#include <functional>

#include "common/utf8.h"
#include "native_doc/format_readers.h"
#include "native_doc/native_errors.h"
#include "native_doc/xml_io.h"

namespace native_doc::wb {
namespace {

constexpr std::uint64_t kMaxRow = 1u << 24;  // beyond any spreadsheet's rows
constexpr std::uint64_t kMaxCol = 1u << 16;

bool is(const pugi::xml_node& n, const char* local) {
  return std::strcmp(local_name(n), local) == 0;
}

// Appends the paragraph's text; false, with `out` left short, once it would pass `limit` bytes
// (a space run of "text:c" repeats can claim gigabytes in a few bytes of XML).
bool paragraph_text(const pugi::xml_node& node, std::string& out, std::uint64_t limit) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      const std::size_t n = std::strlen(c.value());
      if (out.size() + n > limit) return false;
      out += c.value();
    } else if (c.type() == pugi::node_element) {
      if (is(c, "s")) {
        const std::uint64_t n = std::max<std::uint64_t>(1, attr_local(c, "c").as_ullong(1));
        if (n > limit - out.size()) return false;
        out.append(static_cast<std::size_t>(n), ' ');
      } else if (is(c, "tab") || is(c, "line-break")) {
        if (out.size() + 1 > limit) return false;
        out += is(c, "tab") ? '\t' : '\n';
      } else if (!is(c, "annotation") && !is(c, "note")) {
        if (!paragraph_text(c, out, limit)) return false;
      }
    }
  }
  return true;
}

// The text of the cell's paragraphs (none when it has none); an error once it would pass what
// the budget has left.
common::Result<std::optional<std::string>> shown_text(const pugi::xml_node& cell,
                                                      ReadBudget& budget) {
  std::string text;
  bool any = false;
  const std::uint64_t limit = budget.text_left();
  for (pugi::xml_node p = cell.first_child(); p; p = p.next_sibling()) {
    if (p.type() != pugi::node_element || !is(p, "p")) continue;
    if (any) text += '\n';
    if (!paragraph_text(p, text, limit)) {
      budget.take(1, limit + 1);
      return common::Error{"over the budget"};
    }
    any = true;
  }
  return any ? std::optional<std::string>(std::move(text)) : std::nullopt;
}

// The cell's value; an empty one, with the budget marked as passed, when its text alone would
// pass what the budget has left. A number, date or time is the text its paragraphs show: the
// writing program puts there what its number format makes of the value; the value itself
// stands in only where they show nothing.
CellValue cell_value(const pugi::xml_node& cell, ReadBudget& budget) {
  CellValue v;
  const std::string type = attr_local(cell, "value-type").as_string();
  auto shown = shown_text(cell, budget);
  if (!shown.ok()) return {};
  const bool typed = type == "float" || type == "percentage" || type == "currency" ||
                     type == "date" || type == "time";
  if (typed && *shown && !common::utf8::is_blank(**shown)) {
    v.kind = CellKind::Text;
    v.text = std::move(**shown);
  } else if (type == "float" || type == "percentage" || type == "currency") {
    v.kind = CellKind::Float;
    v.number = attr_local(cell, "value").as_double();
  } else if (type == "date") {
    v.kind = CellKind::IsoText;
    v.text = attr_local(cell, "date-value").as_string();
  } else if (type == "time") {
    v.kind = CellKind::IsoText;
    v.text = attr_local(cell, "time-value").as_string();
  } else if (type == "boolean") {
    v.kind = CellKind::Bool;
    const std::string b = attr_local(cell, "boolean-value").as_string();
    v.boolean = b == "true" || b == "1";
  } else {
    std::string text = shown->value_or("");
    bool any = shown->has_value();
    if (auto sv = attr_local(cell, "string-value"); sv && type == "string") {
      text = sv.as_string();
      any = true;
    }
    if (any && (type == "string" || !text.empty())) {
      v.kind = CellKind::Text;
      v.text = std::move(text);
    }
  }
  return v;
}

// Calls `visit(row, col, rows_repeated, cols_repeated, cell)` for every cell element with a
// value or a span, and `span(box)` for every merged area.
// The walk ends early once the budget is passed.
struct Walker {
  std::function<void(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                     const pugi::xml_node&)>
      visit;
  const ReadBudget& budget;
  std::uint64_t row = 0;

  void rows(const pugi::xml_node& parent) {
    for (pugi::xml_node n = parent.first_child(); n && row < kMaxRow && !budget.exceeded();
         n = n.next_sibling()) {
      if (n.type() != pugi::node_element) continue;
      if (is(n, "table-row")) {
        const std::uint64_t rep =
            std::max<std::uint64_t>(1, attr_local(n, "number-rows-repeated").as_ullong(1));
        std::uint64_t col = 0;
        for (pugi::xml_node c = n.first_child(); c && col < kMaxCol; c = c.next_sibling()) {
          if (c.type() != pugi::node_element) continue;
          if (!is(c, "table-cell") && !is(c, "covered-table-cell")) continue;
          const std::uint64_t crep =
              std::max<std::uint64_t>(1, attr_local(c, "number-columns-repeated").as_ullong(1));
          visit(row, col, rep, crep, c);
          col += crep;
        }
        row += rep;
      } else if (is(n, "table-row-group") || is(n, "table-header-rows") || is(n, "table-rows")) {
        rows(n);
      }
    }
  }
};

RawSheet read_table(const pugi::xml_node& table, ReadBudget& budget) {
  RawSheet sheet;
  sheet.name = attr_local(table, "name").as_string();
  std::optional<CellBox> box;
  auto grow = [&](std::uint64_t r0, std::uint64_t c0, std::uint64_t r1, std::uint64_t c1) {
    const auto R0 = static_cast<std::uint32_t>(std::min(r0, kMaxRow)),
               R1 = static_cast<std::uint32_t>(std::min(r1, kMaxRow));
    const auto C0 = static_cast<std::uint32_t>(std::min(c0, kMaxCol)),
               C1 = static_cast<std::uint32_t>(std::min(c1, kMaxCol));
    if (!box) {
      box = CellBox{R0, C0, R1, C1};
      return;
    }
    box->first_row = std::min(box->first_row, R0);
    box->first_col = std::min(box->first_col, C0);
    box->last_row = std::max(box->last_row, R1);
    box->last_col = std::max(box->last_col, C1);
  };
  Walker first{{}, budget};
  first.visit = [&](std::uint64_t r, std::uint64_t c, std::uint64_t nr, std::uint64_t nc,
                    const pugi::xml_node& cell) {
    const std::uint64_t rs = attr_local(cell, "number-rows-spanned").as_ullong(1);
    const std::uint64_t cs = attr_local(cell, "number-columns-spanned").as_ullong(1);
    if (rs > 1 || cs > 1) {
      sheet.merges.push_back(CellBox{static_cast<std::uint32_t>(std::min(r, kMaxRow)),
                                     static_cast<std::uint32_t>(std::min(c, kMaxCol)),
                                     static_cast<std::uint32_t>(std::min(r + rs - 1, kMaxRow)),
                                     static_cast<std::uint32_t>(std::min(c + cs - 1, kMaxCol))});
    }
    if (cell_value(cell, budget).kind != CellKind::Empty) grow(r, c, r + nr - 1, c + nc - 1);
    for (pugi::xml_node a = cell.first_child(); a; a = a.next_sibling()) {
      if (a.type() != pugi::node_element || !is(a, "annotation")) continue;
      RawNote note;
      note.row = static_cast<std::uint32_t>(std::min(r, kMaxRow));
      note.col = static_cast<std::uint32_t>(std::min(c, kMaxCol));
      for (pugi::xml_node p = a.first_child(); p; p = p.next_sibling()) {
        if (p.type() != pugi::node_element) continue;
        if (is(p, "creator")) {
          note.author = p.text().as_string();
        } else if (is(p, "p")) {
          if (!note.text.empty()) note.text += '\n';
          if (!paragraph_text(p, note.text, budget.text_left())) {
            budget.take(1, budget.text_left() + 1);
            return;
          }
        }
      }
      if (budget.take(1, note.text.size())) sheet.notes.push_back(std::move(note));
    }
  };
  first.rows(table);
  if (!box) return sheet;
  sheet.used_range = box;

  const std::uint64_t row_end = static_cast<std::uint64_t>(box->first_row) + kMaxSheetRows;
  const std::uint64_t col_end = static_cast<std::uint64_t>(box->first_col) + kMaxSheetCols;
  Walker second{{}, budget};
  second.visit = [&](std::uint64_t r, std::uint64_t c, std::uint64_t nr, std::uint64_t nc,
                     const pugi::xml_node& cell) {
    CellValue v = cell_value(cell, budget);
    if (v.kind == CellKind::Empty) return;
    const std::uint64_t r_hi = std::min(r + nr, row_end), c_hi = std::min(c + nc, col_end);
    const std::uint64_t r_lo = std::max<std::uint64_t>(r, box->first_row),
                        c_lo = std::max<std::uint64_t>(c, box->first_col);
    // Copies past the rows and columns a sheet carries are counted, not kept.
    const std::uint64_t kept = r_lo < r_hi && c_lo < c_hi ? (r_hi - r_lo) * (c_hi - c_lo) : 0;
    if (!common::utf8::is_blank(cell_text(v, false))) sheet.cells_outside_window += nr * nc - kept;
    if (r_lo >= r_hi || c_lo >= c_hi) return;
    // A repeated cell is counted for every copy before one is made.
    if (!budget.take((r_hi - r_lo) * (c_hi - c_lo), text_bytes(v))) return;
    for (std::uint64_t i = r_lo; i < r_hi; ++i) {
      for (std::uint64_t k = std::max<std::uint64_t>(c, box->first_col); k < c_hi; ++k) {
        sheet.cells.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(k), v});
      }
    }
  };
  second.rows(table);
  return sheet;
}

}  // namespace

common::Result<RawWorkbook> read_ods(const std::filesystem::path& path, ReadBudget& budget,
                                     ZipLimits limits) {
  auto opened = ZipReader::open(path, limits);
  if (!opened.ok()) return opened.failure();
  ZipReader& zip = *opened.value();
  if (auto mime = zip.read_optional("mimetype");
      mime.ok() && mime.value() &&
      *mime.value() != "application/vnd.oasis.opendocument.spreadsheet") {
    return common::Error{"Ods error: not a spreadsheet document"};
  }
  auto text = zip.read("content.xml");
  if (!text.ok()) return text.failure();
  pugi::xml_document doc;
  if (auto st = parse_xml_part(text.value(), "content.xml", doc); !st.ok()) {
    return st.failure();
  }
  text.value().clear();
  text.value().shrink_to_fit();
  pugi::xml_node body = child_local(doc.document_element(), "body");
  pugi::xml_node sheet_root = child_local(body, "spreadsheet");
  if (!sheet_root) return common::Error{"Ods error: content.xml holds no spreadsheet"};
  RawWorkbook book;
  for (pugi::xml_node t = sheet_root.first_child(); t; t = t.next_sibling()) {
    if (t.type() != pugi::node_element || !is(t, "table")) continue;
    RawSheet sheet = read_table(t, budget);
    std::string name = sheet.name;
    book.sheets.push_back({std::move(name), std::move(sheet)});
    if (budget.exceeded()) return workbook_too_large();
  }
  return book;
}

}  // namespace native_doc::wb

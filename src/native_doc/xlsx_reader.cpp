// Office Open XML workbooks (.xlsx, .xlsm, .xlam).
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/utf8.h"
#include "native_doc/format_readers.h"
#include "native_doc/native_errors.h"
#include "native_doc/ooxml_parts.h"
#include "native_doc/xml_io.h"

namespace native_doc::wb {
namespace {

// Joins the text and CDATA children of one element in document order. Text inside nested elements
// is not taken.
void append_text_nodes(const pugi::xml_node& t, std::string& out) {
  for (pugi::xml_node n = t.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
  }
}

// The text of a string item: its own <t> and the <t> of its runs, without phonetic runs.
std::string string_item_text(const pugi::xml_node& si) {
  std::string raw;
  for (pugi::xml_node c = si.first_child(); c; c = c.next_sibling()) {
    const char* n = local_name(c);
    if (std::strcmp(n, "t") == 0) {
      append_text_nodes(c, raw);
    } else if (std::strcmp(n, "r") == 0) {
      if (auto t = child_local(c, "t")) append_text_nodes(t, raw);
    }
  }
  // Unescaping runs once over the joined text, so an escape divided between two runs is still
  // recognised.
  return unescape_ooxml(raw);
}

std::string node_text(const pugi::xml_node& n) {
  std::string s;
  append_text_nodes(n, s);
  return s;
}

// The whole string must be a number: " +1.5 " gives 1.5, while "1.5x" and an empty string fail.
// out counts only when the result is true, since "1.5x" may already have set it. from_chars
// ignores the locale but accepts neither leading blanks nor a plus sign, hence the trimming.
bool parse_double(std::string_view s, double& out) {
  while (!s.empty() && (s.front() == ' ')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ')) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc{} && r.ptr == s.data() + s.size();
}

struct XlsxStyles {
  std::vector<FormatRef> xf_format;  // each cell format's number format
};

// The result is indexed by the s attribute of a cell, so each xf of cellXfs adds exactly one
// entry, in document order. The custom codes are read first because the xf loop looks them up.
XlsxStyles read_styles(const pugi::xml_document& doc) {
  XlsxStyles styles;
  std::map<std::uint32_t, std::string> custom;
  pugi::xml_node root = doc.document_element();
  if (auto fmts = child_local(root, "numFmts")) {
    for (pugi::xml_node f = fmts.first_child(); f; f = f.next_sibling()) {
      if (std::strcmp(local_name(f), "numFmt") != 0) continue;
      // A repeated id keeps the last code.
      custom[f.attribute("numFmtId").as_uint()] = f.attribute("formatCode").as_string();
    }
  }
  if (auto xfs = child_local(root, "cellXfs")) {
    for (pugi::xml_node xf = xfs.first_child(); xf; xf = xf.next_sibling()) {
      if (std::strcmp(local_name(xf), "xf") != 0) continue;
      const std::uint32_t id = xf.attribute("numFmtId").as_uint();
      auto it = custom.find(id);
      styles.xf_format.push_back(it != custom.end() ? parse_number_format(it->second)
                                                    : builtin_number_format(id));
    }
  }
  return styles;
}

// The comments of the cells of the sheet in `part` (its "comments" relationship), none when it
// has none.
common::Result<std::vector<RawNote>> read_comments(ZipReader& zip, const std::string& part,
                                                   ReadBudget& budget) {
  std::vector<RawNote> out;
  auto rels = read_relationships(zip, part);
  if (!rels.ok()) return rels.failure();
  // The empty fallback makes an empty result mean that the sheet has no comments relationship.
  const std::string comments = part_of_type(rels.value(), "/comments", "");
  if (comments.empty()) return out;
  auto text = zip.read(comments);
  if (!text.ok()) return text.failure();
  // The raw text is checked before the parser sees it, so a part that declares entities is refused
  // unparsed.
  if (declares_entities(text.value())) return common::Error{entity_refusal_text(comments)};
  pugi::xml_document doc;
  if (auto st = parse_xml_part(text.value(), comments, doc); !st.ok()) return st.failure();
  pugi::xml_node root = doc.document_element();
  // authorId is a position in this list, so an author with no text still takes up an entry.
  std::vector<std::string> authors;
  if (auto list = child_local(root, "authors")) {
    for (pugi::xml_node a = list.first_child(); a; a = a.next_sibling())
      if (std::strcmp(local_name(a), "author") == 0) authors.push_back(node_text(a));
  }
  if (auto list = child_local(root, "commentList")) {
    for (pugi::xml_node c = list.first_child(); c; c = c.next_sibling()) {
      if (std::strcmp(local_name(c), "comment") != 0) continue;
      auto at = parse_cell_ref(c.attribute("ref").as_string());
      if (!at) continue;
      RawNote note;
      note.row = at->first;
      note.col = at->second;
      // A missing authorId counts as 0, the first author; an id past the list leaves the author
      // empty.
      const std::size_t author = c.attribute("authorId").as_uint(0);
      if (author < authors.size()) note.author = authors[author];
      // A comment body is built from <t> and <r> like a string item, so the same function reads
      // it.
      if (auto body = child_local(c, "text")) note.text = string_item_text(body);
      // The author is charged with every note because each note holds its own copy of the name.
      if (!budget.take(1, note.text.size() + note.author.size())) return workbook_too_large();
      out.push_back(std::move(note));
    }
  }
  return out;
}

// The outer error refuses the whole workbook (a bound passed, entities declared); the inner one
// leaves this sheet out.
common::Result<SheetResult> read_worksheet(ZipReader& zip, const std::string& name,
                                           const std::string& part,
                                           const std::vector<std::string>& sst,
                                           const XlsxStyles& styles, ReadBudget& budget) {
  auto text = zip.read(part);
  if (!text.ok()) {
    if (zip.limit_hit()) return text.failure();
    return SheetResult{text.failure()};
  }
  if (declares_entities(text.value())) return common::Error{entity_refusal_text(part)};
  pugi::xml_document doc;
  auto st = parse_xml_part(text.value(), part, doc);
  if (!st.ok()) return SheetResult{st.failure()};
  // Frees the XML text before the cells are built, so the text, the tree and the cells are not all
  // held at once. The tree must therefore not point into this text.
  text.value().clear();
  text.value().shrink_to_fit();

  RawSheet sheet;
  sheet.name = name;
  pugi::xml_node root = doc.document_element();
  if (std::strcmp(local_name(root), "worksheet") != 0) {
    return SheetResult{common::Error{"not a worksheet: " + part}};
  }
  // Rows and columns are zero-based here. Starting at -1 lets the first row without an r attribute
  // become row 0.
  std::int64_t row_idx = -1;
  if (auto data = child_local(root, "sheetData")) {
    for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
      if (std::strcmp(local_name(row), "row") != 0) continue;
      if (auto r = row.attribute("r")) {
        // r="5" gives index 4, and a following row without r gets 5. An r of 0, or one that is not
        // a number, gives -1, which is raised to 0 below.
        row_idx = static_cast<std::int64_t>(r.as_ullong()) - 1;
      } else {
        ++row_idx;
      }
      if (row_idx < 0) row_idx = 0;
      std::int64_t col_idx = -1;
      for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
        if (std::strcmp(local_name(c), "c") != 0) continue;
        std::uint32_t r = static_cast<std::uint32_t>(row_idx);
        if (auto ref = c.attribute("r")) {
          auto rc = parse_cell_ref(ref.as_string());
          // A cell whose reference cannot be parsed is skipped and leaves col_idx where it was.
          if (!rc) continue;
          // The cell's own reference wins over the row element, for this cell only. Its column
          // carries on: after C2, column 2, a cell without r gets column 3.
          r = rc->first;
          col_idx = rc->second;
        } else {
          ++col_idx;
        }
        // A cell without a type is numeric, which the last branch below handles.
        const std::string type = c.attribute("t").as_string("n");
        pugi::xml_node v = child_local(c, "v");
        CellValue value;
        bool counted = false;  // a shared text is counted before it is copied
        if (type == "inlineStr") {
          if (auto is = child_local(c, "is")) value = {CellKind::Text, string_item_text(is)};
        } else if (pugi::xml_node f = child_local(c, "f"); f && !v) {
          // A formula saved without its result (a program that never calculated it): the cell
          // shows the formula, and the sheet counts it.
          value.kind = CellKind::Formula;
          value.text = unescape_ooxml(node_text(f));
          ++sheet.formulas_without_value;
        } else if (v) {
          const std::string vt = node_text(v);
          if (type == "s") {
            const auto idx = std::strtoull(vt.c_str(), nullptr, 10);
            if (idx < sst.size()) {
              // Many cells may point to one long shared text, so the size is charged before the
              // copy is made. counted then keeps the test after the branches from charging the
              // cell twice.
              if (!budget.take(1, sst[idx].size())) return workbook_too_large();
              counted = true;
              value = {CellKind::Text, sst[idx]};
            }
          } else if (type == "str") {
            value = {CellKind::Text, unescape_ooxml(vt)};
          } else if (type == "b") {
            value.kind = CellKind::Bool;
            value.boolean = vt == "1" || vt == "true";
          } else if (type == "e") {
            value = {CellKind::Error, vt};
          } else if (type == "d") {
            // A date in ISO form is kept as written, with a kind of its own, and does not go
            // through number_cell.
            value = {CellKind::IsoText, vt};
          } else {
            double d = 0;
            // Text that is not a number is kept as text; an empty <v> leaves the value empty and
            // the cell out of the sheet.
            if (parse_double(vt, d)) {
              // A missing s means style 0, the first cell format; an index past the table passes a
              // null format.
              const std::uint32_t s = c.attribute("s").as_uint(0);
              value = number_cell(d, s < styles.xf_format.size() ? styles.xf_format[s] : nullptr);
            } else if (!vt.empty()) {
              value = {CellKind::Text, vt};
            }
          }
        }
        // Formula texts are charged here as well. A cell left empty costs nothing and is not
        // stored.
        if (value.kind != CellKind::Empty) {
          if (!counted && !budget.take(1, text_bytes(value))) return workbook_too_large();
          sheet.cells.push_back({r, static_cast<std::uint32_t>(col_idx), std::move(value)});
        }
      }
    }
  }
  if (auto merges = child_local(root, "mergeCells")) {
    for (pugi::xml_node m = merges.first_child(); m; m = m.next_sibling()) {
      if (std::strcmp(local_name(m), "mergeCell") != 0) continue;
      if (auto box = parse_range_ref(m.attribute("ref").as_string())) sheet.merges.push_back(*box);
    }
  }
  // Releases the tree before the comments part is loaded. root and the other node handles are
  // invalid from here on.
  doc.reset();
  if (auto notes = read_comments(zip, part, budget); !notes.ok()) {
    if (zip.limit_hit()) return notes.failure();
    // Comments that cannot be read are counted as such; the cells stand.
    sheet.notes_unread = 1;
  } else {
    sheet.notes = std::move(notes.value());
  }
  return SheetResult{std::move(sheet)};
}

}  // namespace

// Decodes _xHHHH_ escapes: "_x000D_" becomes a carriage return. Output is not scanned again, so
// "_x005F_x000D_" yields the literal text "_x000D_": the first seven characters give the
// underscore and the rest is copied.
std::string unescape_ooxml(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // An escape is seven characters long, and the length test must precede the reads at i + 1 and
    // i + 6.
    if (s[i] == '_' && i + 7 <= s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      unsigned v = 0;
      auto r = std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
      // All four digits must be hexadecimal. from_chars stops early at "_x00G0_", so that text is
      // copied unchanged.
      if (r.ec == std::errc{} && r.ptr == s.data() + i + 6) {
        // A surrogate value has no UTF-8 form of its own, so each one becomes U+FFFD.
        common::utf8::append(out, (v >= 0xD800 && v <= 0xDFFF) ? 0xFFFD : v);
        i += 7;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

// Shared strings and styles are loaded before any sheet, because cells hold only indexes into
// them. A failure in the workbook part, its relationships or these two tables refuses the file; a
// sheet can fail alone.
common::Result<RawWorkbook> read_xlsx(const std::filesystem::path& path, ReadBudget& budget,
                                      ZipLimits limits) {
  auto opened = ZipReader::open(path, limits);
  if (!opened.ok()) return opened.failure();
  ZipReader& zip = *opened.value();

  auto wb_found = workbook_part(zip, "xl/workbook.xml");
  if (!wb_found.ok()) return wb_found.failure();
  const std::string wb_part = wb_found.value();
  auto wb_text = zip.read(wb_part);
  if (!wb_text.ok()) return wb_text.failure();
  pugi::xml_document wb_doc;
  if (auto st = parse_xml_part(wb_text.value(), wb_part, wb_doc); !st.ok()) {
    return st.failure();
  }
  if (std::strcmp(local_name(wb_doc.document_element()), "workbook") != 0) {
    return common::Error{"Xlsx error: " + wb_part + " is not a workbook"};
  }
  auto rels = read_relationships(zip, wb_part);
  if (!rels.ok()) return rels.failure();

  RawWorkbook book;
  pugi::xml_node wb = wb_doc.document_element();
  if (auto pr = child_local(wb, "workbookPr")) book.date1904 = pr.attribute("date1904").as_bool();

  const std::string sst_part =
      part_of_type(rels.value(), "/sharedStrings", folder_of(wb_part) + "sharedStrings.xml");
  const std::string styles_part =
      part_of_type(rels.value(), "/styles", folder_of(wb_part) + "styles.xml");

  std::vector<std::string> sst;
  {
    // The block ends the life of the part's text and tree once the strings are copied out. A
    // package without this part is no error and leaves the table empty.
    auto text = zip.read_optional(sst_part);
    if (!text.ok()) return text.failure();
    if (text.value()) {
      pugi::xml_document doc;
      if (auto st = parse_xml_part(*text.value(), sst_part, doc); !st.ok()) return st.failure();
      for (pugi::xml_node si = doc.document_element().first_child(); si; si = si.next_sibling()) {
        // Each <si> adds an entry, even an empty one, so that positions match the indexes in the
        // cells.
        if (std::strcmp(local_name(si), "si") == 0) sst.push_back(string_item_text(si));
      }
    }
  }
  XlsxStyles styles;
  {
    auto text = zip.read_optional(styles_part);
    if (!text.ok()) return text.failure();
    if (text.value()) {
      pugi::xml_document doc;
      if (auto st = parse_xml_part(*text.value(), styles_part, doc); !st.ok()) return st.failure();
      styles = read_styles(doc);
    }
  }

  if (auto sheets = child_local(wb, "sheets")) {
    for (pugi::xml_node s = sheets.first_child(); s; s = s.next_sibling()) {
      if (std::strcmp(local_name(s), "sheet") != 0) continue;
      const std::string name = s.attribute("name").as_string();
      // The id attribute carries a namespace prefix that may differ between files, so it is looked
      // up by local name.
      const std::string rid = attr_local(s, "id").as_string();
      auto it = rels.value().find(rid);
      if (it == rels.value().end()) {
        book.sheets.push_back({name, common::Error{"missing relationship " + rid}});
        continue;
      }
      auto sheet = read_worksheet(zip, name, it->second.target, sst, styles, budget);
      // Only the outer error stops here. An inner one travels in the sheet's value and is stored
      // under its name, and the loop goes on.
      if (!sheet.ok()) return sheet.failure();
      book.sheets.push_back({name, std::move(sheet.value())});
    }
  }
  return book;
}

}  // namespace native_doc::wb

/*
 * Turns a delimited text file into one rectangular sheet. parse_delimited_file reads and decodes
 * the bytes, picks a delimiter, has split_delimited cut the text into records, then drops blank
 * records, limits rows and columns and pads what is left to one width. The header row and column
 * widths are worked out last, from the finished grid. The splitter and the sniffer work on the
 * decoded text alone and keep nothing between calls.
 */
#include "native_doc/delimited.h"
#include "common/text.h"
#include "native_doc/native_errors.h"

#include <algorithm>

#include "common/utf8.h"
#include "native_doc/file_io.h"
#include "native_doc/text_decode.h"
#include "native_doc/workbook_model.h"

namespace native_doc {

// Goes through the text once, character by character. A quote opens quoting only as the first
// character of a field, so a"b keeps its quote, and text after a closing quote joins the same
// field: "ab"c gives abc.
common::Result<std::vector<std::vector<std::string>>> split_delimited(std::string_view text,
                                                                      char delimiter) {
  std::vector<std::vector<std::string>> records;
  std::size_t line = 1, field_line = 1;
  std::vector<std::string> record;
  std::string field;
  bool in_quotes = false;
  bool field_started = false;  // anything seen in this field (a quote counts)
  bool record_started = false;
  auto end_field = [&] {
    record.push_back(std::move(field));
    // A moved-from string has unspecified content, so it is cleared before the next field uses it.
    field.clear();
    field_started = false;
    record_started = true;
  };
  auto end_record = [&] {
    // A line with nothing on it is no record.
    if (record_started || field_started) {
      // Adds the field still open, even an empty one: the line "a," gives two fields.
      end_field();
      records.push_back(std::move(record));
    }
    record.clear();
    record_started = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (!field_started) field_line = line;
    if (ch == '\n') ++line;
    if (field.size() > kMaxFieldBytes) {
      return common::Error{"csv: line " + std::to_string(field_line) +
                           ": field larger than field limit (" + std::to_string(kMaxFieldBytes) +
                           ")"};
    }
    if (in_quotes) {
      if (ch == '"') {
        // A doubled quote inside quotes stands for one quote, so "a""b" gives a"b; the second is
        // skipped so that it does not close the field.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          in_quotes = false;
        }
      } else {
        field.push_back(ch);
      }
      continue;
    }
    if (ch == '"' && !field_started) {
      in_quotes = true;
      field_started = true;
    } else if (ch == delimiter) {
      end_field();
    } else if (ch == '\n') {
      end_record();
    } else if (ch == '\r') {
      // A carriage return ends the record with or without a line feed after it.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_record();
    } else {
      field.push_back(ch);
      field_started = true;
    }
  }
  // The last line may lack a line break, and a quote left open also ends here with what it has
  // gathered.
  end_record();
  return records;
}

// Counts the candidates without regard to quotes, so delimiters inside quoted fields count too.
char sniff_delimiter(std::string_view text) {
  std::size_t tabs = 0, commas = 0, semis = 0;
  std::size_t line = 0;
  for (std::size_t i = 0; i < text.size() && line < 5; ++i) {
    switch (text[i]) {
      case '\t':
        ++tabs;
        break;
      case ',':
        ++commas;
        break;
      case ';':
        ++semis;
        break;
      case '\n':
        ++line;
        break;
      default:
        break;
    }
  }
  if (tabs > commas && tabs >= 2) return '\t';
  // Three semicolons and one comma give a semicolon; three semicolons and two commas fall through
  // to the comma.
  if (semis > 2 * commas && semis >= 3) return ';';
  return ',';
}

namespace {

// Only a quoted field can still end in a carriage return, because an unquoted one ends the record
// in split_delimited.
void strip_trailing_cr(std::string& s) {
  while (!s.empty() && s.back() == '\r') s.pop_back();
}

}  // namespace

common::Result<DelimitedSheet> parse_delimited_file(const std::filesystem::path& path,
                                                    const std::string& ext) {
  auto bytes = read_file_bytes(path);
  if (!bytes.ok()) return unreadable(NativeDocError::kTableUnreadable, bytes.failure());
  auto read = decode_text_bytes(bytes.value());
  // The raw bytes are not needed after decoding; clear() alone would keep their capacity during
  // the split.
  bytes.value().clear();
  bytes.value().shrink_to_fit();
  if (!read) return read.failure();
  DecodedText decoded = std::move(*read);

  const char delimiter = common::ascii_iequals(ext, "tsv") ? '\t' : sniff_delimiter(decoded.text);
  auto split = split_delimited(decoded.text, delimiter);
  if (!split) return unreadable(NativeDocError::kTableUnreadable, split.failure());
  auto records = std::move(*split);

  SpreadsheetSheet sheet;
  std::size_t width = 0;
  for (auto& rec : records) {
    const bool blank = std::all_of(rec.begin(), rec.end(),
                                   [](const std::string& f) { return common::utf8::is_blank(f); });
    if (blank) continue;
    // Counted before the row limit applies, and the loop goes on past that limit, so the total
    // covers the rows that are not kept.
    ++sheet.total_rows;
    if (sheet.rows.size() >= kMaxSheetRows) continue;
    if (rec.size() > kMaxSheetCols) rec.resize(kMaxSheetCols);
    for (auto& f : rec) strip_trailing_cr(f);
    width = std::max(width, rec.size());
    sheet.rows.push_back(std::move(rec));
  }
  // The grid is dense: one wide row among many short ones makes a large one.
  if (static_cast<std::uint64_t>(sheet.rows.size()) * width > wb::kMaxWorkbookCells) {
    return unreadable(NativeDocError::kTableUnreadable, workbook_too_large());
  }
  // Padding waits until the size check has passed, so an oversized grid is refused before its
  // empty cells are allocated.
  for (auto& row : sheet.rows) row.resize(width);

  const std::string stem = path.stem().string();
  sheet.name = common::utf8::is_valid(stem) ? stem : "CSV";
  // Unlike total_rows, this is the width after the column limit.
  sheet.total_cols = width;
  sheet.truncated = sheet.total_rows > kMaxSheetRows;
  sheet.header_row_idx = detect_header_row(sheet.rows);
  sheet.col_widths_px = compute_col_widths_px(sheet.rows, sheet.header_row_idx, width);
  return DelimitedSheet{std::move(sheet), shown_label(decoded)};
}

}  // namespace native_doc

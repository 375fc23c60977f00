// Reading a CSV or TSV file as one sheet.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "native_doc/sheet.h"

namespace native_doc {

struct DelimitedSheet {
  SpreadsheetSheet sheet;
  std::string encoding_label;  // shown_label of the decoded text
};

// The whole file decoded (decode_text_bytes), the delimiter taken from the extension or sniffed
// from the first lines, blank records skipped. Error: kDelimitedUnreadable and the cause when
// the file cannot be read, a field passes kMaxFieldBytes or the grid is too large; the decoder's
// refusal (kUndecodableText) when no rule decodes it.
common::Result<DelimitedSheet> parse_delimited_file(const std::filesystem::path& path,
                                                    const std::string& ext);

// What a delimited file that cannot be read is refused with, before the cause.
inline constexpr std::string_view kDelimitedUnreadable = "无法读取表格文件: ";

// The most one field may hold: a quote left open takes the rest of the file into one field,
// and such a table is refused rather than shown or stored as one cell.
inline constexpr std::size_t kMaxFieldBytes = 131'072;

// The records of `text` split by `delimiter`, the double quote quoting; records may differ in
// length and fields are not trimmed. Error: "csv: line {}: field larger than field limit
// (131072)", the line where the field began.
common::Result<std::vector<std::vector<std::string>>> split_delimited(std::string_view text,
                                                                      char delimiter);

// Tab, semicolon or comma, judged from the first 5 lines.
char sniff_delimiter(std::string_view text);

}  // namespace native_doc

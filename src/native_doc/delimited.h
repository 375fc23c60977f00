// Reading a CSV or TSV file as one sheet.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "native_doc/sheet.h"

namespace native_doc {

struct DelimitedSheet {
  SpreadsheetSheet sheet;
  std::string encoding_label;
};

// The whole file decoded (decode_text_bytes), the delimiter taken from the extension or sniffed
// from the first lines, blank records skipped. Fails only when the file cannot be read.
common::Result<DelimitedSheet> parse_delimited_file(const std::filesystem::path& path,
                                                    const std::string& ext);

// The records of `text` split by `delimiter`, the double quote quoting; records may differ in
// length and fields are not trimmed.
std::vector<std::vector<std::string>> split_delimited(std::string_view text, char delimiter);

// Tab, semicolon or comma, judged from the first 5 lines.
char sniff_delimiter(std::string_view text);

}  // namespace native_doc

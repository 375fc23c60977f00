// Reading a document's electronic original for display: a Word file whole as Base64, a
// workbook or CSV/TSV file as sheets, a text file as decoded text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "native_doc/sheet.h"

namespace native_doc {

// Caps of what one payload carries.
inline constexpr std::uint64_t kMaxTextBytes = 33'554'432;  // decoded from a text file
inline constexpr std::uint64_t kMaxDocxBytes = 67'108'864;  // a whole Word file
// A recording or video sent whole to the page to play there (its Base64 a third larger).
inline constexpr std::uint64_t kMaxMediaBytes = 100'663'296;

struct NativeOriginalPayload {
  std::string kind;  // "markdown", "text", "docx", "spreadsheet" or "media"
  std::string file_name;
  std::string ext;
  std::uint64_t file_size = 0;
  std::string encoding_label;
  std::optional<std::string> docx_base64;
  std::optional<std::string> text_content;
  std::optional<std::uint64_t> line_count;
  std::optional<std::vector<SpreadsheetSheet>> sheets;
  // A recording or video: its media type and its bytes, for the page's player.
  std::optional<std::string> media_type;
  std::optional<std::string> media_base64;
};

// The media type of a recording's or video's extension, or none for another extension.
std::optional<std::string> media_type_of(std::string_view ext);

common::OJson to_json(const NativeOriginalPayload& p);

// Finds the document's original (db::resolve_doc_source_file) and reads it by its extension.
common::Result<NativeOriginalPayload> read_doc_native_original(
    const std::filesystem::path& db_path, const std::filesystem::path& vault_root,
    const std::string& case_id, const std::string& doc_id);

// Reads a found original; `ext` is its lower-case extension.
common::Result<NativeOriginalPayload> read_native_file(const std::filesystem::path& path,
                                                       const std::string& file_name,
                                                       const std::string& ext);

// Lines of a text: each ends at "\n"; a final line end starts no new line; "" has none.
std::uint64_t count_lines(std::string_view text);

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);

}  // namespace native_doc

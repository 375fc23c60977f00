/*
 * Chooses by file extension how an original is read and packs the result as JSON text with a file
 * name. engine_input_for checks the path, normalizes the extension and turns exceptions into
 * errors, while read_input does the reading. A caller has three outcomes to tell apart: an input,
 * an empty optional when there is nothing to hand over, and an error when reading failed.
 */
#include "native_doc/engine_input.h"

#include <exception>

#include "common/json.h"
#include "common/text.h"
#include "native_doc/delimited.h"
#include "native_doc/file_io.h"
#include "native_doc/native_original.h"
#include "native_doc/text_decode.h"
#include "native_doc/workbook.h"

namespace native_doc {
namespace {

namespace fs = std::filesystem;

bool one_of(const std::string& ext, std::initializer_list<const char*> list) {
  for (const char* e : list)
    if (ext == e) return true;
  return false;
}

// Expects the extension in lower case and without its dot, since it is compared exactly.
common::Result<std::optional<EngineInput>> read_input(const fs::path& path,
                                                      const std::string& ext) {
  if (one_of(ext, {"xlsx", "xlsm", "xlsb", "xls", "ods"})) {
    auto sheets = parse_excel_file(path);
    if (!sheets) return common::with_words(ext + ": ", sheets.failure());
    return std::optional<EngineInput>(
        EngineInput{EngineInput::Kind::kSheets, "_xls_sheets.json", sheets_to_json_text(*sheets)});
  }
  if (ext == "csv" || ext == "tsv") {
    auto sheet = parse_delimited_file(path, ext);
    if (!sheet) {
      // The import's detail is the reader's own line, as for any file an engine cannot read.
      common::Error why = sheet.failure();
      // An error without this prefix passes through unchanged.
      if (why.text.starts_with(kDelimitedUnreadable))
        why.text.erase(0, kDelimitedUnreadable.size());
      return why;
    }
    return std::optional<EngineInput>(EngineInput{EngineInput::Kind::kSheets, "_xls_sheets.json",
                                                  sheets_to_json_text({sheet->sheet})});
  }
  if (one_of(ext, {"txt", "md", "markdown", "json", "log"})) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(path, ec);
    auto bytes = read_file_prefix(path, kMaxTextBytes);
    // The size is meaningless if file_size failed, so this must be checked before the size is
    // compared below.
    if (ec) return common::Error{ext + ": " + ec.message()};
    if (!bytes) return common::with_words(ext + ": ", bytes.failure());
    // The flag says that bytes were left out, in which case the prefix may end inside a multi-byte
    // character. A file of exactly kMaxTextBytes is whole.
    auto decoded = decode_text_prefix(*bytes, size > kMaxTextBytes);
    if (!decoded) return decoded.failure();
    common::Json j{{"encoding", decoded->label},
                   {"doubtful", decoded->doubtful},
                   {"text", std::move(decoded->text)}};
    return std::optional<EngineInput>(
        EngineInput{EngineInput::Kind::kText, "_decoded_text.json", j.dump()});
  }
  return std::optional<EngineInput>();
}

}  // namespace

common::Result<std::optional<EngineInput>> engine_input_for(const fs::path& path) {
  std::error_code ec;
  // With an error code this call does not throw; a missing path or a directory gives no input
  // rather than an error.
  if (!fs::is_regular_file(path, ec)) return std::optional<EngineInput>();
  // "Report.XLSX" gives "xlsx"; a name without an extension gives an empty string, which matches
  // no kind.
  const std::string ext =
      common::ascii_lower(path.has_extension() ? path.extension().string().substr(1) : "");
  try {
    return read_input(path, ext);
  } catch (const std::exception& e) {
    return common::Error{ext + ": " + e.what()};
  } catch (...) {
    return common::Error{ext + ": the file cannot be read"};
  }
}

}  // namespace native_doc

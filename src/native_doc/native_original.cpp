/*
 * Turns a document's original into one payload for display. read_doc_native_original finds the
 * file, read_native_file takes its size, picks a branch by extension and fills the optional fields
 * of that one kind, and to_json writes the payload with the other fields as null. Text is cut at
 * its cap, while a Word or media file over its cap is refused. Failures come back as errors,
 * either made here or handed on from the reader that was called.
 */
#include "native_doc/native_original.h"
#include "common/json_parse.h"
#include "native_doc/native_errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "db/source_files.h"
#include "native_doc/delimited.h"
#include "native_doc/file_io.h"
#include "native_doc/text_decode.h"
#include "native_doc/workbook.h"

namespace native_doc {
namespace {

// Nesting deeper than this is not taken as JSON (and is shown as text), which also keeps the
// recursive parser's stack bounded.
constexpr int kMaxJsonDepth = 128;

// Counts open brackets outside strings in a loop, without recursion, so it can run ahead of the
// recursive parser. It judges depth alone, not whether the text is valid: 128 nested arrays pass
// and the 129th opening bracket fails.
bool nesting_within_bounds(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that the quote in \" does not end the string and expose
        // brackets that belong to it.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Pretty JSON with sorted keys when the text parses, else the text unchanged.
std::string pretty_json_or_text(std::string text) {
  if (!nesting_within_bounds(text)) return text;
  common::Json value = common::try_parse_json(text);
  if (value.is_discarded()) return text;
  try {
    // Indents by two spaces and leaves non-ASCII characters unescaped; with the replace handler,
    // invalid UTF-8 in a string becomes a replacement character instead of throwing.
    return value.dump(2, ' ', false, common::Json::error_handler_t::replace);
  } catch (...) {
    return text;
  }
}

std::string one_decimal_mb(std::uint64_t bytes) {
  char buf[64];
  // A megabyte here is 1,048,576 bytes, so 1,572,864 bytes give "1.5".
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

// The original could not be read (`what`: its size, or its bytes as markdown, text or word).
common::Error original_unreadable(std::string what, std::string detail) {
  return native_doc_error(NativeDocError::kOriginalUnreadable,
                          {{"what", std::move(what)}, {"detail", std::move(detail)}});
}

}  // namespace

common::OJson to_json(const NativeOriginalPayload& p) {
  common::OJson j = common::OJson::object();
  j["kind"] = p.kind;
  j["file_name"] = p.file_name;
  j["ext"] = p.ext;
  j["file_size"] = p.file_size;
  j["encoding_label"] = p.encoding_label;
  j["docx_base64"] = common::or_null(p.docx_base64);
  j["text_content"] = common::or_null(p.text_content);
  j["line_count"] = common::or_null(p.line_count);
  // An empty list is written as [], which stays distinct from null, the mark of a payload that has
  // no sheets at all.
  if (p.sheets) {
    common::OJson arr = common::OJson::array();
    for (const auto& s : *p.sheets) arr.push_back(to_json(s));
    j["sheets"] = std::move(arr);
  } else {
    j["sheets"] = nullptr;
  }
  j["media_type"] = common::or_null(p.media_type);
  j["media_base64"] = common::or_null(p.media_base64);
  return j;
}

std::uint64_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : text) n += c == '\n';
  // Text after the last "\n" is one more line: "a\nb" has one line end and counts 2, and "a\nb\n"
  // has two and also counts 2.
  return text.back() == '\n' ? n : n + 1;
}

std::string base64_encode(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // This is the exact output size, padding included: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts to uint8_t keep a byte above 0x7F from being sign-extended over its neighbours'
    // bits. "Man" packs into 24 bits and comes out as "TWFu".
    const std::uint32_t v = (static_cast<std::uint8_t>(in[i]) << 16) |
                            (static_cast<std::uint8_t>(in[i + 1]) << 8) |
                            static_cast<std::uint8_t>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes may be left over; their missing low bits are zero and "=" fills the group to
  // four, so "M" gives "TQ==" and "Ma" gives "TWE=". With nothing left over, neither branch runs.
  if (i + 1 == in.size()) {
    const std::uint32_t v = static_cast<std::uint8_t>(in[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const std::uint32_t v =
        (static_cast<std::uint8_t>(in[i]) << 16) | (static_cast<std::uint8_t>(in[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The extension is compared exactly, so an upper-case one would match no branch and be refused as
// kNotNative.
common::Result<NativeOriginalPayload> read_native_file(const std::filesystem::path& path,
                                                       const std::string& file_name,
                                                       const std::string& ext) {
  std::error_code ec;
  // This overload reports failure through ec instead of throwing. The size is a snapshot: the file
  // can still change before its bytes are read.
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return original_unreadable("info", ec.message());

  NativeOriginalPayload p;
  p.file_name = file_name;
  p.ext = ext;
  p.file_size = size;

  if (ext == "md" || ext == "markdown" || ext == "txt" || ext == "log" || ext == "json") {
    const bool markdown = ext == "md" || ext == "markdown";
    // Only the decoded prefix is ever used, so only that much is read.
    auto bytes = read_file_prefix(path, kMaxTextBytes);
    if (!bytes.ok()) return original_unreadable(markdown ? "markdown" : "text", bytes.error());
    // The flag says that the file goes on past the prefix, since a cut by byte count can fall
    // inside a multi-byte character.
    auto decoded = decode_text_prefix(bytes.value(), size > kMaxTextBytes);
    if (!decoded) return decoded.failure();
    std::string text = std::move(decoded->text);
    // JSON cut off at the cap generally no longer parses and is then shown as it stands.
    if (ext == "json") text = pretty_json_or_text(std::move(text));
    p.kind = markdown ? "markdown" : "text";
    p.encoding_label = shown_label(*decoded);
    // Counted after the JSON is laid out, so that the number fits the text shown, and before that
    // text is moved away.
    p.line_count = count_lines(text);
    p.text_content = std::move(text);
    return p;
  }
  if (ext == "docx") {
    // Checked before reading, so that an oversized file is not loaded into memory just to be
    // refused.
    if (size > kMaxDocxBytes)
      return native_doc_error(NativeDocError::kWordTooLarge, {{"size_mb", one_decimal_mb(size)}});
    auto bytes = read_file_bytes(path);
    if (!bytes.ok()) return original_unreadable("word", bytes.error());
    // Checked again on the bytes really read, because the file may have grown since its size was
    // taken.
    if (bytes.value().size() > kMaxDocxBytes) {
      return native_doc_error(NativeDocError::kWordTooLarge,
                              {{"size_mb", one_decimal_mb(bytes.value().size())}});
    }
    p.kind = "docx";
    p.encoding_label = "OOXML";
    p.docx_base64 = base64_encode(bytes.value());
    return p;
  }
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlsb" || ext == "xls" || ext == "ods") {
    auto sheets = parse_excel_file(path);
    if (!sheets.ok()) return sheets.failure();
    p.kind = "spreadsheet";
    p.encoding_label = "Excel Workbook";
    p.sheets = std::move(sheets.value());
    return p;
  }
  if (ext == "csv" || ext == "tsv") {
    auto sheet = parse_delimited_file(path, ext);
    if (!sheet.ok()) return sheet.failure();
    p.kind = "spreadsheet";
    p.encoding_label = std::move(sheet.value().encoding_label);
    // A single table becomes a list of one sheet, so it has the same "spreadsheet" shape as a
    // workbook.
    p.sheets = std::vector<SpreadsheetSheet>{std::move(sheet.value().sheet)};
    return p;
  }
  // The lookup is also the test for a media extension; an extension without an entry falls through
  // to the refusal below.
  if (auto type = media_type_of(ext)) {
    if (size > kMaxMediaBytes) {
      return native_doc_error(NativeDocError::kMediaTooLarge,
                              {{"size_mb", one_decimal_mb(size)},
                               {"limit_mb", one_decimal_mb(kMaxMediaBytes)}});
    }
    auto bytes = read_file_bytes(path);
    if (!bytes.ok()) return original_unreadable("media", bytes.error());
    // As with Word files, this catches growth between the size check and the read.
    if (bytes.value().size() > kMaxMediaBytes) {
      return native_doc_error(NativeDocError::kMediaTooLarge,
                              {{"size_mb", one_decimal_mb(bytes.value().size())},
                               {"limit_mb", one_decimal_mb(kMaxMediaBytes)}});
    }
    p.kind = "media";
    p.media_type = *type;
    p.media_base64 = base64_encode(bytes.value());
    return p;
  }
  return native_doc_error(NativeDocError::kNotNative, {{"ext", ext}});
}

// Goes by the extension alone and does not look at the file's bytes. Several extensions may share
// a type, as opus and ogg do.
std::optional<std::string> media_type_of(std::string_view ext) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"mp3", "audio/mpeg"},  {"wav", "audio/wav"},      {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},   {"ogg", "audio/ogg"},      {"opus", "audio/ogg"},
      {"flac", "audio/flac"}, {"amr", "audio/amr"},      {"wma", "audio/x-ms-wma"},
      {"mp4", "video/mp4"},   {"mov", "video/quicktime"}, {"mkv", "video/x-matroska"},
      {"webm", "video/webm"}, {"avi", "video/x-msvideo"}, {"m4v", "video/mp4"},
  };
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return std::nullopt;
}

common::Result<NativeOriginalPayload> read_doc_native_original(
    const std::filesystem::path& db_path, const std::filesystem::path& vault_root,
    const std::string& case_id, const std::string& doc_id) {
  auto found = db::resolve_doc_source_file(db_path, vault_root, case_id, doc_id);
  // A failed lookup is handed on with its own error, so the original_unreadable words cover only a
  // file that was found.
  if (!found.ok()) return found.failure();
  return read_native_file(found.value().path, found.value().file_name, found.value().ext);
}

}  // namespace native_doc

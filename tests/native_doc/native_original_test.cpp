// Reading a document's original for display, by its kind.
#include <gtest/gtest.h>

#include <filesystem>

#include "../db/support/case_fixture.h"
#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "native_doc/native_errors.h"
#include "native_doc/native_original.h"
#include "native_doc/text_decode.h"
#include "support/workbook_writers.h"

namespace {

using namespace native_doc_test;

// Reads a file that is expected to succeed, under its own file name. On failure it notes the error
// and returns an empty payload, so a table-driven caller carries on with its next case.
native_doc::NativeOriginalPayload read_ok(const fs::path& p, const std::string& ext) {
  auto r = native_doc::read_native_file(p, p.filename().string(), ext);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : native_doc::NativeOriginalPayload{};
}

TEST(ReadNativeFile, TextKinds) {
  TempDir dir;
  struct Case {
    std::string name, ext, bytes, kind, text, label;
    std::uint64_t lines;
  };
  // JSON is laid out again with sorted keys, and the last of two equal keys wins: the "b":1 is
  // gone and the result has 7 lines. JSON that does not parse is shown as it stands. The UTF-8
  // mark is cut from the text but stays visible in the label. The UTF-16 sample carries no mark
  // and gives its length of 6, since its last byte is a NUL that would otherwise be lost.
  const Case cases[] = {
      {"a.md", "md", "# 标题\r\n正文\n", "markdown", "# 标题\r\n正文\n", "UTF-8", 2},
      {"a.markdown", "markdown", "x", "markdown", "x", "UTF-8", 1},
      {"a.txt", "txt",
       "\xEF\xBB\xBF"
       "one\n\ntwo",
       "text", "one\n\ntwo", "UTF-8-BOM", 3},
      {"a.log", "log", "", "text", "", "UTF-8", 0},
      {"a.json", "json", "{\"b\":1,\"a\":[true,null],\"b\":2}", "text",
       "{\n  \"a\": [\n    true,\n    null\n  ],\n  \"b\": 2\n}", "UTF-8", 7},
      {"bad.json", "json", "{\"a\":", "text", "{\"a\":", "UTF-8", 1},
      {"gb.txt", "txt", "\xD6\xD0\xCE\xC4", "text", "中文", "GB18030", 1},
      {"le.txt", "txt", std::string("\x2D\x4E\x87\x65\n\0", 6), "text", "中文\n", "UTF-16LE", 1},
  };
  for (const auto& c : cases) {
    const auto p = dir.path() / c.name;
    write_bytes(p, c.bytes);
    const auto got = read_ok(p, c.ext);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    // The fallback values tell a missing field from an empty one: the empty log must carry "" and
    // 0 lines, not nothing at all.
    EXPECT_EQ(got.text_content.value_or("<none>"), c.text) << c.name;
    EXPECT_EQ(got.encoding_label, c.label) << c.name;
    EXPECT_EQ(got.line_count.value_or(999), c.lines) << c.name;
    // The size is that of the bytes on disk, before decoding, mark removal or the new JSON layout.
    EXPECT_EQ(got.file_size, c.bytes.size()) << c.name;
    EXPECT_FALSE(got.sheets.has_value());
    EXPECT_FALSE(got.docx_base64.has_value());
  }
}

TEST(ReadNativeFile, DeeplyNestedJsonIsShownAsText) {
  TempDir dir;
  const auto p = dir.path() / "deep.json";
  // The brackets balance, so this is valid JSON, yet the text must come back unchanged instead of
  // laid out again: at 100,000 levels the reader has to fall back to the plain text.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  write_bytes(p, deep);
  EXPECT_EQ(read_ok(p, "json").text_content.value(), deep);
}

TEST(ReadNativeFile, TextIsDecodedFromTheFirst32MiB) {
  TempDir dir;
  const auto p = dir.path() / "big.log";
  // The five bytes of "tail\n" lie just past the bound. They are missing from the text but still
  // counted in file_size.
  write_bytes(p, std::string(native_doc::kMaxTextBytes, 'a') + "tail\n");
  const auto got = read_ok(p, "log");
  EXPECT_EQ(got.text_content->size(), native_doc::kMaxTextBytes);
  EXPECT_EQ(got.file_size, native_doc::kMaxTextBytes + 5);
}

TEST(ReadNativeFile, DocxTravelsWholeAsBase64) {
  TempDir dir;
  const auto p = dir.path() / "paper.docx";
  // Nine bytes encode to twelve characters without padding. They are no complete zip archive,
  // which shows that this read passes the bytes on without unpacking them.
  write_bytes(p, std::string("PK\x03\x04hello", 9));
  const auto got = read_ok(p, "docx");
  EXPECT_EQ(got.kind, "docx");
  EXPECT_EQ(got.encoding_label, "OOXML");
  EXPECT_EQ(got.docx_base64.value(), "UEsDBGhlbGxv");
  EXPECT_FALSE(got.text_content.has_value());
}

TEST(ReadNativeFile, DocxSizeLimit) {
  TempDir dir;
  const auto at_limit = dir.path() / "limit.docx";
  write_bytes(at_limit, "");
  // resize_file grows the empty file to the limit with zero bytes, so no buffer of that size has
  // to be built here.
  fs::resize_file(at_limit, native_doc::kMaxDocxBytes);
  // Base64 turns each started group of 3 bytes into 4 characters, hence the rounding up before the
  // multiplication. A file of exactly the limit is accepted.
  EXPECT_EQ(read_ok(at_limit, "docx").docx_base64->size(), (native_doc::kMaxDocxBytes + 2) / 3 * 4);
  const auto over = dir.path() / "over.docx";
  write_bytes(over, "");
  fs::resize_file(over, native_doc::kMaxDocxBytes + 1);
  auto r = native_doc::read_native_file(over, "over.docx", "docx");
  ASSERT_FALSE(r.ok());
  // One byte over the limit still rounds to "64.0" at one decimal.
  EXPECT_KIND(r, "native_doc.word_too_large", {{"size_mb", "64.0"}});
}

// A recording is read whole for the page's player, with its media type; one past the bound is
// refused with its size and the bound, to be opened in the system's player instead.
TEST(ReadNativeFile, RecordingsAreReadForThePlayerWithinTheirBound) {
  TempDir dir;
  const auto talk = dir.path() / "talk.mp3";
  write_bytes(talk, "ID3\x03\x00sound");
  const auto p = read_ok(talk, "mp3");
  EXPECT_EQ(p.kind, "media");
  EXPECT_EQ(p.media_type, std::optional<std::string>("audio/mpeg"));
  EXPECT_EQ(*p.media_base64, native_doc::base64_encode("ID3\x03\x00sound"));
  // The media type is looked up from the extension alone, with no file involved; an extension that
  // is no recording gives nullopt.
  EXPECT_EQ(native_doc::media_type_of("webm"), std::optional<std::string>("video/webm"));
  EXPECT_EQ(native_doc::media_type_of("pdf"), std::nullopt);
  const auto over = dir.path() / "long.wav";
  write_bytes(over, "");
  fs::resize_file(over, native_doc::kMaxMediaBytes + 1);
  auto r = native_doc::read_native_file(over, "long.wav", "wav");
  ASSERT_FALSE(r.ok());
  // Size and bound read the same here because the single extra byte vanishes when rounded to one
  // decimal.
  EXPECT_KIND(r, "native_doc.media_too_large", {{"size_mb", "96.0"}, {"limit_mb", "96.0"}});
}

TEST(ReadNativeFile, SpreadsheetKinds) {
  TempDir dir;
  const auto csv = dir.path() / "t.csv";
  write_bytes(csv, "a,b\n1,2\n");
  auto got = read_ok(csv, "csv");
  EXPECT_EQ(got.kind, "spreadsheet");
  EXPECT_EQ(got.encoding_label, "UTF-8");
  ASSERT_TRUE(got.sheets.has_value());
  EXPECT_EQ(got.sheets->at(0).name, "t");

  const auto xlsx = dir.path() / "t.xlsx";
  // The cell has no type attribute, so it is a plain number, and the workbook needs neither shared
  // strings nor styles to show it as "1".
  write_xlsx(xlsx, {{"S", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"}});
  got = read_ok(xlsx, "xlsx");
  EXPECT_EQ(got.kind, "spreadsheet");
  EXPECT_EQ(got.encoding_label, "Excel Workbook");
  EXPECT_EQ(got.sheets->at(0).rows, (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST(ReadNativeFile, Refusals) {
  TempDir dir;
  const auto pdf = dir.path() / "a.pdf";
  write_bytes(pdf, "%PDF");
  const auto undecodable = dir.path() / "binary.txt";
  // The length is given because the sample holds NUL bytes; built from the bare literal it would
  // end after "ab".
  write_bytes(undecodable, std::string("ab\0\x01\xFF\0\0c", 8));
  struct Case {
    fs::path path;
    std::string ext;
    std::string kind;
    common::ErrorFields fields = {};
  };
  // The extension picks the reader, not the content: the PDF bytes named xlsx fail as a workbook.
  // A directory is refused in the same way as a missing file, at the step that reads the file
  // information. The undecodable bytes give the same kind through the text path and the table
  // path.
  const Case cases[] = {
      {pdf, "pdf", "native_doc.not_native", {{"ext", "pdf"}}},
      {pdf, "", "native_doc.not_native", {{"ext", ""}}},
      {dir.path() / "gone.txt", "txt", "native_doc.original_unreadable", {{"what", "info"}}},
      {dir.path(), "md", "native_doc.original_unreadable", {{"what", "info"}}},
      {pdf, "xlsx", "native_doc.workbook_unreadable"},
      {undecodable, "txt", "native_doc.undecodable"},
      {undecodable, "csv", "native_doc.undecodable"},
  };
  for (const auto& c : cases) {
    auto r = native_doc::read_native_file(c.path, c.path.filename().string(), c.ext);
    ASSERT_FALSE(r.ok()) << c.ext;
    EXPECT_KIND(r, c.kind, c.fields) << c.ext;
    if (c.kind == "native_doc.original_unreadable") {
      // The system's words are kept as the detail.
      EXPECT_FALSE(common::error_field(r.failure().kind.fields, "detail").empty()) << r.error();
    }
  }
}

TEST(CountLines, Table) {
  struct Case {
    std::string text;
    std::uint64_t want;
  };
  // A line break ends a line and does not open another, so "a\n" is 1 line and "\n\n" is 2. A last
  // line without a break still counts.
  const Case cases[] = {{"", 0}, {"a", 1}, {"a\n", 1}, {"a\r\nb", 2}, {"\n", 1}, {"\n\n", 2}};
  for (const auto& c : cases) EXPECT_EQ(native_doc::count_lines(c.text), c.want) << c.text;
}

TEST(Base64, Table) {
  // The inputs leave remainders of 0, 1 and 2 bytes, which covers both padding lengths. The last
  // one has bytes above 0x7F, which must be taken as unsigned, and reaches the end of the
  // alphabet: FF FE FD gives the values 63, 63, 59, 61, that is "//79".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xFF\xFE\xFD", "//79"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(native_doc::base64_encode(in), want);
}

TEST(PayloadJson, KeysInOrderWithNulls) {
  native_doc::NativeOriginalPayload p;
  p.kind = "text";
  p.file_name = "a.txt";
  p.ext = "txt";
  p.file_size = 2;
  p.encoding_label = "UTF-8";
  p.text_content = "hi";
  p.line_count = 1;
  // The comparison is on the exact text, so it fixes the key order and also that unset optional
  // fields are written as null instead of being left out.
  EXPECT_EQ(native_doc::to_json(p).dump(),
            "{\"kind\":\"text\",\"file_name\":\"a.txt\",\"ext\":\"txt\",\"file_size\":2,"
            "\"encoding_label\":\"UTF-8\",\"docx_base64\":null,\"text_content\":\"hi\","
            "\"line_count\":1,\"sheets\":null,\"media_type\":null,\"media_base64\":null}");
}

TEST(ReadDocNativeOriginal, FindsTheVaultCopyAndReadsIt) {
  db_test::CaseDb db;
  db.add_case("case_1");
  const std::string hash = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
  // The relative path is left empty on purpose of the lookup: the original has to be found through
  // the case, the hash and the file name.
  db.exec(
      "INSERT INTO raw_files (id, case_id, file_name, file_rel_path, file_hash) VALUES "
      "('rf_1', 'case_1', '笔记.md', '', '" +
      hash + "')");
  db.exec(
      "INSERT INTO documents (id, case_id, raw_file_id, doc_title) VALUES "
      "('doc_1', 'case_1', 'rf_1', '笔记')");
  // This document gets a row but no file on disk, for the missing case below.
  db.add_document("case_1", "doc_2", "missing.txt");
  // The vault copy lies under sources, the case id and the first 12 characters of the hash, here
  // "abcdef012345".
  write_bytes(db.vault.db.parent_path() / "sources" / "case_1" / hash.substr(0, 12) / "笔记.md",
              "# 你好\n");

  auto got = native_doc::read_doc_native_original(db.vault.db, db.vault.root, "case_1", "doc_1");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value().kind, "markdown");
  EXPECT_EQ(got.value().file_name, "笔记.md");
  EXPECT_EQ(got.value().ext, "md");
  EXPECT_EQ(got.value().text_content.value(), "# 你好\n");

  auto missing =
      native_doc::read_doc_native_original(db.vault.db, db.vault.root, "case_1", "doc_2");
  ASSERT_FALSE(missing.ok());
  EXPECT_KIND(missing, "documents.original_missing", {{"name", "missing.txt"}});
}

}  // namespace

TEST(NativeDocErrors, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  using K = native_doc::NativeDocError;
  // The lambda binds the check to this module's enum and its error function, so each kind is built
  // the same way as in the program.
  check_error_kinds(
      [](K k, const common::ErrorFields& f) { return native_doc::native_doc_error(k, f); }, left);
  // Each read names what it was reading, before the system's words.
  const std::pair<std::string, std::string> reads[] = {{"info", "无法读取原件文件信息: "},
                                                       {"markdown", "读取 Markdown 原件失败: "},
                                                       {"text", "读取文本原件失败: "},
                                                       {"word", "读取 Word 原件失败: "},
                                                       {"media", "读取录音/视频原件失败: "}};
  // With "x" as the detail, the whole text must be the lead words followed directly by the detail.
  for (const auto& [what, words] : reads) {
    EXPECT_EQ(
        native_doc::native_doc_error(K::kOriginalUnreadable, {{"what", what}, {"detail", "x"}})
            .text,
        words + "x");
  }
  // The ready-made error must read the same as one built from the kind with these bounds, so the
  // two cannot drift apart.
  EXPECT_EQ(native_doc::workbook_too_large().text,
            native_doc::native_doc_error(K::kTooLarge, {{"cells", "4000000"}, {"mib", "64"}}).text);
}

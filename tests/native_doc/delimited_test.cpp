// CSV and TSV files read as one sheet.
#include <gtest/gtest.h>

#include "../support/expect_kind.h"
#include "native_doc/delimited.h"
#include "support/workbook_writers.h"

namespace {

using native_doc_test::TempDir;
using native_doc_test::write_bytes;
using Rows = std::vector<std::vector<std::string>>;

// Writes the bytes to a file in the test's directory and parses it. A failed parse is recorded
// without ending the test and comes back as an empty sheet, so the caller's own comparisons fail
// too and value() is not reached on an error.
native_doc::DelimitedSheet read(const TempDir& dir, const std::string& name,
                                const std::string& bytes, const std::string& ext) {
  const auto p = dir.path() / name;
  write_bytes(p, bytes);
  auto r = native_doc::parse_delimited_file(p, ext);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : native_doc::DelimitedSheet{};
}

TEST(ParseDelimited, DelimiterChoice) {
  TempDir dir;
  struct Case {
    std::string bytes, ext;
    Rows want;
  };
  const Case cases[] = {
      {"a;b;c\n1;2;3\n", "csv", {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"a\tb\tc,d\n", "csv", {{"a", "b", "c,d"}}},
      {"a,b\tc\n", "csv", {{"a", "b\tc"}}},  // one tab: commas
      {"a,b\tc\n", "TSV", {{"a,b", "c"}}},   // .tsv is always tabs
      {"a;b,c\n", "csv", {{"a;b", "c"}}},    // too few semicolons
  };
  for (const auto& c : cases) {
    // Cases with the same extension reuse one path; write_bytes truncates it, so nothing of the
    // earlier case is left.
    EXPECT_EQ(read(dir, "t." + c.ext, c.bytes, c.ext).sheet.rows, c.want) << c.bytes;
  }
}

TEST(ParseDelimited, RecordsQuotesAndPadding) {
  TempDir dir;
  // Seven records go in and four come out: ",,," and the empty line and "  , \t" hold nothing but
  // blanks and are dropped. The record with five fields sets the width, so the others are padded
  // to five. The quoted line break stays inside its cell, and " padded " keeps its spaces.
  const auto got = read(dir, "名单.csv",
                        "name,note\r\n"
                        "\"Smith, J\",\"said \"\"hi\"\"\"\r\n"
                        ",,,\r\n"
                        "\r\n"
                        "\"multi\nline\",x,y,z,w\n"
                        "  , \t\n"
                        " padded ,\n",
                        "csv");
  // The sheet takes its name from the file name without the extension.
  EXPECT_EQ(got.sheet.name, "名单");
  EXPECT_EQ(got.encoding_label, "UTF-8");
  EXPECT_EQ(got.sheet.rows, (Rows{{"name", "note", "", "", ""},
                                  {"Smith, J", "said \"hi\"", "", "", ""},
                                  {"multi\nline", "x", "y", "z", "w"},
                                  {" padded ", "", "", "", ""}}));
  EXPECT_EQ(got.sheet.total_rows, 4u);
  EXPECT_EQ(got.sheet.total_cols, 5u);
  EXPECT_FALSE(got.sheet.truncated);
  EXPECT_TRUE(got.sheet.merges.empty());
  EXPECT_EQ(got.sheet.col_widths_px.size(), 5u);
}

TEST(ParseDelimited, WideRowKeeps256Fields) {
  TempDir dir;
  std::string line;
  // Fields run from "0" to "299", so a cell's text equals its column index and the last one kept
  // must read "255".
  for (int i = 0; i < 300; ++i) line += (i ? "," : "") + std::to_string(i);
  const auto got = read(dir, "wide.csv", line + "\n", "csv");
  ASSERT_EQ(got.sheet.rows.size(), 1u);
  EXPECT_EQ(got.sheet.rows[0].size(), 256u);
  EXPECT_EQ(got.sheet.rows[0][255], "255");
  // The column total is the clipped width, not the 300 fields of the record.
  EXPECT_EQ(got.sheet.total_cols, 256u);
}

TEST(ParseDelimited, MoreThan50000RecordsAreCountedButNotCarried) {
  TempDir dir;
  std::string text;
  // One record past the 50,000 that are carried, which is enough to part the carried rows from the
  // counted ones.
  for (int i = 0; i < 50'001; ++i) text += std::to_string(i) + ",x\n";
  const auto got = read(dir, "long.csv", text, "csv");
  EXPECT_EQ(got.sheet.rows.size(), 50'000u);
  EXPECT_EQ(got.sheet.total_rows, 50'001u);
  EXPECT_TRUE(got.sheet.truncated);
}

TEST(ParseDelimited, DecodesGb18030) {
  TempDir dir;
  const auto got =
      read(dir, "gb.csv", "\xB1\xE0\xBA\xC5,\xC3\xFB\xB3\xC6\n1,\xC6\xBB\xB9\xFB\n", "csv");
  EXPECT_EQ(got.encoding_label, "GB18030");
  EXPECT_EQ(got.sheet.rows, (Rows{{"编号", "名称"}, {"1", "苹果"}}));
}

TEST(ParseDelimited, MissingFileIsAnError) {
  TempDir dir;
  auto r = native_doc::parse_delimited_file(dir.path() / "none.csv", "csv");
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "native_doc.table_unreadable");
  EXPECT_FALSE(common::error_field(r.failure().kind.fields, "detail").empty());
  // rfind with position 0 can match at the start alone, so this checks a prefix; the system's
  // words that follow may vary.
  EXPECT_EQ(r.error().rfind("无法读取表格文件: ", 0), 0u) << r.error();
}

// One wide record among many short ones would make a dense grid of 12.8 million cells.
TEST(ParseDelimited, RaggedRecordsPastTheCellBoundAreRefused) {
  TempDir dir;
  std::string text;
  // The wide record has 257 fields, the last one empty. Padded to 256 columns, 50,000 rows would
  // need 12.8 million cells against a bound of 4,000,000, though the file itself is only about 100
  // KB.
  for (int i = 0; i < 256; ++i) text += "a,";
  text += "\n";
  for (int i = 0; i < 49'999; ++i) text += "a\n";
  const auto p = dir.path() / "ragged.csv";
  write_bytes(p, text);
  auto r = native_doc::parse_delimited_file(p, "csv");
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "native_doc.too_large", {{"cells", "4000000"}, {"mib", "64"}});
}

}  // namespace

namespace {

// A quote left open takes the rest of the file into one field: the table is refused, for the
// viewer and the import alike, with the line the field began on; a long closed field is kept.
TEST(ParseDelimited, AQuoteLeftOpenOverTheFieldBoundIsRefusedNotShownAsOneCell) {
  TempDir dir;
  const auto open = dir.path() / "broken.csv";
  write_bytes(open, "a,b\n\"open," + std::string(200000, 'x') + "\n");
  auto refused = native_doc::parse_delimited_file(open, "csv");
  ASSERT_FALSE(refused.ok());
  EXPECT_KIND(refused, "native_doc.table_unreadable",
              {{"detail", "csv: line 2: field larger than field limit (131072)"}});

  // A field of exactly the bound is still accepted; the limit is inclusive.
  const std::string big(native_doc::kMaxFieldBytes, 'y');
  const auto got = read(dir, "long.csv", "a,\"" + big + "\"\n", "csv");
  ASSERT_EQ(got.sheet.rows.size(), 1u);
  EXPECT_EQ(got.sheet.rows[0][1], big);
}

}  // namespace

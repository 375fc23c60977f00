// Workbooks of the four formats read as sheets of cell texts, with merged areas.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>

#include "../support/expect_kind.h"
#include "../support/sanitizer.h"
#include "native_doc/workbook.h"
#include "native_doc/zip_io.h"
#include "support/workbook_writers.h"

// CPU time of the calling thread.
static std::chrono::nanoseconds thread_cpu_time() {
  // This clock advances only while the calling thread runs, so time spent waiting or taken by
  // other processes does not count. Work that a reader handed to another thread would not count
  // either.
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

namespace {

using namespace native_doc_test;
using native_doc::SpreadsheetMerge;
using native_doc::SpreadsheetSheet;
using Rows = std::vector<std::vector<std::string>>;

// A failed read is reported here with its error text and gives an empty list. EXPECT is used
// because the ASSERT macros can only stand in functions that return void.
std::vector<SpreadsheetSheet> read_ok(const fs::path& p) {
  auto r = native_doc::parse_excel_file(p);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : std::vector<SpreadsheetSheet>{};
}

// The message comes back so that callers can match all or part of it. A read that succeeds fails
// the check here and gives an empty string, which matches none of the prefixes looked for.
std::string read_error(const fs::path& p) {
  auto r = native_doc::parse_excel_file(p);
  EXPECT_FALSE(r.ok());
  return r.ok() ? "" : r.error();
}

// A cell's s attribute is an index into cellXfs, not a format number: 0 is General, 1 is built-in
// date format 14, 2 is the custom format 164 declared above the list, 3 is format 22 and 4 is
// format 2 ("0.00"). Reordering the xf entries changes what the cells below show.
const char* kStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"1\"><numFmt numFmtId=\"164\" "
    "formatCode=\"yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;\"/></numFmts>"
    "<cellXfs count=\"5\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
    "<xf numFmtId=\"22\"/><xf numFmtId=\"2\"/></cellXfs></styleSheet>";

// The used range decides the size of the grid. Row 7 is absent from the XML but lies between
// filled rows, so it stays as an empty row; D8 and A9 hold only spaces and add neither a column
// nor a row. That leaves 8 rows by 3 columns.
TEST(Xlsx, CellTextsMergesAndTrimmedGrid) {
  TempDir dir;
  const auto p = dir.path() / "book.xlsx";
  // Cells with t="s" hold an index into the shared strings at the end of this call, so <v>3</v> is
  // "A". The escape _x000D_ stands for a carriage return: inside a text it is kept (x, return, y),
  // at the end of 备注 it is dropped. Under General, 2.5E-9 shows as 0 and 3.14159265358979 as
  // 3.14159265, while 1E15 is written out in full.
  write_xlsx(
      p,
      {{"数据",
        "<sheetData>"
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
        "<c r=\"C1\" t=\"s\"><v>2</v></c></row>"
        "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>苹果</t></is></c><c r=\"B2\"><v>42</v></c>"
        "<c r=\"C2\" t=\"b\"><v>1</v></c></row>"
        "<row r=\"3\"><c r=\"A3\" t=\"str\"><v>x_x000D_y</v></c><c r=\"B3\" s=\"4\"><v>0.1</v></c>"
        "<c r=\"C3\" t=\"e\"><v>#DIV/0!</v></c></row>"
        "<row r=\"4\"><c r=\"A4\" s=\"1\"><v>45292</v></c><c r=\"B4\" s=\"3\"><v>45292.5</v></c>"
        "<c r=\"C4\" s=\"2\"><v>45292</v></c></row>"
        "<row r=\"5\"><c r=\"A5\"><v>1E15</v></c><c r=\"B5\"><v>2.5E-9</v></c>"
        "<c r=\"C5\"><v>3.14159265358979</v></c></row>"
        "<row r=\"6\"><c r=\"A6\"><v>-7</v></c><c r=\"B6\" s=\"3\"><v>45292.25</v></c></row>"
        "<row r=\"8\"><c r=\"A8\" t=\"s\"><v>3</v></c><c r=\"D8\" t=\"inlineStr\"><is><t>   "
        "</t></is></c></row>"
        "<row r=\"9\"><c r=\"A9\" t=\"inlineStr\"><is><t> </t></is></c></row>"
        "</sheetData>"
        "<mergeCells count=\"2\"><mergeCell ref=\"A1:B1\"/><mergeCell "
        "ref=\"A8:F12\"/></mergeCells>"},
       {"空", "<sheetData/>"},
       {"偏移",
        "<sheetData><row r=\"3\"><c r=\"C3\" t=\"s\"><v>3</v></c><c r=\"D3\" "
        "t=\"s\"><v>4</v></c></row>"
        "<row r=\"4\"><c r=\"C4\"><v>1</v></c></row></sheetData>"
        "<mergeCells><mergeCell ref=\"C3:D3\"/></mergeCells>"}},
      {"名称", "数量", "备注_x000D_", "A", "B"}, kStyles);
  const auto sheets = read_ok(p);
  ASSERT_EQ(sheets.size(), 3u);
  const auto& s = sheets[0];
  EXPECT_EQ(s.name, "数据");
  // Numbers as their formats show them ("0.00", a date written out with 年月日); the locale
  // dependent built-in date formats (14, 22) as YYYY-MM-DD and HH:MM:SS.
  EXPECT_EQ(s.rows, (Rows{{"名称", "数量", "备注"},
                          {"苹果", "42", "TRUE"},
                          {"x\ry", "0.10", "#DIV/0!"},
                          {"2024-01-01", "2024-01-01 12:00:00", "2024年1月1日"},
                          {"1000000000000000", "0", "3.14159265"},
                          {"-7", "2024-01-01 06:00:00", ""},
                          {"", "", ""},
                          {"A", "", ""}}));
  // The totals count the trimmed grid, not the extent of the merged area A8:F12, which would have
  // given 12 rows and 6 columns.
  EXPECT_EQ(s.total_rows, 8u);
  EXPECT_EQ(s.total_cols, 3u);
  EXPECT_FALSE(s.truncated);
  EXPECT_EQ(s.header_row_idx, 0u);
  EXPECT_EQ(s.col_widths_px.size(), 3u);
  // Merged areas are first row, first column, last row, last column, zero-based and inclusive.
  // A8:F12 would be {7, 0, 11, 5}; it is clipped to the last row and column of the grid, 7 and 2.
  EXPECT_EQ(s.merges, (std::vector<SpreadsheetMerge>{{0, 0, 0, 1}, {7, 0, 7, 2}}));

  EXPECT_EQ(sheets[1].name, "空");
  // A sheet without cells still appears in the list under its name, so sheet positions match the
  // workbook; it has no rows at all rather than one empty row.
  EXPECT_TRUE(sheets[1].rows.empty());
  EXPECT_EQ(sheets[1].total_rows, 0u);
  EXPECT_EQ(sheets[1].total_cols, 0u);

  // The grid starts at the used range's first cell, and so do the merged areas.
  EXPECT_EQ(sheets[2].rows, (Rows{{"A", "B"}, {"1", ""}}));
  // C3:D3 is {2, 2, 2, 3} in the sheet. Taking off the two empty rows and two empty columns before
  // C3 gives {0, 0, 0, 1}, which matches the shifted rows.
  EXPECT_EQ(sheets[2].merges, (std::vector<SpreadsheetMerge>{{0, 0, 0, 1}}));
}

TEST(Xlsx, Date1904System) {
  TempDir dir;
  const auto p = dir.path() / "mac.xlsx";
  write_xlsx(p,
             {{"S",
               "<sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c><c r=\"B1\" "
               "s=\"1\"><v>366</v></c></row></sheetData>"}},
             {}, kStyles, /*date1904=*/true);
  // In the 1904 system serial 0 is 1 January 1904 itself. That year is a leap year of 366 days, so
  // serial 366 falls on 1 January 1905.
  EXPECT_EQ(read_ok(p)[0].rows, (Rows{{"1904-01-01", "1905-01-01"}}));
}

// A formula saved without its result was an empty cell with no word; it shows its formula and
// the sheet counts it. Cells past the 256 columns a sheet carries are counted too.
TEST(Xlsx, FormulaWithoutResultShowsItselfAndIsCounted) {
  TempDir dir;
  const auto p = dir.path() / "uncalculated.xlsx";
  // B1 has a formula and no <v>, C1 has a formula with its stored result. IX is column 258 (9 * 26
  // + 24) and IY is column 259, both past IV, the 256th and last column carried.
  std::string body =
      "<sheetData><row r=\"1\"><c r=\"A1\"><v>2</v></c><c r=\"B1\"><f>SUM(A1:A3)</f></c>"
      "<c r=\"C1\"><f>A1*2</f><v>4</v></c><c r=\"IX1\" t=\"inlineStr\"><is><t>far</t></is></c>"
      "<c r=\"IY1\"><v>7</v></c></row></sheetData>";
  write_xlsx(p, {{"S", body}}, {}, kStyles);
  const auto sheets = read_ok(p);
  ASSERT_EQ(sheets.size(), 1u);
  ASSERT_FALSE(sheets[0].rows.empty());
  EXPECT_EQ(sheets[0].rows[0][0], "2");
  EXPECT_EQ(sheets[0].rows[0][1], "=SUM(A1:A3)");
  // A stored result wins over the formula text, so C1 shows 4 and does not add to the count
  // checked next, which comes from B1 alone.
  EXPECT_EQ(sheets[0].rows[0][2], "4");
  EXPECT_EQ(sheets[0].formulas_without_value, 1u);
  EXPECT_EQ(sheets[0].cells_left_out, 2u);
}

// Every cell holds its row number. The cells carry no r attribute, so the reader has to place them
// by their order in the row; this also exercises that path for each size below.
std::string numbered_rows(int n, int cols = 1) {
  std::string body = "<sheetData>";
  for (int r = 1; r <= n; ++r) {
    body += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < cols; ++c) body += "<c><v>" + std::to_string(r) + "</v></c>";
    body += "</row>";
  }
  return body + "</sheetData>";
}

TEST(Xlsx, RowAndColumnCaps) {
  TempDir dir;
  struct Case {
    int rows, cols;
    std::size_t carried_rows, total_rows, total_cols;
    bool truncated;
  };
  // The cap on rows is 50,000: one case lies past it and one exactly on it, which must not count
  // as truncated. Past the cap, total_rows still gives the full 60,000. Columns behave
  // differently: 300 are cut to 256, total_cols gives the cut number and truncated stays false.
  const Case cases[] = {
      {60'000, 1, 50'000, 60'000, 1, true},
      {50'000, 1, 50'000, 50'000, 1, false},
      {2, 300, 2, 2, 256, false},
  };
  for (const auto& c : cases) {
    const auto p = dir.path() / ("caps" + std::to_string(c.rows) + ".xlsx");
    write_xlsx(p, {{"S", numbered_rows(c.rows, c.cols)}});
    // at(0) throws when the read gave no sheet, so a failed read ends the test instead of indexing
    // an empty list.
    const auto s = read_ok(p).at(0);
    EXPECT_EQ(s.rows.size(), c.carried_rows) << c.rows;
    EXPECT_EQ(s.total_rows, c.total_rows) << c.rows;
    EXPECT_EQ(s.total_cols, c.total_cols) << c.rows;
    EXPECT_EQ(s.truncated, c.truncated) << c.rows;
    EXPECT_EQ(s.rows.back().size(), c.total_cols);
  }
}

// A workbook without sheets reads as one empty "Sheet1"; a sheet that cannot be read is named,
// with why, never left out without a word.
TEST(Xlsx, NoSheetGivesOneEmptySheet1AndAnUnreadableSheetIsNamed) {
  TempDir dir;
  const auto none = dir.path() / "none.xlsx";
  write_xlsx(none, {});
  const auto p = dir.path() / "broken.xlsx";
  // The sheet points to rId9, but the package has no xl/_rels/workbook.xml.rels to resolve it. The
  // root relationships are empty too, and the workbook part is still found, so the only failure is
  // that of the sheet.
  write_zip(
      p,
      {{"_rels/.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>"},
       {"xl/workbook.xml",
        "<workbook><sheets><sheet name=\"gone\" r:id=\"rId9\" "
        "xmlns:r=\"r\"/></sheets></workbook>"}});
  const auto sheets = read_ok(none);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].name, "Sheet1");
  EXPECT_EQ(sheets[0].total_rows, 0u);
  EXPECT_TRUE(sheets[0].rows.empty());
  // An empty unreadable text is what tells a sheet that is merely empty from one that could not be
  // read; both have no rows.
  EXPECT_TRUE(sheets[0].unreadable.empty());
  const auto broken = read_ok(p);
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0].name, "gone");
  EXPECT_TRUE(broken[0].rows.empty());
  EXPECT_EQ(broken[0].unreadable, "missing relationship rId9");
}

TEST(Workbook, FormatByExtensionOrDetected) {
  TempDir dir;
  const auto upper = dir.path() / "BOOK.XLSX";
  // The extension is matched without regard to case.
  write_xlsx(upper, {{"S", "<sheetData><row r=\"1\"><c r=\"A1\"><v>5</v></c></row></sheetData>"}});
  EXPECT_EQ(read_ok(upper)[0].rows, (Rows{{"5"}}));
  const auto junk = dir.path() / "junk.dat";
  // The extension .dat names no format, so the reader has to go by the content, and this content
  // matches none.
  write_bytes(junk, "not a workbook");
  // The kind and its detail are checked apart from the worded sentence below, so a change to
  // either one shows up by itself.
  EXPECT_KIND(native_doc::parse_excel_file(junk), "native_doc.workbook_unreadable",
              {{"detail", "Cannot detect file format"}});
  EXPECT_EQ(read_error(junk), "无法打开电子表格: Cannot detect file format");
  const auto fake = dir.path() / "fake.xlsx";
  write_bytes(fake, "not a zip");
  // Here the extension has already chosen the zip-based reader, so the error comes from opening
  // the package and not from detection. rfind with position 0 tests for a prefix, leaving the rest
  // of the message free.
  EXPECT_EQ(read_error(fake).rfind("无法打开电子表格: Zip error", 0), 0u);
}

TEST(Xlsx, EntityDeclarationsAreRefused) {
  TempDir dir;
  // Entity b expands to three copies of a, 30 characters from a few; nesting more levels
  // multiplies the text each time. The other document names a local file as its entity. The error
  // expected for both speaks of the declaration, not of what the entity expands to.
  const std::string internal =
      "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
      "\"&a;&a;&a;\">]>"
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" "
      "t=\"inlineStr\"><is><t>&b;</t></is></c></row></sheetData></worksheet>";
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" "
      "t=\"inlineStr\"><is><t>&x;</t></is></c></row></sheetData></worksheet>";
  for (const auto& sheet : {internal, external}) {
    const auto p = dir.path() / "entity.xlsx";
    write_xlsx(p, {{"S", ""}});
    // Replace the sheet part with the hostile one.
    write_zip(
        p,
        {{"_rels/.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"r1\" Type=\"x/officeDocument\" "
          "Target=\"xl/workbook.xml\"/></Relationships>"},
         {"xl/workbook.xml",
          "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" "
          "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
         {"xl/worksheets/sheet1.xml", sheet}});
    const auto err = read_error(p);
    EXPECT_EQ(err.rfind("无法打开电子表格: ", 0), 0u) << err;
    EXPECT_NE(err.find("declares entities"), std::string::npos) << err;
  }
  // A document type without entities is harmless and read.
  const auto plain = dir.path() / "doctype.xlsx";
  // The document type stands on the workbook part here. The package also has no _rels/.rels, so
  // the workbook is found at its usual path.
  write_zip(plain, {{"xl/workbook.xml",
                     "<!DOCTYPE workbook><workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" "
                     "r:id=\"rId1\"/></sheets></workbook>"},
                    {"xl/_rels/workbook.xml.rels",
                     "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" "
                     "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
                    {"xl/worksheets/sheet1.xml",
                     "<worksheet><sheetData><row r=\"1\"><c "
                     "r=\"A1\"><v>1</v></c></row></sheetData></worksheet>"}});
  EXPECT_EQ(read_ok(plain)[0].rows, (Rows{{"1"}}));
}

TEST(Xlsx, ZipBombIsRefusedWhileInflating) {
  TempDir dir;
  const auto p = dir.path() / "bomb.xlsx";
  // The sheet is one byte larger than 256 MiB, while its run of zeros deflates to a small fraction
  // of that. The writer streams it, so the test itself never holds the data.
  write_zip_with_zeros(
      p,
      {{"xl/workbook.xml",
        "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/></Relationships>"}},
      "xl/worksheets/sheet1.xml", (256ull << 20) + 1);
  const auto err = read_error(p);
  // The prefix shows that the zip layer refused the part, and the words looked for next show that
  // its inflated size was the reason, not damaged data.
  EXPECT_EQ(err.rfind("无法打开电子表格: Zip error", 0), 0u) << err;
  EXPECT_NE(err.find("inflates past"), std::string::npos) << err;
}

// A zip whose headers claim an entry far smaller than it inflates to.
TEST(ZipReader, BoundHoldsWhenTheHeaderLies) {
  TempDir dir;
  const auto p = dir.path() / "lie.zip";
  write_zip(p, {{"big", std::string(100'000, 'a')}, {"small", "ok"}});
  std::string bytes;
  {
    // The inner block closes the stream before the same path is written again below.
    std::ifstream in(p, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Overwrites the uncompressed size in each header of the entry "big". The name is compared as
  // well as the signature, so the entry "small" and chance matches inside compressed data are left
  // alone.
  auto patch = [&](const std::string& sig, std::size_t field) {
    for (std::size_t i = bytes.find(sig); i != std::string::npos; i = bytes.find(sig, i + 1)) {
      // A central directory header (PK\x01\x02) keeps the name length at byte 28 and the name at
      // 46; a local header (PK\x03\x04) has them at 26 and 30. The low byte of the length is
      // enough for names this short.
      const std::size_t name_len =
          static_cast<unsigned char>(bytes[i + (sig[2] == '\x01' ? 28 : 26)]);
      const std::size_t name_at = i + (sig[2] == '\x01' ? 46 : 30);
      if (name_len == 3 && bytes.compare(name_at, 3, "big") == 0) {
        // The size is a four-byte little-endian field, so these bytes claim 10 where the data
        // inflates to 100,000.
        bytes[i + field] = 10, bytes[i + field + 1] = 0, bytes[i + field + 2] = 0,
                  bytes[i + field + 3] = 0;
      }
    }
  };
  // The uncompressed size lies at byte 22 of a local header and at byte 24 of a central one. Both
  // are changed so that the two headers agree on the false size.
  patch(std::string("PK\x03\x04", 4), 22);
  patch(std::string("PK\x01\x02", 4), 24);
  write_bytes(p, bytes);

  // The first limit is for one entry, the second for all entries of the package together. The
  // claimed 10 bytes pass both, so only counting the bytes as they inflate can stop the read at
  // 1,000.
  auto zip = native_doc::ZipReader::open(p, {1000, 1'000'000});
  ASSERT_TRUE(zip.ok()) << zip.error();
  auto big = zip.value()->read("big");
  ASSERT_FALSE(big.ok());
  EXPECT_TRUE(zip.value()->limit_hit());
  EXPECT_NE(big.error().find("inflates past 1000 bytes"), std::string::npos) << big.error();

  // With the limits the other way round, 100,000 bytes fit the entry limit but pass the total of
  // 50,000, so the second bound is tested alone.
  auto total = native_doc::ZipReader::open(p, {1'000'000, 50'000});
  ASSERT_TRUE(total.ok());
  EXPECT_FALSE(total.value()->read("big").ok());
  EXPECT_TRUE(total.value()->limit_hit());
}

TEST(Ods, CellsRepeatsAndSpans) {
  TempDir dir;
  const auto p = dir.path() / "book.ods";
  // The <text:s> run adds two spaces and the second paragraph starts a new line in the same cell.
  // The last row is blank and repeated over a million times across 16,384 columns, as padding to
  // the end of a sheet; it must not enlarge the grid.
  write_ods(
      p,
      {{"表",
        "<table:table-row>"
        "<table:table-cell office:value-type=\"string\"><text:p>名称</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"string\" table:number-columns-spanned=\"2\">"
        "<text:p>合并<text:s text:c=\"2\"/>标题</text:p><text:p>第二行</text:p></table:table-cell>"
        "<table:covered-table-cell/></table:table-row>"
        "<table:table-row>"
        "<table:table-cell office:value-type=\"float\" "
        "office:value=\"42\"><text:p>42.00</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-01-01T08:30:00\"/>"
        "<table:table-cell office:value-type=\"boolean\" "
        "office:boolean-value=\"true\"/></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"2\">"
        "<table:table-cell office:value-type=\"percentage\" office:value=\"0.5\" "
        "table:number-columns-repeated=\"2\"/>"
        "<table:table-cell office:value-type=\"time\" "
        "office:time-value=\"PT01H30M00S\"/></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"1048570\">"
        "<table:table-cell table:number-columns-repeated=\"16384\"/></table:table-row>"},
       {"Empty", "<table:table-row><table:table-cell/></table:table-row>"}});
  const auto sheets = read_ok(p);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].name, "表");
  // A number as its paragraph shows it (what the writing program's format made of it); where
  // no paragraph shows it, its value, and dates and times as a workbook's date serials read.
  EXPECT_EQ(sheets[0].rows, (Rows{{"名称", "合并  标题\n第二行", ""},
                                  {"42.00", "2024-01-01 08:30:00", "TRUE"},
                                  {"0.5", "0.5", "01:30:00"},
                                  {"0.5", "0.5", "01:30:00"}}));
  // One heading row, one row of values and one row repeated twice make four; the blank repeated
  // rows add nothing.
  EXPECT_EQ(sheets[0].total_rows, 4u);
  // The span of 2 starts in column 1 and so ends in column 2, whose covered cell reads as an empty
  // text in the grid.
  EXPECT_EQ(sheets[0].merges, (std::vector<SpreadsheetMerge>{{0, 1, 0, 2}}));
  EXPECT_EQ(sheets[1].total_rows, 0u);
}

// The same content in both binary formats.
BinBook sample_book() {
  BinBook b;
  b.formats = {{164, "yyyy/mm/dd;@"}};
  // A cell's xf is an index into this list: 1 gives built-in date 14, 2 the custom format 164
  // above, 3 the date and time format 22. Cells left at 0 are General.
  b.xf_formats = {0, 14, 164, 22};
  BinSheet s;
  s.name = "数据";
  using K = BinCell;
  // These builders take a cell by value and return the changed copy, so they nest in the table
  // below and each line shows only the fields its kind uses.
  auto cell = [](std::uint32_t r, std::uint32_t c, BinCell::Kind k) {
    BinCell x;
    x.row = r, x.col = c, x.kind = k;
    return x;
  };
  auto with_text = [&](BinCell x, std::string t) {
    x.text = std::move(t);
    return x;
  };
  auto with_num = [&](BinCell x, double n, std::uint16_t xf = 0) {
    x.num = n, x.xf = xf;
    return x;
  };
  auto with_code = [&](BinCell x, std::uint8_t code) {
    x.code = code;
    return x;
  };
  // The table uses every cell kind at least once. Its rows and columns must stay in step with
  // kSampleRows, which lists the same cells as text; error code 0x07, for one, reads as #DIV/0!.
  s.cells = {with_text(cell(0, 0, K::Str), "名称"),
             with_text(cell(0, 1, K::Str), "数量"),
             with_text(cell(0, 2, K::Label), "备注"),
             with_text(cell(1, 0, K::Str), "苹果"),
             with_num(cell(1, 1, K::Num), 42.0),
             with_code(cell(1, 2, K::Bool), 1),
             with_num(cell(2, 0, K::Rk), -7),
             with_code(cell(2, 1, K::Err), 0x07),
             with_text(cell(2, 2, K::FmlaStr), "公式"),
             with_num(cell(3, 0, K::Num), 45292, 1),
             with_num(cell(3, 1, K::Num), 45292.5, 3),
             with_num(cell(3, 2, K::FmlaNum), 0.1),
             with_code(cell(4, 0, K::FmlaBool), 0),
             with_text(cell(4, 1, K::Str), "a long plain latin text crossing records"),
             with_num(cell(4, 2, K::Num), 45292, 2)};
  // The second area runs to row 9 and column 9, past the last filled cell at row 4, column 2, so
  // the readers have to clip it to {4, 1, 4, 2}.
  s.merges = {{0, 0, 0, 1}, {4, 1, 9, 9}};
  b.sheets.push_back(s);
  BinSheet offset;
  offset.name = "偏移";
  // The cells start at row 2, column 2, so this sheet checks that the binary readers also move the
  // grid and its merged areas to the origin.
  offset.cells = {with_text(cell(2, 2, K::Str), "x"), with_text(cell(2, 3, K::Str), "y")};
  offset.merges = {{2, 2, 2, 3}};
  b.sheets.push_back(offset);
  b.split_sst_at = 4;
  return b;
}

const Rows kSampleRows = {{"名称", "数量", "备注"},
                          {"苹果", "42", "TRUE"},
                          {"-7", "#DIV/0!", "公式"},
                          {"2024-01-01", "2024-01-01 12:00:00", "0.1"},
                          {"FALSE", "a long plain latin text crossing records", "2024/01/01"}};

// One expectation serves .xls and .xlsb, so both must give the same texts. A failed ASSERT leaves
// only this helper, which is why it comes last in the tests that call it.
void expect_sample(const std::vector<SpreadsheetSheet>& sheets) {
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].name, "数据");
  EXPECT_EQ(sheets[0].rows, kSampleRows);
  EXPECT_EQ(sheets[0].merges, (std::vector<SpreadsheetMerge>{{0, 0, 0, 1}, {4, 1, 4, 2}}));
  EXPECT_EQ(sheets[1].name, "偏移");
  EXPECT_EQ(sheets[1].rows, (Rows{{"x", "y"}}));
  EXPECT_EQ(sheets[1].merges, (std::vector<SpreadsheetMerge>{{0, 0, 0, 1}}));
}

TEST(Xls, CellsMergesAndSharedStringsAcrossContinue) {
  TempDir dir;
  const auto p = dir.path() / "book.xls";
  write_bytes(p, make_xls(sample_book()));
  expect_sample(read_ok(p));
}

TEST(Xls, LargeStreamOutsideTheMiniStream) {
  TempDir dir;
  BinBook b;
  BinSheet s;
  s.name = "Big";
  // A BIFF8 number record takes 18 bytes with its header, so 600 of them make about 10,800 bytes,
  // well past the 4,096 below which a compound file keeps a stream in the mini stream.
  for (std::uint32_t r = 0; r < 600; ++r) {
    BinCell c;
    c.row = r, c.kind = BinCell::Num, c.num = r + 0.5;
    s.cells.push_back(c);
  }
  b.sheets.push_back(s);
  // The 1904 flag moves dates only; the last value checked below is a plain number and must come
  // out unchanged.
  b.date1904 = true;
  const std::string file = make_xls(b);
  // Guards the premise of the test: a file that came out small would mean the stream had not left
  // the mini stream.
  ASSERT_GT(file.size(), 4096u * 2);
  const auto p = dir.path() / "big.xls";
  write_bytes(p, file);
  const auto sheets = read_ok(p);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].total_rows, 600u);
  EXPECT_EQ(sheets[0].rows[599][0], "599.5");
}

TEST(Xls, DamagedFilesAreErrorsNotCrashes) {
  TempDir dir;
  std::string file = make_xls(sample_book());
  const auto p = dir.path() / "cut.xls";
  // 700 bytes keep the 512-byte header and only 188 bytes of the first sector, so the header
  // points to sectors that the file no longer has.
  write_bytes(p, file.substr(0, 700));
  EXPECT_EQ(read_error(p).rfind("无法打开电子表格: ", 0), 0u);
  // A FAT whose chain loops on itself.
  std::string looped = file;
  const std::size_t fat = 512;
  // FAT entries are four-byte little-endian numbers, so entry 1 starts 4 bytes into the table and
  // is set to 1, 0, 0, 0. A reader that followed the chain without a bound would never return.
  for (int k = 0; k < 4; ++k) looped[fat + 4 + k] = k == 0 ? 1 : 0;  // sector 1 -> 1
  write_bytes(p, looped);
  EXPECT_EQ(read_error(p).rfind("无法打开电子表格: ", 0), 0u);
}

TEST(Xlsb, CellsAndMerges) {
  TempDir dir;
  const auto p = dir.path() / "book.xlsb";
  auto book = sample_book();
  for (auto& c : book.sheets[0].cells) {
    if (c.kind == BinCell::Label) c.kind = BinCell::Label;  // an inline string record
  }
  write_xlsb(p, book);
  expect_sample(read_ok(p));
}

TEST(Xlsb, Date1904) {
  TempDir dir;
  BinBook b;
  b.date1904 = true;
  b.xf_formats = {0, 14};
  BinSheet s;
  s.name = "S";
  BinCell c;
  // Row and column keep their default of 0. Format index 1 makes the number a date, so serial 0
  // must read as the first day of the 1904 system.
  c.kind = BinCell::Num, c.num = 0, c.xf = 1;
  s.cells = {c};
  b.sheets = {s};
  const auto p = dir.path() / "d.xlsb";
  write_xlsb(p, b);
  EXPECT_EQ(read_ok(p)[0].rows, (Rows{{"1904-01-01"}}));
}

// Small files that claim huge answers (a row repeated a million times, a run of spaces in the
// billions, one long shared string used everywhere, two cells far apart) are refused at once, in
// every workbook format, before any of it is made.
TEST(Workbook, RepeatBombsAreRefusedWithinASecond) {
#if defined(VT_ADDRESS_SANITIZER)
  constexpr auto kRefusalBudget = std::chrono::seconds(5);
#else
  constexpr auto kRefusalBudget = std::chrono::seconds(1);
#endif
  TempDir dir;
  const std::string long_text(4000, 'x');  // 17,000 uses pass the 64 MiB of text
  // One cell in each row shares the same text. 17,000 * 4,000 is 68,000,000 bytes against the
  // 67,108,864 of 64 MiB, while 17,000 cells stay far below the limit on cells, so the text bound
  // alone must refuse it.
  auto shared_everywhere = [&](int uses) {
    BinBook b;
    BinSheet s;
    s.name = "S";
    for (int i = 0; i < uses; ++i) {
      BinCell c;
      c.row = static_cast<std::uint32_t>(i);
      c.kind = BinCell::Str;
      c.text = long_text;
      s.cells.push_back(c);
    }
    b.sheets = {s};
    return b;
  };
  // The same load for .xlsx: each cell refers to shared string 0, so the file holds the long text
  // once.
  auto shared_refs = [](int uses) {
    std::string body = "<sheetData>";
    for (int r = 1; r <= uses; ++r)
      body += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>0</v></c></row>";
    return body + "</sheetData>";
  };
  struct Case {
    std::string file;
    std::function<void(const fs::path&)> write;
  };
  const Case cases[] = {
      {"one-row-repeated.ods",
       [](const fs::path& p) {
         // 1,048,576 rows of 256 cells claim about 268 million cells, against a limit of 4
         // million.
         write_ods(p, {{"S",
                        "<table:table-row table:number-rows-repeated=\"1048576\">"
                        "<table:table-cell office:value-type=\"string\" "
                        "table:number-columns-repeated=\"256\"><text:p>x</text:p>"
                        "</table:table-cell></table:table-row>"}});
       }},
      {"space-run.ods",
       [](const fs::path& p) {
         // A single cell, so only the length of its text can be refused. The count still fits an
         // unsigned 32-bit number but not a signed one.
         write_ods(p, {{"S",
                        "<table:table-row><table:table-cell office:value-type=\"string\">"
                        "<text:p><text:s text:c=\"4000000000\"/></text:p>"
                        "</table:table-cell></table:table-row>"}});
       }},
      {"shared-string.xlsx",
       [&](const fs::path& p) {
         write_xlsx(p, {{"S", shared_refs(17'000)}}, {long_text});
       }},
      {"far-apart.xlsx",
       [](const fs::path& p) {
         // Two filled cells, both within the row and column caps, span a grid of 50,000 * 256 =
         // 12,800,000 cells. The bound has to count the grid to be made, not the cells stored.
         write_xlsx(p, {{"S",
                         "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                         "<row r=\"50000\"><c r=\"IV50000\"><v>2</v></c></row></sheetData>"}});
       }},
      {"shared-string.xls",
       [&](const fs::path& p) { write_bytes(p, make_xls(shared_everywhere(17'000))); }},
      {"shared-string.xlsb", [&](const fs::path& p) { write_xlsb(p, shared_everywhere(17'000)); }},
  };
  for (const auto& c : cases) {
    const auto p = dir.path() / c.file;
    // The file is written before the clock starts, since building it may take longer than refusing
    // it.
    c.write(p);
    // The work done, not the wall clock: a busy machine must not fail it. The sanitizer's
    // allocator fills and guards every block, which makes the text read up to the bound (64 MiB
    // of allocations) several times dearer on a slow machine; its budget is wider.
    const auto started = thread_cpu_time();
    const auto read = native_doc::parse_excel_file(p);
    const auto took = thread_cpu_time() - started;
    EXPECT_KIND(read, "native_doc.too_large", {{"cells", "4000000"}, {"mib", "64"}}) << c.file;
    // The sentence names both limits whichever one was passed, so all the cases share one expected
    // text.
    EXPECT_EQ(
        read.ok() ? "" : read.error(),
        "无法打开电子表格: 内容超出读取上限（最多 4000000 个单元格、64 MiB 文字），已拒绝读取")
        << c.file;
    EXPECT_LT(took, kRefusalBudget) << c.file;
  }
  // Shows how little input is needed: less than 1 KiB of file stands for the 268 million cells
  // claimed.
  EXPECT_LT(fs::file_size(dir.path() / "one-row-repeated.ods"), 1024u);
}

// The bounds leave room for large real sheets.
TEST(Workbook, FullWidthSheetsWithinTheBoundsAreRead) {
  TempDir dir;
  const auto p = dir.path() / "wide.ods";
  // 4,000 * 256 is 1,024,000 cells, about a quarter of the limit, so the same kind of repeat that
  // is refused above must be read here in full.
  write_ods(p, {{"S",
                 "<table:table-row table:number-rows-repeated=\"4000\">"
                 "<table:table-cell office:value-type=\"float\" office:value=\"7\" "
                 "table:number-columns-repeated=\"256\"/></table:table-row>"}});
  const auto sheets = read_ok(p);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].rows.size(), 4000u);
  EXPECT_EQ(sheets[0].total_cols, 256u);
}

}  // namespace

// Scans and undeclared text through the whole import, with the shipped engines: a scan turned
// sideways and an upside-down Japanese scan are read upright and found by their words, UTF-16
// text without a byte-order mark is found by its words, a text file that no rule decodes is
// refused with the decoder's words, text, delimited files and workbooks are stored as the core
// reads them for the viewer, importing a file again after the engine changed gives the new
// blocks and says that it replaced the earlier import, and importing some pages of a stored PDF
// again reads those pages in place and keeps the others.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "db/connection.h"
#include "import_fixture.h"
#include "importing/batch_import.h"
#include "native_doc/text_decode.h"
#include "search/evidence_search.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using import_test::ImportVault;

const char* kCjkFont = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc";

// Lines drawn in a CJK font on a white page, then turned by `rotate` degrees, as a scanner that
// was fed the page sideways gives it.
bool draw_scan(const fs::path& out, const std::vector<std::string>& lines, int rotate) {
  // ImageMagick applies its arguments in order: the font, size and fill colour must come before
  // the annotations they are to affect.
  proc_util::Command c;
  c.program = "/usr/bin/convert";
  c.args = {"-size",      "1200x500", "xc:white", "-font", kCjkFont,
            "-pointsize", "48",       "-fill",    "black"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    c.args.push_back("-annotate");
    // The baseline of line i lies at y = 100 + 100 * i, so two lines sit at 100 and 200 on the 500
    // pixel high page, clear of each other at 48 points.
    c.args.push_back("+50+" + std::to_string(100 + 100 * i));
    c.args.push_back(lines[i]);
  }
  // The turn comes after the drawing, so the text turns with the page. At 90 degrees the 1200x500
  // page becomes 500x1200; at 180 it keeps its size and stands on its head.
  c.args.push_back("-rotate");
  c.args.push_back(std::to_string(rotate));
  c.args.push_back(out.string());
  c.in = proc_util::Stdio::kNull;
  c.out = proc_util::Stdio::kPipe;
  c.err = proc_util::Stdio::kPipe;
  auto r = proc_util::run(c);
  // A program that ran may still have failed, so the exit status and the written file are checked
  // as well.
  return r.ok() && r->status.success() && fs::exists(out);
}

std::string utf16(const std::u16string& text, bool little_endian) {
  std::string out;
  // Each 16-bit unit is written as two bytes and no byte-order mark is added. The letter S
  // (U+0053) becomes 53 00 in little-endian order and 00 53 in big-endian order.
  for (char16_t u : text) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += little_endian ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

// A failed search answers -1, which cannot be mistaken for a search without matches, so a test
// that expects 0 hits fails as well. EXPECT is used because ASSERT cannot stand in a function that
// returns a value.
std::int64_t hits(const ImportVault& v, const std::string& query) {
  auto r = search::search_evidence(
      v.db, {.case_id = "case_1", .query = query, .mode = "exact", .limit = 5});
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r->total_hits : -1;
}

// True means that the batch started and reached its end within 120 seconds, not that its items
// succeeded; a refused file still gives true. The order of the names sets the index that of_item
// takes later.
bool run_batch(ImportVault& v, const std::vector<std::string>& names) {
  importing::BatchImportRequest req;
  req.case_id = "case_1";
  for (const auto& name : names) {
    importing::BatchImportItemInput item;
    item.pdf_path = (v.files / name).string();
    req.items.push_back(item);
  }
  auto started = importing::spawn_batch_import(*v.app, *v.state, req);
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
  return started.ok() && v.app->wait_end(std::chrono::seconds(120));
}

// Each program and data file is looked for at a fixed path. The osd data is what Tesseract uses to
// detect orientation, which the turned pages depend on, and jpn reads the Japanese scan.
bool have_ocr() {
  return fs::exists("/usr/bin/tesseract") && fs::exists("/usr/bin/convert") &&
         fs::exists(kCjkFont) &&
         fs::exists("/usr/share/tesseract-ocr/5/tessdata/osd.traineddata") &&
         fs::exists("/usr/share/tesseract-ocr/5/tessdata/jpn.traineddata");
}

TEST(ScansAndTextImport, TurnedScansJapaneseScansAndUtf16AreFoundUndecodableTextIsRefused) {
  if (!have_ocr())
    GTEST_SKIP() << "tesseract with osd and jpn, ImageMagick or the CJK font missing";
  ImportVault v(true, ImportVault::local_vision_settings());
  import_test::use_shipped_runtime(v.vault);
  ASSERT_TRUE(draw_scan(v.files / "sideways.png",
                        {"第三章 研究设计与方法", "本研究采用工具变量方法估计教育回报率"}, 90));
  ASSERT_TRUE(draw_scan(v.files / "manual.png",
                        {"第一部 ユーザーズマニュアル", "このマニュアルでは用語と記法を説明します"},
                        180));
  // Chinese and ASCII text share this file, and each is searched for below, so both kinds of unit
  // must decode under the same byte order.
  std::ofstream(v.files / "le.txt", std::ios::binary)
      << utf16(u"研究方法：本研究采用面板数据模型。\nSample 2019-2023.\n", true);
  std::ofstream(v.files / "be.txt", std::ios::binary)
      << utf16(u"文字コードを正しく判定します。\nVersion 2\n", false);
  // The length is given because the bytes contain zeros: without it the string would end before
  // the first one, after 5 bytes. The literal is split before abc because those letters are hex
  // digits and would be taken into the \x00 escape.
  std::ofstream(v.files / "binary.txt", std::ios::binary) << std::string(
      "PK\x03\x04\x14\x00\x00\x00\x08\x00"
      "abc\x00\x00\x01\x02",
      17);

  // The four readable files take items 0 to 3 and the undecodable one takes item 4.
  ASSERT_TRUE(run_batch(v, {"sideways.png", "manual.png", "le.txt", "be.txt", "binary.txt"}));
  for (std::uint64_t i = 0; i < 4; ++i)
    EXPECT_EQ(v.app->of_item(i).back()["stage"], "completed") << v.app->of_item(i).back().dump();

  // The query is a run from the middle of the drawn second line, so a hit needs these characters
  // recognised without a gap, and a count of 1 means it was stored once.
  EXPECT_EQ(hits(v, "工具变量方法估计教育回报率"), 1);
  EXPECT_EQ(hits(v, "マニュアルでは用語と記法を説明"), 1);
  EXPECT_EQ(hits(v, "面板数据模型"), 1);
  EXPECT_EQ(hits(v, "Sample 2019"), 1);
  EXPECT_EQ(hits(v, "文字コードを正しく判定"), 1);

  // The undecodable file is refused with the decoder's words, and nothing of it is stored.
  const auto refused = v.app->of_item(4);
  // Taking the last event of an empty list would be undefined, so the test stops here if the item
  // sent none.
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused.back()["stage"], "failed");
  EXPECT_EQ(refused.back()["event"], "FILE_UNREADABLE");
  EXPECT_EQ(refused.back()["error_kind"], "import.file_unreadable") << refused.back().dump();
  EXPECT_EQ(refused.back()["error_fields"]["detail"], std::string(native_doc::kUndecodableText))
      << refused.back().dump();
  // PK are the first two characters of the refused file and would be findable if any of its bytes
  // had been stored as text.
  EXPECT_EQ(hits(v, "PK"), 0);
}

// The stored text of each file, its blocks joined by line ends.
std::string stored_text(const ImportVault& v, const std::string& file_name) {
  // The text is read straight from the database by a small Python script, so the check does not
  // depend on the search. Ordering by page and then by block index puts the blocks back in reading
  // order.
  proc_util::Command c;
  c.program = real_python();
  c.args = {
      "-c",
      "import sqlite3,sys\n"
      "c=sqlite3.connect(sys.argv[1])\n"
      "rows=c.execute('SELECT b.content_text FROM blocks b JOIN raw_files r ON r.id=b.raw_file_id "
      "JOIN pages p ON p.id=b.page_id WHERE r.file_name=? ORDER BY p.seq_page_num, "
      "b.block_index',(sys.argv[2],)).fetchall()\n"
      "sys.stdout.write('\\n'.join(r[0] for r in rows))\n",
      v.db.string(), file_name};
  c.in = proc_util::Stdio::kNull;
  c.out = proc_util::Stdio::kPipe;
  c.err = proc_util::Stdio::kPipe;
  auto r = proc_util::run(c);
  // If the script cannot be run, the error comes back in angle brackets, so the comparison in the
  // test fails and shows the reason.
  return r.ok() ? r->out : "<" + r.error() + ">";
}

// One workbook sheet as a spreadsheet application writes it: shared strings, numbers and a
// merged heading.
void write_grades_xlsx(const fs::path& p) {
  // Cells marked t="s" hold an index into the shared strings: A1 with 0 is 学号 and B1 with 1 is 成绩.
  // B2 has no such mark, so its 95 is the number itself. The script fills in the namespaces
  // through its f-strings.
  proc_util::Command c;
  c.program = real_python();
  c.args = {"-c",
            "import sys,zipfile\n"
            "ns='xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"'\n"
            "r='xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"'\n"
            "z=zipfile.ZipFile(sys.argv[1],'w')\n"
            "z.writestr('xl/workbook.xml',f'<workbook {ns} {r}><sheets><sheet name=\"成绩\" "
            "sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>')\n"
            "z.writestr('xl/_rels/workbook.xml.rels','<Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
            "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
            "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>')\n"
            "z.writestr('xl/sharedStrings.xml',f'<sst {ns}><si><t>学号</t></si><si><t>成绩</t></si>"
            "<si><t>A01</t></si><si><t>A02</t></si></sst>')\n"
            "z.writestr('xl/worksheets/sheet1.xml',f'<worksheet {ns}><sheetData><row r=\"1\"><c "
            "r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row><row "
            "r=\"2\"><c r=\"A2\" t=\"s\"><v>2</v></c><c r=\"B2\"><v>95</v></c></row><row "
            "r=\"3\"><c r=\"A3\" t=\"s\"><v>3</v></c><c r=\"B3\"><v>88</v></c></row>"
            "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells>"
            "</worksheet>')\n"
            "z.close()\n",
            p.string()};
  ASSERT_TRUE(proc_util::run(c).ok());
}

TEST(ScansAndTextImport, TextDelimitedFilesAndWorkbooksAreStoredAsTheCoreReadsThem) {
  ImportVault v(true, ImportVault::local_vision_settings());
  import_test::use_shipped_runtime(v.vault);
  // Nothing tells the importer that these bytes are GBK; the encoding has to be worked out from
  // the content.
  std::ofstream(v.files / "gbk.csv", std::ios::binary)
      << "\xBF\xCE\xCC\xE2,\xC4\xEA\xB7\xDD\n\xC2\xDB\xCE\xC4\xBC\xD7,2020\n";  // 课题,年份
                                                                                // 论文甲,2020
  std::ofstream(v.files / "utf16.tsv", std::ios::binary)
      << "\xFF\xFE" << utf16(u"名称\t值\n甲\t1\n", true);
  std::ofstream(v.files / "bom.txt", std::ios::binary) << "\xEF\xBB\xBF带 BOM 的文本\n";
  // The extension suggests commas, but the cells are separated by semicolons, so splitting by
  // extension alone would leave each row as one cell.
  std::ofstream(v.files / "semicolons.csv") << "year;count;note\n2020;12;a\n2021;15;b\n";
  write_grades_xlsx(v.files / "grades.xlsx");
  // A file of zero bytes is not a zip archive, so it cannot be opened as a workbook despite its
  // extension.
  std::ofstream(v.files / "empty.xlsx") << "";
  // The byte FF cannot occur in valid UTF-8, so the plain letters around it are not enough to make
  // the file readable.
  std::ofstream(v.files / "broken.csv", std::ios::binary) << "ab\xFF\xFE\xFF,1\n";
  std::ofstream(v.files / "broken.md", std::ios::binary) << "\x83\x65\x83\x58\x83\x67\xA0";
  const std::vector<std::string> names = {"gbk.csv",        "utf16.tsv",   "bom.txt",
                                          "semicolons.csv", "grades.xlsx", "empty.xlsx",
                                          "broken.csv",     "broken.md"};
  ASSERT_TRUE(run_batch(v, names));
  // Items 0 to 4 are the readable files; 5 to 7 are the ones refused further down.
  for (std::uint64_t i = 0; i < 5; ++i)
    EXPECT_EQ(v.app->of_item(i).back()["stage"], "completed") << v.app->of_item(i).back().dump();
  // Cells are stored with a tab between them whatever the file's own delimiter was, so 论文甲,2020 is
  // looked for with a tab.
  EXPECT_NE(stored_text(v, "gbk.csv").find("论文甲\t2020"), std::string::npos)
      << stored_text(v, "gbk.csv");
  EXPECT_NE(stored_text(v, "utf16.tsv").find("甲\t1"), std::string::npos);
  // Neither the byte-order mark nor the final line end is part of the stored text.
  EXPECT_EQ(stored_text(v, "bom.txt"), "带 BOM 的文本");
  // The delimiter is told from the first lines, as the viewer tells it.
  EXPECT_EQ(stored_text(v, "semicolons.csv"), "year\tcount\tnote\n2020\t12\ta\n2021\t15\tb");
  // The merge covers A1:B1, yet the value of B1 is kept beside that of A1, and the numbers appear
  // without a decimal part.
  EXPECT_EQ(stored_text(v, "grades.xlsx"), "学号\t成绩\nA01\t95\nA02\t88");

  // A workbook the core cannot open, and text no rule decodes, are refused with the reader's
  // own words; the engine never reads them itself.
  const auto empty = v.app->of_item(5).back();
  EXPECT_EQ(empty["event"], "FILE_UNREADABLE") << empty.dump();
  EXPECT_EQ(empty["error_kind"], "import.file_unreadable") << empty.dump();
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the reason after it open.
  EXPECT_EQ(empty["error_fields"]["detail"].get<std::string>().rfind("xlsx: 无法打开电子表格: ", 0),
            0u)
      << empty.dump();
  for (std::uint64_t i : {6u, 7u}) {
    const auto refused = v.app->of_item(i).back();
    EXPECT_EQ(refused["error_kind"], "import.file_unreadable") << refused.dump();
    EXPECT_EQ(refused["error_fields"]["detail"], native_doc::kUndecodableText) << refused.dump();
  }
}

TEST(ScansAndTextImport, ImportingAgainAfterTheEngineChangedGivesTheNewBlocks) {
  if (!fs::exists("/usr/bin/pdftotext")) GTEST_SKIP() << "poppler-utils missing";
  ImportVault v(true, ImportVault::local_vision_settings());
  import_test::use_shipped_runtime(v.vault);
  std::ofstream(v.files / "notes.txt") << "第一段文字：方法与数据。\n";
  ASSERT_TRUE(run_batch(v, {"notes.txt"}));
  // The first import of a file carries no remark about an earlier one; the second run below must
  // add it.
  EXPECT_EQ(v.app->of_item(0).back()["message"], "《notes.txt》已完成解析、入库与时间线抽取！");
  // The same as fields, which the interface words in its own language.
  EXPECT_EQ(v.app->of_item(0).back()["final_note"], (Json{{"kind", "completed"},
                                                          {"earlier", ""},
                                                          {"pages", 0},
                                                          {"files", 0},
                                                          {"reason", ""},
                                                          {"setup", ""}}));
  EXPECT_EQ(hits(v, "方法与数据"), 1);

  // The engine now reads paragraphs differently: the page cache of the first run is not reused.
  const fs::path reader = v.vault / "core/text_reader.py";
  std::string code;
  {
    // The inner block closes the file before the same path is opened again for writing.
    std::ifstream in(reader);
    code.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // This must match the engine's source exactly, indentation included. If that source line
  // changes, the ASSERT below stops the test instead of importing again with an unchanged engine.
  const std::string old = "    pager.add(text, markdown, btype=btype)";
  const auto at = code.find(old);
  ASSERT_NE(at, std::string::npos);
  // The marker is added to the text argument and the markdown stays as it was. Finding the marker
  // by search later shows that the text was read by the changed code.
  code.replace(at, old.size(), "    pager.add(text + '（新版读取）', markdown, btype=btype)");
  std::ofstream(reader, std::ios::trunc) << code;

  // A new capture starts with no events, so the wait and the item index 0 refer to the second run
  // alone. The state and the vault carry over, which is what makes this an import of a known file.
  v.app = std::make_unique<import_test::CaptureApp>(*v.state);
  ASSERT_TRUE(run_batch(v, {"notes.txt"}));
  EXPECT_EQ(v.app->of_item(0).back()["message"],
            "《notes.txt》已完成解析、入库与时间线抽取！（已替换此前导入的同一文件）");
  EXPECT_EQ(v.app->of_item(0).back()["final_note"]["earlier"], "replaced");
  EXPECT_EQ(hits(v, "新版读取"), 1);
  EXPECT_EQ(hits(v, "方法与数据"), 1);  // one document, not two
}

// Each row of a query as its columns' text joined by "|".
std::vector<std::string> rows(const ImportVault& v, const std::string& sql) {
  // Two columns holding 1 and 3 give the row "1|3". A query that cannot be prepared records a
  // failure and answers an empty list, and callers that index the rows check their count first.
  std::vector<std::string> out;
  auto conn = db::open_conn(v.db);
  EXPECT_TRUE(conn.ok());
  if (!conn) return out;
  auto st = conn->prepare(sql);
  EXPECT_TRUE(st.ok());
  if (!st) return out;
  while (true) {
    auto row = st->step();
    // A failed step and the end of the rows both end the loop.
    if (!row || !*row) break;
    std::string line;
    for (int i = 0; i < st->column_count(); ++i) line += (i ? "|" : "") + st->column_text(i);
    out.push_back(line);
  }
  return out;
}

TEST(ScansAndTextImport, APageSelectionReadsOnlyThosePagesOfTheStoredDocumentAgain) {
  if (!fs::exists("/usr/bin/pdftotext")) GTEST_SKIP() << "poppler-utils missing";
  ImportVault v(true, ImportVault::local_vision_settings());
  import_test::use_shipped_runtime(v.vault);
  proc_util::Command make;
  make.program = real_python();
  // Python started with -c looks for modules in its working folder, so the tests.fixtures import
  // works only from here.
  make.cwd = fs::path(VT_SOURCE_DIR) / "runtime";
  make.args = {"-c",
               "import sys; from tests.fixtures import make_pdf; "
               "open(sys.argv[1], 'wb').write(make_pdf(['Method page one', 'Data page two', "
               "'Results page three']))",
               (v.files / "three.pdf").string()};
  auto made = proc_util::run(make);
  ASSERT_TRUE(made.ok() && made->status.success());

  ASSERT_TRUE(run_batch(v, {"three.pdf"}));
  ASSERT_EQ(v.app->of_item(0).back()["stage"], "completed") << v.app->of_item(0).back().dump();
  // The page and document ids are selected too, so an equal result later means that the same rows
  // are still there, not new ones with the same numbers.
  const std::string pages_sql =
      "SELECT p.seq_page_num, p.id, p.doc_id FROM pages p ORDER BY p.seq_page_num";
  const std::string blocks_sql =
      "SELECT p.seq_page_num, b.id FROM blocks b JOIN pages p ON p.id = b.page_id "
      "ORDER BY p.seq_page_num, b.block_index";
  const auto pages_before = rows(v, pages_sql);
  const auto blocks_before = rows(v, blocks_sql);
  ASSERT_EQ(pages_before.size(), 3u);
  // There is one block to a page, so in this order index 0 is page 1, index 1 is page 2 and index
  // 2 is page 3.
  ASSERT_EQ(blocks_before.size(), 3u);

  v.app = std::make_unique<import_test::CaptureApp>(*v.state);
  // The request is built by hand because run_batch sets nothing but the path of each item, and
  // this one also needs a page selection.
  importing::BatchImportRequest req;
  req.case_id = "case_1";
  importing::BatchImportItemInput item;
  item.pdf_path = (v.files / "three.pdf").string();
  // The spaces are deliberate input: the final note below reports the selection as "2".
  item.pages = " 2 ";
  req.items.push_back(item);
  auto started = importing::spawn_batch_import(*v.app, *v.state, req);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(v.app->wait_end(std::chrono::seconds(120)));
  const Json last = v.app->of_item(0).back();
  EXPECT_EQ(last["stage"], "completed") << last.dump();
  // A selection of pages is reported as "pages", where importing a whole file again reports
  // "replaced".
  EXPECT_EQ(last["final_note"]["earlier"], "pages");
  EXPECT_EQ(last["final_note"]["earlier_pages"], "2");
  EXPECT_NE(
      last["message"].get<std::string>().find("已重新读取此前导入文献的第 2 页，其余页面保持不变"),
      std::string::npos)
      << last["message"];

  // The same document and pages; only page 2's blocks are new.
  EXPECT_EQ(rows(v, pages_sql), pages_before);
  const auto blocks_after = rows(v, blocks_sql);
  ASSERT_EQ(blocks_after.size(), 3u);
  EXPECT_EQ(blocks_after[0], blocks_before[0]);
  // Both rows begin with page number 2, so it is the block id that has to differ.
  EXPECT_NE(blocks_after[1], blocks_before[1]);
  EXPECT_EQ(blocks_after[2], blocks_before[2]);
  // The single row shows that no second document was added and that the document still spans pages
  // 1 to 3, not just the page read again.
  EXPECT_EQ(rows(v, "SELECT page_start, page_end FROM documents"), std::vector<std::string>{"1|3"});
  // The text of an unselected page must stay searchable after the partial import, not merely stay
  // in the table.
  EXPECT_EQ(hits(v, "Results page three"), 1);
}

}  // namespace

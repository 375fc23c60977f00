// Page detail and the verbatim edit, on a real project database.
#include <gtest/gtest.h>

#include <regex>

#include "../db/support/case_fixture.h"
#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "pages/page_detail.h"
#include "pages/translation_cache.h"

namespace {

// Checks reading one document page, and editing its main text, against a real case database that
// each test builds afresh, so edits never carry over from one test to the next. The fixture's
// constructor seeds rows that tests then bend with direct SQL before calling the code. Its two
// helpers run the read and the edit, record any failure as a test failure and hand back the page
// detail, so an edit is judged by the page it returns. Refusals are tested by calling the
// functions directly, because there the error itself is the result.
struct PageDb : db_test::CaseDb {
  PageDb() {
    // The rows below all carry case_1 as their case_id, so the case has to exist first. Blocks and
    // verifications are inserted in the reverse of the order expected on reading (b2 before b1, v2
    // before v1), so insertion order cannot pass for sorting.
    add_case("case_1");
    exec(R"SQL(
      INSERT INTO raw_files (id, case_id, file_name, file_rel_path, file_hash) VALUES
        ('rf_doc', 'case_1', 'Scan.PDF', 'sources/Scan.PDF', 'h1'),
        ('rf_page', 'case_1', 'page.png', 'sources/page.png', 'h2'),
        ('rf_noext', 'case_1', 'README', 'sources/readme.docx', 'h3');
      INSERT INTO documents (id, case_id, doc_title, doc_type, raw_file_id) VALUES
        ('d1', 'case_1', '判决书', 'judgment', 'rf_doc'), ('d2', 'case_1', '无原件', NULL, NULL),
        ('d3', 'case_1', '说明', NULL, 'rf_noext'), ('d_empty', 'case_1', '空', NULL, NULL);
      INSERT INTO pages (id, case_id, doc_id, raw_file_id, seq_page_num, printed_page_label,
                         image_rel_path, width, height, orientation, reading_direction, layout_overview) VALUES
        ('p1', 'case_1', 'd1', 'rf_page', 1, 'i', 'out/p1.png', 1200, 1600, 0, 'ltr', NULL),
        ('p3', 'case_1', 'd1', 'rf_page', 3, '3', 'out/p3.png', 1200, 1600, 90, 'vertical_rl ', NULL),
        ('q1', 'case_1', 'd2', 'rf_page', 1, NULL, '', 0, 0, 0, 'ltr', '全文竖排，右起'),
        ('r1', 'case_1', 'd3', NULL, 1, NULL, '', 0, 0, 0, 'ltr', NULL);
      INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, section_key, block_type,
                          content_text, content_markdown, bbox_x1, bbox_y1, bbox_x2, bbox_y2,
                          timestamp_start_ms) VALUES
        ('b2', 'case_1', 'd1', 'p1', 2, 'table', 'table', '表', '| 表 |', NULL, 0.2, 0.3, 0.4, NULL),
        ('b1', 'case_1', 'd1', 'p1', 1, 'verbatim_text', 'paragraph', '正文', NULL, 0.1, NULL, NULL, NULL, 1500);
      INSERT INTO pending_verifications (id, case_id, doc_id, page_id, block_id, item_category,
                                         prompt_message, status) VALUES
        ('v2', 'case_1', 'd1', 'p1', 'b1', 'low_confidence', '请核对', 'confirmed'),
        ('v1', 'case_1', 'd1', 'p1', 'b1', 'stamp_overlap', '印章遮挡', 'pending'),
        ('v3', 'case_1', 'd1', 'p3', NULL, 'low_confidence', '别页', 'pending');
    )SQL");
  }
  // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value, so
  // a failed read is recorded and an empty PageDetail comes back. Tests that index into blocks
  // depend on the read having succeeded.
  pages::PageDetail page(const std::string& doc, std::int64_t n) const {
    auto r = pages::get_document_page(path(), "case_1", doc, n);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : pages::PageDetail{};
  }
  // Works inside case_1 and leaves base_text unset; tests that need another case or a base text
  // call update_page_verbatim_block themselves. The result is the page as it stands after the
  // edit.
  pages::PageDetail edit(const std::string& page_id, const std::string& mode,
                         const std::string& text) const {
    auto r = pages::update_page_verbatim_block(
        path(), {.case_id = "case_1", .page_id = page_id, .mode = mode, .text = text});
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : pages::PageDetail{};
  }
};

TEST(PageDetail, AnswersThePageWithBlocksAndItems) {
  PageDb db;
  const auto p = db.page("d1", 1);
  EXPECT_EQ(p.page_id, "p1");
  EXPECT_EQ(p.doc_title, "判决书");
  // These are the stored sequence numbers, gap included. The total below is the count of pages, 2,
  // not the highest number, 3.
  EXPECT_EQ(p.page_numbers_in_doc, (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(p.total_doc_pages, 2);
  EXPECT_EQ(p.printed_page_label, "i");
  EXPECT_EQ(p.width, 1200);
  EXPECT_EQ(p.reading_direction, "ltr");
  EXPECT_EQ(p.source_file_name, "Scan.PDF");  // the document's raw file before the page's
  // The extension is taken from Scan.PDF and lower-cased.
  EXPECT_EQ(p.source_ext, "pdf");
  // ASSERT rather than EXPECT, since the lines below index into the list and must not run on a
  // shorter one.
  ASSERT_EQ(p.blocks.size(), 2u);
  EXPECT_EQ(p.blocks[0].block_id, "b1");
  EXPECT_EQ(p.blocks[0].content_markdown, "正文");  // NULL Markdown shows the text
  ASSERT_TRUE(p.blocks[0].bbox.has_value());
  EXPECT_EQ(p.blocks[0].bbox->x1, 0.1);
  // b1 has x1 = 0.1 and NULL for the other three corners. x1 alone decides that there is a box,
  // and a missing corner then reads as 0.
  EXPECT_EQ(p.blocks[0].bbox->y2, 0.0);
  EXPECT_EQ(p.blocks[0].timestamp_start_ms, 1500);
  EXPECT_FALSE(p.blocks[1].bbox.has_value());  // x1 NULL: no box whatever the rest holds
  // v3 belongs to page p3 of the same document and must stay out, so the items are chosen by page
  // and not by document.
  ASSERT_EQ(p.pending_verifications.size(), 2u);
  EXPECT_EQ(p.pending_verifications[0].id, "v1");  // pending first
  EXPECT_EQ(p.pending_verifications[1].block_excerpt, "正文");

  const auto j = pages::to_json(p);
  // Collects the keys in iteration order, so the comparison fixes their order as well as their
  // names. A JSON type that sorts its keys would put "blocks" first and fail here. overprint_num
  // is listed although the fixture never sets it.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"case_id",
                                            "doc_id",
                                            "doc_title",
                                            "doc_type",
                                            "page_id",
                                            "seq_page_num",
                                            "total_doc_pages",
                                            "page_numbers_in_doc",
                                            "printed_page_label",
                                            "overprint_num",
                                            "image_rel_path",
                                            "width",
                                            "height",
                                            "orientation",
                                            "reading_direction",
                                            "source_file_name",
                                            "source_file_rel_path",
                                            "source_ext",
                                            "blocks",
                                            "pending_verifications"}));
}

TEST(PageDetail, MissingNumbersFallBackToTheFirstPage) {
  PageDb db;
  // d1 holds pages 1 and 3, so these are a number below the range, one in the gap and one past the
  // end. All give page 1, not the nearest page: 99 does not become 3.
  for (std::int64_t n : {0, 2, 99}) {
    const auto p = db.page("d1", n);
    EXPECT_EQ(p.seq_page_num, 1) << n;
    EXPECT_EQ(p.page_id, "p1");
  }
  EXPECT_EQ(db.page("d1", 3).page_id, "p3");
  // d_empty exists but has no pages, so there is no first page to fall back to and the call fails.
  auto none = pages::get_document_page(db.path(), "case_1", "d_empty", 1);
  ASSERT_FALSE(none.ok());
  EXPECT_KIND(none, "pages.no_pages", {{"doc_id", "d_empty"}});
  // A document asked for under a project that does not hold it, and one of a project that is
  // gone (another window deleted it), are said so, not taken for documents without pages.
  db.add_case("case_2");
  // case_2 has just been added, so the project is found and only the document is missing from it.
  auto other = pages::get_document_page(db.path(), "case_2", "d1", 1);
  ASSERT_FALSE(other.ok());
  EXPECT_KIND(other, "documents.not_found", {{"doc_id", "d1"}});
  // case_gone was never added. The missing project is reported, although d1 is not to be found
  // under it either.
  auto gone = pages::get_document_page(db.path(), "case_gone", "d1", 1);
  ASSERT_FALSE(gone.ok());
  EXPECT_KIND(gone, "cases.not_found", {{"id", "case_gone"}});
}

TEST(PageDetail, SourceFieldsAndDirections) {
  PageDb db;
  EXPECT_EQ(db.page("d1", 3).reading_direction, "vertical_rl");  // stored, trailing space
  // q1 is stored as 'ltr', yet its overview speaks of vertical text read from the right, and that
  // overrides the stored value. Its document d2 has no raw file, which leaves the page's own as
  // the source.
  const auto q = db.page("d2", 1);
  EXPECT_EQ(q.reading_direction, "vertical_rl");         // from the overview
  EXPECT_EQ(q.source_file_name, "page.png");             // the page's raw file
  EXPECT_EQ(db.page("d3", 1).source_ext, std::nullopt);  // README beside readme.docx
  EXPECT_EQ(db.page("d3", 1).source_file_rel_path, "sources/readme.docx");

  struct Case {
    std::optional<std::string> stored, overview;
    const char* want;
  };
  // A stored 'ltr' yields to an overview that mentions vertical writing, unless the overview also
  // names a margin such as 页眉, where the vertical words may describe only that part. The stored
  // value is compared with its case: VERTICAL_RL is not recognised and ends as ltr. With nothing
  // stored, the overview decides alone.
  const Case cases[] = {
      {"ltr", "全文竖排，页眉有字", "ltr"},  // a margin word wins
      {"ltr", "右起", "vertical_rl"},          {"ltr", std::nullopt, "ltr"},
      {"VERTICAL_RL", std::nullopt, "ltr"},    {"ltr", "竖排古籍", "vertical_rl"},
      {std::nullopt, "縦書き", "vertical_rl"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pages::decide_reading_direction(c.stored, c.overview), c.want)
        << c.stored.value_or("-") << " " << c.overview.value_or("-");

  // Without a file name the path is used, trimmed and lower-cased. When a name is given it decides
  // alone, as with README above. A leading dot (.bashrc) or a final dot with nothing after it (a.)
  // gives no extension.
  EXPECT_EQ(pages::source_extension(std::nullopt, std::string("a/b.DOCX ")), "docx");
  EXPECT_EQ(pages::source_extension(std::string(".bashrc"), std::nullopt), std::nullopt);
  EXPECT_EQ(pages::source_extension(std::string("a."), std::nullopt), std::nullopt);
  EXPECT_EQ(pages::source_extension(std::nullopt, std::nullopt), std::nullopt);
}

TEST(VerbatimEdit, AppendsReplacesAndDropsTranslations) {
  PageDb db;
  // Stores a translation made from b1's current text, so that the zero count after the edit proves
  // a deletion and not merely an empty table.
  ASSERT_TRUE(pages::save_page_translations(
                  db.path(), {.case_id = "case_1",
                              .page_id = "p1",
                              .target_lang = "en",
                              .model_used = "m",
                              .entries = {{"b1", pages::sha256_text_hex("正文"), "Body"}}})
                  .ok());
  // SQLite string literals have no backslash escapes, hence char(10) for the line breaks. The text
  // now ends in blanks that the append has to remove: 甲 and the trimmed 乙 are joined by exactly
  // one empty line.
  db.exec("UPDATE blocks SET content_text = '甲' || char(10) || char(10) || '  ' WHERE id = 'b1'");
  auto p = db.edit("p1", "append", "  乙 ");
  EXPECT_EQ(p.blocks[0].content_text, "甲\n\n乙");
  // The block had no Markdown: the appended Markdown keeps its text.
  EXPECT_EQ(p.blocks[0].content_markdown, "甲\n\n乙");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM page_block_translations WHERE block_id = 'b1'"), "0");

  // The capital letter is deliberate: the mode is matched without regard to case.
  p = db.edit("p1", "Replace", "丙");
  EXPECT_EQ(p.blocks[0].content_text, "丙");
  EXPECT_EQ(p.blocks[0].content_markdown, "丙");
  // The blanks around 无 show that the trimmed text is compared. The result is 丁 alone, not 无, an
  // empty line and 丁.
  db.exec("UPDATE blocks SET content_text = ' 无 ' WHERE id = 'b1'");
  p = db.edit("p1", "append", "丁");
  EXPECT_EQ(p.blocks[0].content_text, "丁");  // an empty or "无" block is replaced
}

TEST(VerbatimEdit, EditsTheLowestBlockOrCreatesOne) {
  PageDb db;
  // After this no block of p1 has the verbatim_text section, so the edit has to choose by index.
  // The next statement gives b2 index 0, below b1's 1, which makes b2 the target.
  db.exec("UPDATE blocks SET section_key = 'table' WHERE id = 'b1'");
  db.exec("UPDATE blocks SET block_index = 0 WHERE id = 'b2'");
  auto p = db.edit("p1", "append", "新增");
  EXPECT_EQ(p.blocks[0].block_id, "b2");
  EXPECT_EQ(p.blocks[0].content_text, "表\n\n新增");
  // Text and Markdown are appended to separately, each keeping its own beginning, so the table
  // markup survives in the Markdown.
  EXPECT_EQ(p.blocks[0].content_markdown, "| 表 |\n\n新增");

  // r1 has no blocks at all, so even an append has to create one. It gets index 1, the
  // verbatim_text section and a generated id: blk_ and twelve lower-case hex digits.
  p = db.edit("r1", "append", "第一块");
  ASSERT_EQ(p.blocks.size(), 1u);
  EXPECT_TRUE(std::regex_match(p.blocks[0].block_id, std::regex("blk_[0-9a-f]{12}")));
  EXPECT_EQ(p.blocks[0].block_index, 1);
  EXPECT_EQ(p.blocks[0].section_key, "verbatim_text");
  EXPECT_EQ(p.blocks[0].block_type, "paragraph");
  EXPECT_EQ(p.blocks[0].content_markdown, "第一块");
}

// An edit is stored in NFC, as imported text is, whichever way it was typed or pasted; nothing
// else about it changes (compatibility forms and Hangul syllables stay as they are).
TEST(VerbatimEdit, EditsAreStoredComposed) {
  PageDb db;
  // In the Việt row the circumflex is typed before the dot below. Composition has to reorder the
  // marks before it can reach the single letter U+1EC7, so joining neighbours pair by pair is not
  // enough. The last row also shows trimming.
  struct Case {
    std::string typed, stored;
  } cases[] = {
      {"fu\u0308r", "f\u00fcr"},                  // für, "u" + diaeresis
      {"Vie\u0302\u0323t Nam", "Vi\u1ec7t Nam"},  // Việt, decomposed
      {"\u1100\u1161\u11a8", "\uac01"},           // 각, from its jamo
      {"\ufb01 \u2460 \u00bd \u3000\u6b63", "\ufb01 \u2460 \u00bd \u3000\u6b63"},  // untouched
      {"  e\u0301\n", "\u00e9"},
  };
  for (const auto& c : cases) {
    const auto p = db.edit("p1", "replace", c.typed);
    EXPECT_EQ(p.blocks[0].content_text, c.stored) << c.typed;
    EXPECT_EQ(p.blocks[0].content_markdown, c.stored) << c.typed;
    // Reads the column itself, so composing the text only in the returned page would not pass.
    EXPECT_EQ(db.scalar("SELECT content_text FROM blocks WHERE id = 'b1'"), c.stored);
  }
  // Builds on the last row of the table, which left é in b1; a row added after it changes the
  // expected text here.
  const auto appended = db.edit("p1", "append", "Cafe\u0301");
  EXPECT_EQ(appended.blocks[0].content_text, "\u00e9\n\nCaf\u00e9");
  // r1 has no block, so this covers composition where a block is inserted instead of updated.
  const auto created = db.edit("r1", "append", "A\u030a");
  EXPECT_EQ(created.blocks[0].content_text, "\u00c5");
}

TEST(VerbatimEdit, Refusals) {
  PageDb db;
  // A database cannot be opened at this path, so getting pages.empty_text shows that the text is
  // checked before the database is touched. The bytes E3 80 80 are the ideographic space U+3000,
  // which counts as blank too.
  auto blank = pages::update_page_verbatim_block(
      "/etc/hosts/x.db",
      {.case_id = "case_1", .page_id = "p1", .mode = "append", .text = " \n\xE3\x80\x80 "});
  ASSERT_FALSE(blank.ok());
  EXPECT_KIND(blank, "pages.empty_text");
  // p1 exists, but under case_1: the page is looked up by project and id together.
  auto missing = pages::update_page_verbatim_block(
      db.path(), {.case_id = "case_2", .page_id = "p1", .mode = "append", .text = "x"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error_kind(), "db.no_rows");
  EXPECT_TRUE(missing.error().starts_with("未找到目标页面:")) << missing.error();
}

TEST(VerbatimEdit, AnEditFromAnOlderCopyOfThePageIsRefusedAndWritesNothing) {
  PageDb db;
  // Both edits below send this text, 正文, as their base. The first finds it still stored and goes
  // through; the second finds 其他窗口 in its place and is refused.
  const std::string shown = db.page("d1", 1).blocks[0].content_text;
  // Another window replaces the text first.
  auto other = pages::update_page_verbatim_block(db.path(), {.case_id = "case_1",
                                                             .page_id = "p1",
                                                             .mode = "replace",
                                                             .text = "其他窗口",
                                                             .base_text = shown});
  ASSERT_TRUE(other.ok()) << other.error();
  // This window still shows the old text.
  auto stale = pages::update_page_verbatim_block(db.path(), {.case_id = "case_1",
                                                             .page_id = "p1",
                                                             .mode = "replace",
                                                             .text = "本窗口",
                                                             .base_text = shown});
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error_kind(), "edits.changed_elsewhere");
  EXPECT_EQ(db.page("d1", 1).blocks[0].content_text, "其他窗口");
  // From the current text (blanks around it do not count) the edit goes through.
  auto fresh = pages::update_page_verbatim_block(db.path(), {.case_id = "case_1",
                                                             .page_id = "p1",
                                                             .mode = "append",
                                                             .text = "补充",
                                                             .base_text = " 其他窗口\n"});
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  // The base text only serves the comparison. The append starts from the stored text, so the line
  // break sent at the end of the base adds nothing.
  EXPECT_EQ(fresh->blocks[0].content_text, "其他窗口\n\n补充");
}

TEST(PageDetail, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  check_error_kinds(
      [](pages::PageError k, const common::ErrorFields& f) { return pages::page_error(k, f); },
      left);
}

}  // namespace

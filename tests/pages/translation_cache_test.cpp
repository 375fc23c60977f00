// The page-translation cache: which rows are served, the page flags, and all-or-nothing saves.
#include <gtest/gtest.h>

#include "../db/support/case_fixture.h"
#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "pages/translation_cache.h"

namespace {

using pages::TranslationEntry;

// Checks the cache of block translations for a page, which ties each saved translation to a hash
// of the source text it was made from. Saving stores that hash; reading works out each block's
// source text again and serves only rows whose hash still matches, then tells whether the page is
// fully translated and by which model. The fixture seeds blocks that differ in which of text and
// Markdown is blank, and its helpers save and read with short defaults. Tests edit blocks by
// direct SQL to make saved rows stale.
struct CacheDb : db_test::CaseDb {
  CacheDb() {
    add_case("case_1");
    add_case("case_2");
    exec(R"SQL(
      INSERT INTO pages (id, case_id, seq_page_num) VALUES ('p1', 'case_1', 1), ('p2', 'case_1', 2);
      INSERT INTO blocks (id, case_id, page_id, block_index, content_text, content_markdown) VALUES
        ('b1', 'case_1', 'p1', 0, '第一段', NULL),
        ('b2', 'case_1', 'p1', 1, '第二段', '  **第二段**  '),
        ('b3', 'case_1', 'p1', 2, '   ', '   '),
        ('b4', 'case_1', 'p1', 3, '第四段', char(10) || char(10)),
        ('b9', 'case_1', 'p2', 0, '   ', NULL);
    )SQL");
  }
  pages::PageTranslationResult read(const std::string& page = "p1", const std::string& lang = "en",
                                    const std::string& case_id = "case_1") const {
    auto r = pages::get_cached_page_translations(path(), case_id, page, lang);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : pages::PageTranslationResult{};
  }
  // ASSERT returns from this helper only. The calling test goes on after a failed save, so later
  // mismatches there may just follow from it.
  void save(const std::vector<TranslationEntry>& entries, const std::string& model = "m1",
            const std::string& lang = "en") const {
    auto st = pages::save_page_translations(path(), {.case_id = "case_1",
                                                     .page_id = "p1",
                                                     .target_lang = lang,
                                                     .model_used = model,
                                                     .entries = entries});
    ASSERT_TRUE(st.ok()) << st.error();
  }
};

// The input has to be the block's source text as block_source_text gives it, not the stored
// column. For b2 that is **第二段** without the spaces around it; any other form would never match on
// reading.
std::string hash(const std::string& s) { return pages::sha256_text_hex(s); }

TEST(TranslationCache, SourceTextRule) {
  EXPECT_EQ(pages::block_source_text(std::nullopt, std::string("  文本\n")), "文本");
  EXPECT_EQ(pages::block_source_text(std::string("  **md**  "), std::string("t")), "**md**");
  EXPECT_EQ(pages::block_source_text(std::string("   "), std::string("t")), "t");  // spaces only
  // Only Markdown made of spaces gives way to the text. Line breaks count as Markdown when the
  // source is chosen, and the trimming afterwards leaves nothing, so the block is blank even
  // though it has the text "t".
  EXPECT_EQ(pages::block_source_text(std::string("\n\n"), std::string("t")), "");  // line breaks
  EXPECT_EQ(pages::block_source_text(std::nullopt, std::nullopt), "");
  EXPECT_EQ(pages::sha256_text_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(TranslationCache, EmptyAndBlankPages) {
  CacheDb db;
  // p2 has one blank block and the other page does not exist; both read as an empty result without
  // an error. With nothing to translate a page is not complete, so complete needs at least one
  // block with text.
  for (const std::string page : {"p2", "no_such_page"}) {
    const auto r = db.read(page);
    EXPECT_TRUE(r.items.empty());
    EXPECT_FALSE(r.cached);
    EXPECT_FALSE(r.complete);
    EXPECT_FALSE(r.model_used.has_value());
  }
}

TEST(TranslationCache, ServesRowsWhoseSourceIsUnchanged) {
  CacheDb db;
  db.save({{"b1", hash("第一段"), "Paragraph one"}, {"b2", hash("**第二段**"), "**Two**"}});
  // The language is trimmed and lower-cased before the lookup, and the result carries the cleaned
  // form.
  auto r = db.read("p1", " EN ");
  EXPECT_EQ(r.target_lang, "en");
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[0].block_id, "b1");
  EXPECT_EQ(r.items[1].translated_markdown, "**Two**");
  EXPECT_TRUE(r.cached);
  EXPECT_TRUE(r.complete);  // b3 (spaces) and b4 (Markdown of line breaks only) are blank
  EXPECT_EQ(r.model_used, "m1");
  EXPECT_TRUE(r.items[0].updated_at.has_value());

  db.exec("UPDATE blocks SET content_markdown = NULL WHERE id = 'b4'");  // now read from its text
  // With NULL Markdown b4's source becomes 第四段, which has no translation yet, so a page that was
  // complete no longer is. Saving that one block restores it, without sending the others again.
  EXPECT_FALSE(db.read().complete);
  db.save({{"b4", hash("第四段"), "Four"}});
  EXPECT_TRUE(db.read().complete);

  // b1's new text no longer has the hash saved with its translation, so that row is not served.
  db.exec("UPDATE blocks SET content_text = '改过的第一段' WHERE id = 'b1'");
  r = db.read();
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.items.size(), 2u);  // b2 and b4 remain
  EXPECT_TRUE(db.read("p1", "ja").items.empty());
}

TEST(TranslationCache, BlankTranslationsAndModels) {
  CacheDb db;
  // A translation of blanks only is accepted by the save but not served, so after both saves b2 is
  // the one item and the page's model is m2.
  db.save({{"b1", hash("第一段"), " \n "}}, "m1");
  db.save({{"b2", hash("**第二段**"), "Two"}}, "m2");
  auto r = db.read();
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.model_used, "m2");
  db.save({{"b1", hash("第一段"), "One"}}, "m1");
  r = db.read();
  ASSERT_EQ(r.items.size(), 2u);
  // Two models are now present, b1's m1 and b2's m2, and the page names m1. Once b1's model is
  // NULL, a row without a model is passed over and m2 is named.
  EXPECT_EQ(r.model_used, "m1");
  db.exec("UPDATE page_block_translations SET model_used = NULL WHERE block_id = 'b1'");
  EXPECT_EQ(db.read().model_used, "m2");
  // b1 was saved twice, first with a blank translation, and still has a single row.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM page_block_translations WHERE block_id = 'b1'"), "1");
}

TEST(TranslationCache, LanguageIsChecked) {
  CacheDb db;
  auto r = pages::get_cached_page_translations(db.path(), "case_1", "p1", "fr");
  EXPECT_KIND(r, "translate.unsupported_language", {{"lang", "fr"}});
  // The list of entries is empty, yet the call fails: the language is checked before an empty save
  // is let through. The error carries the language as it was passed, blanks and capital included.
  auto s = pages::save_page_translations(db.path(), {.case_id = "case_1",
                                                     .page_id = "p1",
                                                     .target_lang = " Fr ",
                                                     .model_used = "m",
                                                     .entries = {}});
  EXPECT_KIND(s, "translate.unsupported_language", {{"lang", " Fr "}});
}

TEST(TranslationCache, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  using K = pages::TranslationError;
  check_error_kinds(
      [](K k, const common::ErrorFields& f) { return pages::translation_error(k, f); }, left);
}

TEST(TranslationCache, SavesAllOrNothing) {
  CacheDb db;
  // Saving no entries is a success, not an error.
  EXPECT_TRUE(pages::save_page_translations(db.path(), {.case_id = "case_1",
                                                        .page_id = "p1",
                                                        .target_lang = "en",
                                                        .model_used = "m",
                                                        .entries = {}})
                  .ok());
  // The valid entry comes first on purpose. b1 can be written before nope breaks the foreign key,
  // so the count of 0 at the end shows that the earlier write was undone as well.
  auto st = pages::save_page_translations(
      db.path(), {.case_id = "case_1",
                  .page_id = "p1",
                  .target_lang = "en",
                  .model_used = "m",
                  .entries = {{"b1", hash("第一段"), "One"}, {"nope", "h", "x"}}});
  // A block that is no longer there (deleted meanwhile) is said so by the database's kind, the
  // engine's text on the details line.
  EXPECT_KIND(st, "db.missing_parent", {{"detail", "FOREIGN KEY constraint failed"}});
  EXPECT_TRUE(st.error().starts_with("保存页面翻译缓存失败: ")) << st.error();
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM page_block_translations"), "0");
}

// A block with blank Markdown and no text at all is blank; it must not fail the whole read.
TEST(TranslationCache, BlockWithoutAnyTextDoesNotFailThePage) {
  // The plain case database is used because the blocks table is replaced below. No row is added to
  // pages: the read works from the blocks alone.
  db_test::CaseDb db;
  db.add_case("case_1");
  // A blocks table as older databases have it: content_text may be NULL.
  db.exec(R"SQL(
    PRAGMA foreign_keys = OFF;
    DROP TABLE blocks;
    CREATE TABLE blocks (id TEXT PRIMARY KEY, case_id TEXT, page_id TEXT, block_index INTEGER,
                         content_text TEXT, content_markdown TEXT);
    INSERT INTO blocks VALUES ('b1', 'case_1', 'p1', 0, NULL, '  '), ('b2', 'case_1', 'p1', 1, 'x', NULL);
  )SQL");
  auto r = pages::get_cached_page_translations(db.path(), "case_1", "p1", "zh");
  ASSERT_TRUE(r.ok()) << r.error();
  // b1 is blank and does not count, but b2 has the text x and no translation. The page is
  // therefore incomplete because of b2, not because b1 could not be read.
  EXPECT_FALSE(r->complete);
  EXPECT_TRUE(r->items.empty());
}

}  // namespace

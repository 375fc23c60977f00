// Documents: the listed record, renaming and retyping, deleting whole or not at all, and the
// entity scope of several documents.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/connection.h"

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "db/documents.h"
#include "support/case_fixture.h"

namespace {

using db_test::CaseDb;

// Fills two cases so that the tests can tell their rows apart. d_b is inserted before d_a, so
// title order differs from insertion order. d_b carries the pages, blocks, verifications and
// event, and shares raw file r1 with d_c, while d_a has no raw file. The odd values, such as a
// status of spaces and a preview that is an object, exercise the defaults of the listing.
void seed(const CaseDb& db) {
  db.add_case("case_1");
  db.add_case("case_2");
  db.exec(R"SQL(
    INSERT INTO raw_files (id, case_id, file_name, file_rel_path, file_hash)
      VALUES ('r1', 'case_1', 'a.pdf', 'out/vault/sources/case_1/a.pdf', 'abc');
    INSERT INTO documents (id, case_id, raw_file_id, doc_title, doc_type, page_start, page_end,
                           entity_scope_status, pending_entity_count, pending_entity_preview)
      VALUES ('d_b', 'case_1', 'r1', 'B 文献', 'paper', 1, 2, 'approved', 3, '["甲","乙"]'),
             ('d_a', 'case_1', NULL, 'A 文献', NULL, NULL, NULL, '   ', NULL, NULL),
             ('d_c', 'case_1', 'r1', 'C 文献', NULL, NULL, NULL, NULL, NULL, '{"x":1}'),
             ('d_x', 'case_2', NULL, '别的课题', NULL, NULL, NULL, NULL, NULL, '[1]');
    INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES
      ('p1', 'case_1', 'd_b', 1), ('p2', 'case_1', 'd_b', 2);
    INSERT INTO blocks (id, case_id, doc_id, page_id, content_text) VALUES
      ('b1', 'case_1', 'd_b', 'p1', '正文一'), ('b2', 'case_1', 'd_b', 'p2', '正文二');
    INSERT INTO pending_verifications (id, case_id, doc_id, item_category, status) VALUES
      ('v1', 'case_1', 'd_b', 'low_confidence', 'pending'),
      ('v2', 'case_1', 'd_b', 'stamp_overlap', 'pending'),
      ('v3', 'case_1', 'd_b', 'low_confidence', 'confirmed');
    INSERT INTO entities_events (id, case_id, doc_id, block_id, event_title)
      VALUES ('e1', 'case_1', 'd_b', 'b1', '事件');
  )SQL");
}

TEST(Documents, ListsInTitleOrderWithCountsAndDefaults) {
  CaseDb db;
  seed(db);
  auto r = db::list_documents(db.path(), "case_1");
  ASSERT_TRUE(r.ok()) << r.error();
  // d_x belongs to case_2, so three of the four seeded documents are listed.
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].doc_id, "d_a");
  EXPECT_EQ((*r)[1].doc_id, "d_b");
  EXPECT_EQ((*r)[2].doc_id, "d_c");

  const auto& b = (*r)[1];
  EXPECT_EQ(b.page_count, 2);
  // v1 and v2 are pending; v3 is confirmed and does not count.
  EXPECT_EQ(b.pending_count, 2);
  // Both conditions must hold: v2 is pending but of another category, and v3 has the category but
  // is confirmed, which leaves v1.
  EXPECT_EQ(b.low_confidence_pending_count, 1);
  EXPECT_EQ(b.file_name, "a.pdf");
  EXPECT_EQ(b.entity_scope_status, "approved");
  EXPECT_EQ(b.pending_entity_count, 3);
  EXPECT_EQ(b.pending_entity_preview, (std::vector<std::string>{"甲", "乙"}));

  const auto& a = (*r)[0];
  // A document without a raw file is still listed, with its file fields unset.
  EXPECT_FALSE(a.file_name.has_value());
  EXPECT_FALSE(a.file_rel_path.has_value());
  EXPECT_EQ(a.entity_scope_status, "auto");  // spaces only
  EXPECT_EQ(a.pending_entity_count, 0);
  EXPECT_TRUE(a.pending_entity_preview.empty());
  EXPECT_TRUE((*r)[2].pending_entity_preview.empty());  // not an array of texts

  auto j = db::to_json(b);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Keys are compared in iteration order, so their order is fixed here along with their names. A
  // new field needs an entry at its place.
  EXPECT_EQ(keys, (std::vector<std::string>{"doc_id", "doc_title", "doc_type", "page_start",
                                            "page_end", "markdown_rel_path", "file_name",
                                            "file_rel_path", "page_count", "pending_count",
                                            "low_confidence_pending_count", "entity_scope_status",
                                            "pending_entity_count", "pending_entity_preview"}));
  // An unset value is written as null instead of being left out, so the set of keys stays the same
  // for every document.
  EXPECT_TRUE(db::to_json(a)["doc_type"].is_null());

  // An unknown case is not an error; it gives an empty list.
  auto empty = db::list_documents(db.path(), "case_none");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(Documents, UpdateTrimsAndDefaultsTheType) {
  CaseDb db;
  seed(db);
  auto r = db::update_document(db.path(), "d_a", "  新标题  ", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->doc_title, "新标题");
  EXPECT_EQ(r->doc_type, "other");
  // A type of spaces only counts as no type and falls back to "other", just as nullopt does.
  r = db::update_document(db.path(), "d_a", "新标题", std::string("  "));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->doc_type, "other");
  r = db::update_document(db.path(), "d_a", "新标题", std::string(" thesis "));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->doc_type, "thesis");

  // The title is judged after trimming, so three spaces are as empty as no text, and unlike the
  // type it has no default.
  auto blank = db::update_document(db.path(), "d_a", "   ", std::nullopt);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error_kind(), "documents.title_empty");
  auto missing = db::update_document(db.path(), "d_zz", "x", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error_kind(), "documents.not_found");
  EXPECT_EQ(common::error_field(missing.failure().kind.fields, "doc_id"), "d_zz");
}

TEST(Documents, DeleteRemovesEverythingAndKeepsASharedRawFile) {
  CaseDb db;
  seed(db);
  auto r = db::delete_document(db.path(), "d_b");
  ASSERT_TRUE(r.ok()) << r.error();
  // A successful delete returns the id of the case the document belonged to.
  EXPECT_EQ(*r, "case_1");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pages WHERE doc_id='d_b'"), "0");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM blocks WHERE doc_id='d_b'"), "0");
  // The full-text index is queried separately, because an empty result from blocks does not prove
  // that the text can no longer be found by search.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM blocks_fts WHERE blocks_fts MATCH '正文一'"), "0");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pending_verifications WHERE doc_id='d_b'"), "0");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM entities_events WHERE doc_id='d_b'"), "0");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM raw_files WHERE id='r1'"), "1");  // d_c still uses it

  // With d_b gone, d_c is the last document that refers to r1, so deleting it takes the raw file
  // row along.
  ASSERT_TRUE(db::delete_document(db.path(), "d_c").ok());
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM raw_files WHERE id='r1'"), "0");

  auto missing = db::delete_document(db.path(), "d_b");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error_kind(), "documents.not_found");
  EXPECT_EQ(common::error_field(missing.failure().kind.fields, "doc_id"), "d_b");
}

TEST(Documents, DeleteThatFailsHalfwayLeavesEveryRow) {
  CaseDb db;
  seed(db);
  // The last delete step fails; the pages and blocks removed before it must come back.
  db.exec(
      "CREATE TRIGGER refuse_doc_delete BEFORE DELETE ON documents "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // RAISE(ABORT) undoes only the statement that fired the trigger. Deletes made earlier in the
  // same transaction stay in effect until it is rolled back, so the counts of 2 below depend on
  // delete_document rolling back the whole transaction.
  auto r = db::delete_document(db.path(), "d_b");
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "documents.delete_failed", {{"doc_id", "d_b"}, {"detail", "refused"}});
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pages WHERE doc_id='d_b'"), "2");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM blocks WHERE doc_id='d_b'"), "2");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM documents WHERE id='d_b'"), "1");
}

TEST(Documents, DeleteDuringAnImportsWriteWaitsForItInsteadOfFailing) {
  CaseDb db;
  seed(db);
  // An import storing another file: it holds the write lock for a while and then commits.
  auto writer = db::open_conn(db.path());
  ASSERT_TRUE(writer.ok());
  // IMMEDIATE takes the write lock at once, before any row is written, so the lock is already held
  // when the delete starts.
  ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE").ok());
  ASSERT_TRUE(writer
                  ->exec("INSERT INTO documents (id, case_id, doc_title) VALUES "
                         "('d_new', 'case_1', '新导入')")
                  .ok());
  std::thread commit([&] {
    // 400 ms is far below the 60,000 ms busy timeout that open_conn sets, so a delete that waits
    // for the lock gets it in time.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(writer->exec("COMMIT").ok());
  });
  db::DeletedDocumentFiles named;
  // In WAL mode, a transaction that reads first and writes after another connection has committed
  // gets a busy error that the timeout cannot wait out. A delete that read its rows before taking
  // the write lock could therefore fail here.
  auto r = db::delete_document(db.path(), "d_c", &named);
  // The join comes before the first ASSERT, because an early return would destroy a thread that is
  // still joinable, and that ends the program. It also ensures the commit is over before the rows
  // are counted.
  commit.join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "case_1");
  // d_b still uses the original: it is not named for removal.
  EXPECT_FALSE(named.file_rel_path.has_value());
  // Three seeded documents plus d_new make four, and removing d_c leaves three.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM documents WHERE case_id = 'case_1'"), "3");

  ASSERT_TRUE(db::delete_document(db.path(), "d_b", &named).ok());
  // d_b was the last user of r1, so now the path of the original is reported to the caller.
  EXPECT_EQ(named.file_rel_path, "out/vault/sources/case_1/a.pdf");
}

TEST(Documents, EntityScopeOfSeveral) {
  CaseDb db;
  seed(db);
  // The status is matched with its case, so "Approved" is refused although "approved" is a value
  // the seed uses.
  auto bad = db::update_documents_entity_scope(db.path(), "case_1", {"d_a"}, "Approved");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "无效的文件主体准入状态: Approved");
  // An empty list of ids succeeds and reports zero changed documents.
  auto none = db::update_documents_entity_scope(db.path(), "case_1", {}, "auto");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0);
  // Ids and status are both trimmed: " d_a " finds d_a and " excluded " is stored without its
  // spaces. The result counts the rows changed, here d_a and d_c, not the four ids passed in.
  auto r = db::update_documents_entity_scope(db.path(), "case_1", {" d_a ", "", "d_x", "d_c"},
                                             " excluded ");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, 2);  // d_x belongs to another project; the blank id is skipped
  EXPECT_EQ(db.scalar("SELECT entity_scope_status FROM documents WHERE id='d_a'"), "excluded");
  // The seed leaves this status NULL, which COALESCE turns into an empty text, so the row in the
  // other case was not touched.
  EXPECT_EQ(db.scalar("SELECT COALESCE(entity_scope_status,'') FROM documents WHERE id='d_x'"), "");
}

}  // namespace

TEST(Documents, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  // The lambda builds each error through db::document_error, so the texts under test come from
  // that function and not from a copy kept here.
  check_error_kinds(
      [](db::DocumentError k, const common::ErrorFields& f) { return db::document_error(k, f); },
      left);
}

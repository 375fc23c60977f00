// Verification items: the listing's filters and order, and the verdict.
#include <gtest/gtest.h>

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"

#include "db/connection.h"
#include "db/pending_verifications.h"
#include "support/case_fixture.h"

namespace {

using db_test::CaseDb;

// Five items, each set apart by one trait: v2 points at a block with no row, v3 belongs to the
// document titled A, v4 names a page with no row, v5 has a status outside the known ones, and v1
// is complete but already confirmed.
struct PendingDb : CaseDb {
  PendingDb() {
    add_case("case_1");
    // SQLite's printf with a precision on %c repeats the character, so b1 holds 300 copies, 900
    // bytes in UTF-8, enough to be cut in the excerpt.
    exec(R"SQL(
      INSERT INTO documents (id, case_id, doc_title) VALUES ('d1', 'case_1', 'B'), ('d2', 'case_1', 'A');
      INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('p1', 'case_1', 'd1', 1), ('p2', 'case_1', 'd2', 1);
      INSERT INTO blocks (id, case_id, doc_id, page_id, content_text) VALUES
        ('b1', 'case_1', 'd1', 'p1', printf('%.300c', '字'));
      INSERT INTO pending_verifications (id, case_id, doc_id, page_id, block_id, item_category,
                                         prompt_message, status) VALUES
        ('v1', 'case_1', 'd1', 'p1', 'b1', 'low_confidence', '一', 'confirmed'),
        ('v2', 'case_1', 'd1', 'p1', 'gone', 'stamp_overlap', '二', 'pending'),
        ('v3', 'case_1', 'd2', 'p2', NULL, 'low_confidence', '三', 'pending'),
        ('v4', 'case_1', 'd1', 'nopage', NULL, 'logic_conflict', '四', 'pending'),
        ('v5', 'case_1', 'd1', 'p1', NULL, 'low_confidence', '五', 'odd');
    )SQL");
  }
  // Returns ids in the order the query gives them, so that one comparison checks both filter and
  // order. A nullopt argument leaves that filter unset.
  std::vector<std::string> ids(std::optional<std::string> status,
                               std::optional<std::string> category, std::optional<std::string> doc,
                               std::optional<std::string> page) const {
    auto c = conn();
    auto r = db::query_pending_internal(
        c, "case_1", {.status = status, .category = category, .doc_id = doc, .page_id = page}, 500);
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::string> out;
    // EXPECT_TRUE does not leave the function, so a failed result must be tested again before it
    // is dereferenced.
    if (r.ok())
      for (const auto& p : *r) out.push_back(p.id);
    return out;
  }
};

TEST(PendingVerifications, FiltersAndOrder) {
  PendingDb db;
  using V = std::vector<std::string>;
  // v3 comes first through its document title A. v4 and v2 share title B, and v4 has no page
  // number, so it precedes v2 on page 1.
  EXPECT_EQ(
      db.ids(std::nullopt, std::nullopt, std::nullopt, std::nullopt),
      (V{"v3", "v4", "v2", "v1", "v5"}));  // pending by title, page (missing first); then the rest
  // The status "all" and empty strings for category and document count as no filter.
  EXPECT_EQ(db.ids(std::string("all"), std::string(""), std::string(""), std::nullopt),
            (V{"v3", "v4", "v2", "v1", "v5"}));
  // Only lower-case "all" is special. "ALL" is matched as a status, which no item has, and gives
  // an empty list, not an error.
  EXPECT_EQ(db.ids(std::string("ALL"), std::nullopt, std::nullopt, std::nullopt), V{});
  EXPECT_EQ(db.ids(std::nullopt, std::string("low_confidence"), std::nullopt, std::nullopt),
            (V{"v3", "v1", "v5"}));
  // For the document filter "all" is an ordinary id, so nothing matches.
  EXPECT_EQ(db.ids(std::nullopt, std::nullopt, std::string("all"), std::nullopt), V{});
  // v4 is in d1 too, but its page id is nopage, so the page filter drops it.
  EXPECT_EQ(db.ids(std::string("all"), std::nullopt, std::string("d1"), std::string("p1")),
            (V{"v2", "v1", "v5"}));

  auto c = db.conn();
  auto r = db::query_pending_internal(c, "case_1", {}, 500);
  ASSERT_TRUE(r.ok());
  // Indexes follow the order asserted above: 1 is v4, 2 is v2 and 3 is v1.
  const auto& v1 = (*r)[3];
  // The cut counts characters, not bytes: 240 of the 300, at three bytes each.
  EXPECT_EQ(v1.block_excerpt->size(), 720u);  // 240 characters
  const auto& v2 = (*r)[2];
  // The stored block id is reported even though no such block exists; the section key is then
  // absent, while the excerpt is present but empty.
  EXPECT_EQ(v2.block_id, "gone");
  EXPECT_FALSE(v2.section_key.has_value());
  EXPECT_EQ(v2.block_excerpt, "");
  EXPECT_FALSE((*r)[1].seq_page_num.has_value());  // v4: no page row
}

TEST(PendingVerifications, Verdicts) {
  PendingDb db;
  auto r = db::update_pending_verification(db.path(), "v2", "confirmed", std::string("看过"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, "confirmed");
  EXPECT_EQ(r->lawyer_note, "看过");
  EXPECT_TRUE(r->verified_at.has_value());
  // Going back to pending without a note clears both the time and the note of the earlier verdict.
  r = db::update_pending_verification(db.path(), "v2", "pending", std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->verified_at.has_value());
  EXPECT_FALSE(r->lawyer_note.has_value());
  // An empty note is kept as an empty string, distinct from the absent note just before.
  r = db::update_pending_verification(db.path(), "v2", "ignored", std::string(""));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->lawyer_note, "");

  // The path lies beneath a regular file and cannot be opened, and the id is unknown. Getting the
  // status error therefore shows that the status is checked first, and case-sensitively.
  auto bad = db::update_pending_verification("/etc/hosts/x.db", "nope", "Confirmed", std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_KIND(bad, "review.bad_verification_status", {{"status", "Confirmed"}});
  auto missing = db::update_pending_verification(db.path(), "nope", "confirmed", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_KIND(missing, "review.verification_not_found", {{"id", "nope"}});
  expect_table_sample(missing.failure());
  auto left = error_kinds_table();
  check_error_kinds(
      {db::PendingError::kBadStatus, db::PendingError::kNotFound},
      [](db::PendingError k, const common::ErrorFields& f) { return db::pending_error(k, f); },
      left);
}

// An item that sorts after the first 500 of its project is still answered after its update.
TEST(PendingVerifications, UpdateAnswersAnItemBeyondTheFirst500) {
  PendingDb db;
  // All 520 rows are pending and v5 is not, so they sort ahead of it and v5 falls beyond position
  // 500.
  db.exec(R"SQL(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 520)
    INSERT INTO pending_verifications (id, case_id, doc_id, item_category, status)
      SELECT printf('w%04d', i), 'case_1', 'd2', 'low_confidence', 'pending' FROM n;
  )SQL");
  auto r = db::update_pending_verification(db.path(), "v5", "ignored", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->id, "v5");
  EXPECT_EQ(r->status, "ignored");
}

}  // namespace

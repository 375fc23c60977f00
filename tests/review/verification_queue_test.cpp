// The verification queue's listing: filters, order, each item's context and the 500 bound.
#include <gtest/gtest.h>

#include "../db/support/case_fixture.h"
#include "review/verification_queue.h"

namespace {

using review::list_pending_verifications;

// The rows differ in what they point to: pv_1 has a page but no block, pv_2 has both, pv_3 names a
// block that does not exist, and pv_5 has a document alone. pv_x belongs to case_2 and must not
// appear in a listing of case_1.
struct QueueDb : db_test::CaseDb {
  QueueDb() {
    add_case("case_1");
    add_case("case_2");
    add_document("case_1", "d_b", "乙文献");
    add_document("case_1", "d_a", "甲文献");
    exec(R"SQL(
      INSERT INTO pages (id, case_id, doc_id, seq_page_num, printed_page_label, image_rel_path)
        VALUES ('p_a2', 'case_1', 'd_a', 2, 'ii', 'img/a2.png'), ('p_a1', 'case_1', 'd_a', 1, NULL, NULL);
      INSERT INTO blocks (id, case_id, doc_id, page_id, section_key, content_text)
        VALUES ('b1', 'case_1', 'd_a', 'p_a1', 'body', '借款合同第一条');
      INSERT INTO pending_verifications (id, case_id, doc_id, page_id, block_id, item_category,
                                         prompt_message, status)
        VALUES ('pv_1', 'case_1', 'd_a', 'p_a2', NULL, 'low_confidence', '核对公式', 'pending'),
               ('pv_2', 'case_1', 'd_a', 'p_a1', 'b1', 'stamp_overlap', '批注压字', 'pending'),
               ('pv_3', 'case_1', 'd_b', NULL, 'gone', 'logic_conflict', '页码校准', 'confirmed'),
               ('pv_4', 'case_1', 'd_a', 'p_a1', NULL, 'low_confidence', '存疑', 'ignored'),
               ('pv_5', 'case_1', 'd_a', NULL, NULL, 'low_confidence', '缺页', 'pending'),
               ('pv_x', 'case_2', NULL, NULL, NULL, 'low_confidence', '他案', 'pending');
    )SQL");
  }
  // Lists case_1 and keeps the ids in the order returned. A failed call records a test failure and
  // gives an empty list, so a case that expects no ids still fails on an error.
  std::vector<std::string> ids(const std::optional<std::string>& status = {},
                               const std::optional<std::string>& category = {},
                               const std::optional<std::string>& doc = {}) const {
    auto r = list_pending_verifications(path(), "case_1", status, category, doc);
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::string> out;
    if (r.ok())
      for (const auto& i : *r) out.push_back(i.id);
    return out;
  }
};

using Ids = std::vector<std::string>;

TEST(VerificationQueue, FiltersAndOrder) {
  QueueDb db;
  struct Case {
    std::optional<std::string> status, category, doc;
    Ids want;
  };
  // Pending items come before the confirmed and ignored ones. Among the pending, pv_5 has no page
  // and precedes pv_2 on page 1 and pv_1 on page 2.
  const Ids all{"pv_5", "pv_2", "pv_1", "pv_3", "pv_4"};
  // For status and category, an absent value, "" and "all" each mean no filter. For the document,
  // that holds for an absent value and "".
  const std::vector<Case> cases{
      {{}, {}, {}, all},
      {"all", "all", "", all},
      {"", "", {}, all},
      {"pending", {}, {}, {"pv_5", "pv_2", "pv_1"}},
      {"ALL", {}, {}, {}},  // not the "all" word: a literal filter
      {{}, "low_confidence", {}, {"pv_5", "pv_1", "pv_4"}},
      {{}, {}, "d_b", {"pv_3"}},
      {{}, {}, "all", {}},  // documents have no "all" rule
      {"pending", "stamp_overlap", "d_a", {"pv_2"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(db.ids(c.status, c.category, c.doc), c.want)
        << c.status.value_or("-") << " " << c.category.value_or("-") << " " << c.doc.value_or("-");
}

TEST(VerificationQueue, ItemsCarryTheirContext) {
  QueueDb db;
  auto r = list_pending_verifications(db.path(), "case_1", {}, {}, {});
  ASSERT_TRUE(r.ok()) << r.error();
  // The positions used in this test follow the unfiltered order checked above: 1 is pv_2, 2 is
  // pv_1 and 3 is pv_3.
  const auto& with_block = (*r)[1];
  EXPECT_EQ(with_block.id, "pv_2");
  EXPECT_EQ(with_block.doc_title, "甲文献");
  EXPECT_EQ(with_block.seq_page_num, 1);
  EXPECT_EQ(with_block.section_key, "body");
  EXPECT_EQ(with_block.block_excerpt, "借款合同第一条");
  // A block id without a block keeps its item in the list: the id is passed on, the section is
  // absent and the excerpt is empty.
  const auto& gone_block = (*r)[3];
  EXPECT_EQ(gone_block.block_id, "gone");
  EXPECT_FALSE(gone_block.section_key.has_value());
  EXPECT_EQ(gone_block.block_excerpt, "");
  EXPECT_FALSE(gone_block.page_id.has_value());
  auto j = db::to_json((*r)[2]);
  EXPECT_EQ(j["printed_page_label"], "ii");
  EXPECT_EQ(j["image_rel_path"], "img/a2.png");
  // Pins the number of keys, so a field added to or dropped from the JSON has to be matched here.
  EXPECT_EQ(j.size(), 19u);
  // What the prompt says as a kind and fields, empty for an item made without one.
  EXPECT_EQ(j["prompt_kind"], "");
  EXPECT_EQ(j["prompt_fields"], common::OJson::object());
}

TEST(VerificationQueue, TheQueueHoldsAtMost500) {
  QueueDb db;
  // With the three seeded ones this makes 523 pending items in case_1, 23 more than the listing
  // returns.
  db.exec(R"SQL(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 520)
    INSERT INTO pending_verifications (id, case_id, item_category, prompt_message, status)
      SELECT printf('pv_bulk_%04d', i), 'case_1', 'low_confidence', '批量', 'pending' FROM n;
  )SQL");
  EXPECT_EQ(db.ids().size(), 500u);
  // The filter applies before the bound. pv_4 sorts behind 523 pending items, so cutting to 500
  // first would lose it.
  EXPECT_EQ(db.ids("ignored"), (Ids{"pv_4"}));
}

}  // namespace

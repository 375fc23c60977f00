// The verification queue: filters, listing order and context, verdicts with their time stamps
// and notes, and the read-back of an item that sorts beyond the queue's first 500.
#include <gtest/gtest.h>

#include "../db/support/case_fixture.h"
#include "review/verification_queue.h"

namespace {

using review::list_pending_verifications;
using review::update_pending_verification;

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
  const Ids all{"pv_5", "pv_2", "pv_1", "pv_3", "pv_4"};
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
  const auto& with_block = (*r)[1];
  EXPECT_EQ(with_block.id, "pv_2");
  EXPECT_EQ(with_block.doc_title, "甲文献");
  EXPECT_EQ(with_block.seq_page_num, 1);
  EXPECT_EQ(with_block.section_key, "body");
  EXPECT_EQ(with_block.block_excerpt, "借款合同第一条");
  const auto& gone_block = (*r)[3];
  EXPECT_EQ(gone_block.block_id, "gone");
  EXPECT_FALSE(gone_block.section_key.has_value());
  EXPECT_EQ(gone_block.block_excerpt, "");
  EXPECT_FALSE(gone_block.page_id.has_value());
  auto j = db::to_json((*r)[2]);
  EXPECT_EQ(j["printed_page_label"], "ii");
  EXPECT_EQ(j["image_rel_path"], "img/a2.png");
  EXPECT_EQ(j.size(), 17u);
}

TEST(VerificationQueue, VerdictsStampAndClear) {
  QueueDb db;
  auto confirmed = update_pending_verification(db.path(), "pv_1", "confirmed", "已核对原件");
  ASSERT_TRUE(confirmed.ok()) << confirmed.error();
  EXPECT_EQ(confirmed->status, "confirmed");
  EXPECT_EQ(confirmed->lawyer_note, "已核对原件");
  ASSERT_TRUE(confirmed->verified_at.has_value());
  EXPECT_EQ(confirmed->verified_at->size(), 19u);  // YYYY-MM-DD HH:MM:SS
  EXPECT_EQ(confirmed->doc_title, "甲文献");

  auto ignored = update_pending_verification(db.path(), "pv_1", "ignored", std::string());
  ASSERT_TRUE(ignored.ok()) << ignored.error();
  EXPECT_EQ(ignored->lawyer_note, "");  // an empty note stays empty, not null
  EXPECT_TRUE(ignored->verified_at.has_value());

  auto reopened = update_pending_verification(db.path(), "pv_1", "pending", std::nullopt);
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  EXPECT_EQ(reopened->status, "pending");
  EXPECT_FALSE(reopened->lawyer_note.has_value());
  EXPECT_FALSE(reopened->verified_at.has_value());
  EXPECT_EQ(db.scalar("SELECT verified_at IS NULL AND lawyer_note IS NULL FROM "
                      "pending_verifications WHERE id = 'pv_1'"),
            "1");
}

TEST(VerificationQueue, RefusedUpdatesWriteNothing) {
  QueueDb db;
  auto bad = update_pending_verification(db.path(), "no_such", "Confirmed", std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "非法复核状态: Confirmed");
  auto missing = update_pending_verification(db.path(), "no_such", "confirmed", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "待核对项不存在: no_such");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pending_verifications WHERE verified_at IS NOT NULL"),
            "0");
}

TEST(VerificationQueue, update_beyond_the_first_500_is_read_back_not_reported_failed) {
  QueueDb db;
  db.exec(R"SQL(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 520)
    INSERT INTO pending_verifications (id, case_id, item_category, prompt_message, status)
      SELECT printf('pv_bulk_%04d', i), 'case_1', 'low_confidence', '批量', 'pending' FROM n;
  )SQL");
  EXPECT_EQ(db.ids().size(), 500u);
  // Ignored items sort after every pending one, so this one is far beyond the 500th.
  auto r = update_pending_verification(db.path(), "pv_4", "ignored", "重复");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->id, "pv_4");
  EXPECT_EQ(r->lawyer_note, "重复");
  EXPECT_EQ(r->seq_page_num, 1);
}

}  // namespace

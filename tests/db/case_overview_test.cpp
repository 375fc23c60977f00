// The case overview: its six parts, their order and the failure texts.
#include <gtest/gtest.h>

#include "../support/expect_kind.h"
#include "db/case_overview.h"
#include "support/case_fixture.h"

namespace {

using db_test::CaseDb;

// The overview refuses an unknown id with the same kind as the project calls, so a caller can tell
// it from a project that is merely empty.
TEST(CaseOverview, UnknownProject) {
  CaseDb db;
  auto r = db::get_case_overview(db.path(), "case_missing");
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "cases.not_found", {{"id", "case_missing"}});
}

TEST(CaseOverview, EmptyProjectAnswersEmptyLists) {
  CaseDb db;
  db.add_case("c1");
  auto r = db::get_case_overview(db.path(), "c1");
  ASSERT_TRUE(r.ok()) << r.error();
  auto j = db::to_json(*r);
  std::vector<std::string> keys;
  // The keys are gathered in iteration order because the order is part of what is tested;
  // comparing two JSON objects would not show it.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"case_summary", "persons", "stamps", "transactions",
                                            "total_finance_cents", "documents"}));
  EXPECT_EQ(j["case_summary"]["id"], "c1");
  EXPECT_TRUE(j["persons"].empty());
  EXPECT_TRUE(j["stamps"].empty());
  EXPECT_TRUE(j["transactions"].empty());
  EXPECT_TRUE(j["documents"].empty());
  // SUM over no rows is NULL in SQL, so the total has to be turned into 0 for a project without
  // transactions.
  EXPECT_EQ(j["total_finance_cents"], 0);
}

TEST(CaseOverview, ReadsOrdersAndTotals) {
  CaseDb db;
  db.add_case("c1");
  db.add_case("c2");
  // The rows are inserted out of the expected order, so that a missing sort shows. Some carry
  // dangling ids, NULLs, broken JSON or another project's id, each of which is checked below.
  db.exec(R"SQL(
    INSERT INTO raw_files (id, case_id, file_name, file_rel_path) VALUES ('r1', 'c1', 'a.pdf', 'sources/a.pdf');
    INSERT INTO documents (id, case_id, raw_file_id, doc_title, doc_type, pending_entity_preview)
      VALUES ('d2', 'c1', 'r1', 'B 文献', 'other', '["甲", "乙"]'),
             ('d1', 'c1', NULL, 'A 文献', NULL, 'not json');
    INSERT INTO pages (id, case_id, doc_id, seq_page_num, image_rel_path) VALUES ('p1', 'c1', 'd2', 7, 'x.png');
    INSERT INTO blocks (id, case_id, doc_id, page_id, content_text) VALUES ('b1', 'c1', 'd2', 'p1', 't');
    INSERT INTO pending_verifications (id, case_id, doc_id, item_category, status)
      VALUES ('v1', 'c1', 'd2', 'low_confidence', 'pending');
    INSERT INTO entities_persons (id, case_id, name, person_role, first_seen_doc_id, is_our_client)
      VALUES ('e1', 'c1', '乙', 'plaintiff', 'd2', 1),
             ('e2', 'c1', '甲', NULL, NULL, 0),
             ('e3', 'c1', '丙', 'excluded', NULL, 0),
             ('e4', 'c2', '丁', NULL, NULL, 0);
    INSERT INTO entities_stamps (id, case_id, entity_name, is_cross_page, doc_id, block_id)
      VALUES ('s1', 'c1', '公司章', 2, 'd2', 'b1'),
             ('s2', 'c1', '公司章', 1, 'gone_doc', 'gone_block');
    INSERT INTO entities_finance (id, case_id, trans_date, direction, amount_cents, doc_id, block_id)
      VALUES ('f1', 'c1', '2024-01-02', 'out', -300, 'd2', 'b1'),
             ('f2', 'c1', '2024-01-02', 'in', 500, NULL, NULL),
             ('f3', 'c1', NULL, 'in', 100, NULL, NULL);
  )SQL");
  auto r = db::get_case_overview(db.path(), "c1");
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& o = *r;

  // Two of the four people are left out: e3 because its role is "excluded" and e4 because it
  // belongs to c2.
  ASSERT_EQ(o.persons.size(), 2u);
  EXPECT_EQ(o.persons[0].name, "甲") << "a NULL role sorts first";
  // The title is looked up through first_seen_doc_id, here d2; e2 has no such document and is
  // listed all the same.
  EXPECT_EQ(o.persons[1].first_seen_doc_title, std::optional<std::string>("B 文献"));
  EXPECT_TRUE(o.persons[1].is_our_client);

  ASSERT_EQ(o.stamps.size(), 2u);
  // Both stamps have the same name, so the document title decides. The document of s2 does not
  // exist, which must leave its title empty and not drop the stamp from the list.
  EXPECT_EQ(o.stamps[0].stamp_id, "s2") << "NULL title sorts before a title";
  EXPECT_EQ(o.stamps[0].doc_title, std::nullopt);
  EXPECT_EQ(o.stamps[0].seq_page_num, std::nullopt);
  EXPECT_TRUE(o.stamps[0].is_cross_page);
  EXPECT_FALSE(o.stamps[1].is_cross_page) << "only 1 is true";
  // The page number is reached through the block: b1 lies on page p1, whose number is 7.
  EXPECT_EQ(o.stamps[1].seq_page_num, std::optional<std::int64_t>(7));

  ASSERT_EQ(o.transactions.size(), 3u);
  EXPECT_EQ(o.transactions[0].transaction_id, "f3") << "no date first";
  // f1 and f2 share a date, so the amount decides: 500 comes before -300.
  EXPECT_EQ(o.transactions[1].transaction_id, "f2") << "larger amount first on a date";
  EXPECT_EQ(o.transactions[2].doc_title, std::optional<std::string>("B 文献"));
  // The amounts carry their own sign and are simply added: -300 + 500 + 100 = 300. Applying the
  // direction "out" a second time would turn -300 into +300 and give 900.
  EXPECT_EQ(o.total_finance_cents, 300);

  ASSERT_EQ(o.documents.size(), 2u);
  const auto& first = o.documents[0];
  EXPECT_EQ(first["doc_id"], "d1");
  // d1 has no raw file, so the file fields are null, but the document still has to be listed.
  EXPECT_TRUE(first["file_name"].is_null());
  // The insert never set this status; "auto" is what a document shows when nothing else was
  // chosen.
  EXPECT_EQ(first["entity_scope_status"], "auto");
  // The stored preview is "not json". It reads as an empty list, so one bad value does not make
  // the whole overview fail.
  EXPECT_TRUE(first["pending_entity_preview"].empty());
  const auto& second = o.documents[1];
  EXPECT_EQ(second["file_rel_path"], "sources/a.pdf");
  EXPECT_EQ(second["page_count"], 1);
  EXPECT_EQ(second["low_confidence_pending_count"], 1);
  // The preview is stored as JSON text and must come out as a real array of two names, not as a
  // string.
  EXPECT_EQ(second["pending_entity_preview"].size(), 2u);
}

}  // namespace

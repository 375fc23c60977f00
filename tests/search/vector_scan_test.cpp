// The vector scan: which stored vectors count, the score rule, filters, order, and the cache of
// a project's vectors following changes to the database.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "db/connection.h"
#include "search/vector_scan.h"
#include "search_fixture.h"

namespace {

using search_test::Block;
using search_test::kCase;
using search_test::SearchDb;
using search_test::unit_blob;

// The one component of the query "学" (its vector is ±1 there, 0 elsewhere).
std::size_t query_index() {
  const auto q = search::embed_text_local_builtin("学");
  for (std::size_t i = 0; i < q.size(); ++i)
    if (q[i] != 0) return i;
  return 0;
}
float query_sign() { return search::embed_text_local_builtin("学")[query_index()]; }

struct ScanDb : SearchDb {
  ScanDb() {
    add_block({"b1", kCase, "doc_a", "pg_a1", 0, std::string("verbatim_text"), "一"});
    add_block({"b2", kCase, "doc_a", "pg_a2", 0, std::string("table"), "二"});
    add_block({"b3", kCase, "doc_b", "pg_b1", 0, std::nullopt, "三"});
    add_block({"b4", kCase, "doc_b", "pg_b1", 1, std::nullopt, "四"});
    add_block({"bx", "case_other", "doc_x", "pg_x1", 0, std::nullopt, "五"});
  }
  std::vector<search::VectorHit> scan(const std::optional<std::string>& doc = std::nullopt,
                                      const std::optional<std::string>& section = std::nullopt,
                                      std::size_t limit = search::kNoLimit) const {
    auto c = conn();
    return search::run_semantic_vector_scan(c, kCase, "学", doc, section, limit);
  }
};

std::vector<std::string> ids(const std::vector<search::VectorHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.block_id);
  return out;
}

// Every test runs with the cache and without it (straight from the statement).
class VectorScan : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    search::clear_vector_cache();
    search::set_vector_cache_budget(GetParam() ? std::size_t{64} << 20 : 0);
  }
  void TearDown() override {
    search::clear_vector_cache();
    search::set_vector_cache_budget(std::size_t{512} << 20);
  }
};

TEST(VectorScore, KeepRuleAndRounding) {
  struct Case {
    double sum;
    std::optional<double> want;
  };
  const Case cases[] = {
      {0.16, 0.16},
      {0.1599, std::nullopt},
      {0.87656, 0.8766},
      {0.123456, std::nullopt},
      {0.16125, 0.1613},
      {1.0, 1.0},
      {std::nan(""), std::nullopt},
      {-0.5, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(search::kept_score(c.sum), c.want) << c.sum;
}

TEST(VectorScore, SparseSumsEqualTheFullSumInDimensionOrder) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> val(-1, 1);
  for (const char* query :
       {"学", "借款合同约定年利率", "The loan agreement and the 判决书 of 2024"}) {
    const auto q = search::embed_text_local_builtin(query);
    const auto sq = search::sparse_query(q);
    std::vector<std::array<float, 256>> rows(9);
    for (auto& r : rows)
      for (auto& x : r) x = val(rng);
    std::vector<const float*> ptrs;
    for (auto& r : rows) ptrs.push_back(r.data());
    std::vector<double> got(rows.size());
    search::score_rows(ptrs.data(), ptrs.size(), sq, got.data());
    for (std::size_t k = 0; k < rows.size(); ++k) {
      double want = 0;
      for (std::size_t i = 0; i < 256; ++i) want += double(rows[k][i]) * double(q[i]);
      EXPECT_EQ(got[k], want) << query << " row " << k;  // bit for bit
    }
  }
}

// The in-memory layout sums each row exactly as the row-by-row scan does.
TEST(VectorScore, TableSumsEqualRowSums) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> val(-1, 1);
  const std::size_t n = 2 * search::VectorTable::kChunkRows + 21;  // two full chunks and a part
  std::vector<std::array<float, 256>> rows(n);
  search::VectorTable table;
  for (auto& r : rows) {
    for (auto& x : r) x = val(rng);
    table.add(r.data());
  }
  ASSERT_EQ(table.size(), n);
  for (const char* query : {"借款合同约定年利率", "The loan agreement and the 判决书 of 2024"}) {
    const auto sq = search::sparse_query(search::embed_text_local_builtin(query));
    std::vector<const float*> ptrs;
    for (auto& r : rows) ptrs.push_back(r.data());
    std::vector<double> want(n), got(n, -7.0);
    search::score_rows(ptrs.data(), n, sq, want.data());
    table.score(sq, got.data());
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], want[i]) << query << " row " << i;
    // Only the marked chunks are summed.
    std::vector<double> part(n, -7.0);
    const std::vector<bool> chunks = {false, true, true};
    table.score(sq, part.data(), &chunks);
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_EQ(part[i], i / search::VectorTable::kChunkRows >= 1 ? want[i] : -7.0) << "row " << i;
  }
}

TEST_P(VectorScan, OrdersByScoreKeepsStoredOrderOnTiesAndCutsToTheLimit) {
  ScanDb db;
  const std::size_t i = query_index();
  const float s = query_sign();
  db.add_vector("b1", kCase, unit_blob(i, 0.5f * s));
  db.add_vector("b2", kCase, unit_blob(i, 0.75f * s));
  db.add_vector("b3", kCase, unit_blob(i, 0.5f * s));    // ties with b1, stored after it
  db.add_vector("b4", kCase, unit_blob(i, 0.125f * s));  // below 0.16
  db.add_vector("bx", "case_other", unit_blob(i, 1.0f * s));
  const auto hits = db.scan();
  EXPECT_EQ(ids(hits), (std::vector<std::string>{"b2", "b1", "b3"}));
  EXPECT_DOUBLE_EQ(hits[0].score, 0.75);
  EXPECT_EQ(ids(db.scan(std::nullopt, std::nullopt, 2)), (std::vector<std::string>{"b2", "b1"}));
}

TEST_P(VectorScan, SkipsBlobsOfOtherSizesDamagedVectorsAndOtherModels) {
  ScanDb db;
  const std::size_t i = query_index();
  const float s = query_sign();
  db.add_vector("b1", kCase, unit_blob(i, s).substr(0, 1020));
  db.add_vector("b2", kCase, unit_blob(i, s) + std::string(4, '\0'));
  auto damaged = unit_blob(i, s);
  const float inf = std::numeric_limits<float>::infinity();
  std::memcpy(damaged.data() + 4 * ((i + 1) % 256), &inf, 4);
  db.add_vector("b3", kCase, damaged);
  db.add_vector("b4", kCase, unit_blob(i, s));
  db.exec(
      "INSERT INTO block_vectors (block_id, case_id, model_id, dimensions, vector_blob, "
      "content_hash) VALUES ('b1', 'case_s1', 'other-model', 256, X'00', '')");
  EXPECT_EQ(ids(db.scan()), (std::vector<std::string>{"b4"}));
}

TEST_P(VectorScan, FiltersByDocumentAndSection) {
  ScanDb db;
  const std::size_t i = query_index();
  const float s = query_sign();
  for (const char* b : {"b1", "b2", "b3", "b4"}) db.add_vector(b, kCase, unit_blob(i, s));
  EXPECT_EQ(ids(db.scan("doc_b")), (std::vector<std::string>{"b3", "b4"}));
  EXPECT_EQ(ids(db.scan(std::nullopt, "table")), (std::vector<std::string>{"b2"}));
  EXPECT_EQ(ids(db.scan("doc_b", "table")), std::vector<std::string>{});
  EXPECT_EQ(ids(db.scan("no_such_doc")), std::vector<std::string>{});
}

TEST_P(VectorScan, FollowsChangesMadeByOtherConnections) {
  ScanDb db;
  const std::size_t i = query_index();
  const float s = query_sign();
  db.add_vector("b1", kCase, unit_blob(i, 0.5f * s));
  EXPECT_EQ(ids(db.scan()), (std::vector<std::string>{"b1"}));
  db.add_vector("b2", kCase, unit_blob(i, 0.9f * s));
  EXPECT_EQ(ids(db.scan()), (std::vector<std::string>{"b2", "b1"}));
  db.exec("DELETE FROM blocks WHERE id = 'b2'");
  EXPECT_EQ(ids(db.scan()), (std::vector<std::string>{"b1"}));
  db.exec("UPDATE blocks SET doc_id = 'doc_b' WHERE id = 'b1'");
  EXPECT_EQ(ids(db.scan("doc_b")), (std::vector<std::string>{"b1"}));
}

TEST_P(VectorScan, NoTableOrAZeroQueryFindsNothing) {
  ScanDb db;
  db.add_vector("b1", kCase, unit_blob(query_index(), 1.0f));
  {
    auto c = db.conn();
    EXPECT_TRUE(search::run_semantic_vector_scan(c, kCase, "!!!", std::nullopt, std::nullopt,
                                                 search::kNoLimit)
                    .empty());
  }
  db.exec("DROP TABLE block_vectors");
  EXPECT_TRUE(db.scan().empty());
}

INSTANTIATE_TEST_SUITE_P(CachedAndStreamed, VectorScan, testing::Bool(),
                         [](const auto& info) { return info.param ? "cached" : "streamed"; });

}  // namespace

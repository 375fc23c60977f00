// The vector scan: which stored vectors count, the score rule, filters, order, and the cache of
// a project's vectors following changes to the database.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>

#include "../support/shared_table.h"
#include "db/connection.h"
#include "db/vector_generations.h"
#include "proc_util/cores.h"
#include "proc_util/process.h"
#include "search/vector_copy_file.h"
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

// The compact copy: the vectorised integer sums are the plain loop's, bit for bit, and every
// approximate score lies within the proven error of the exact sum in dimension order.
TEST(VectorScore, CompactSumsEqualThePlainLoopWithinTheirBound) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> val(-1, 1);
  // Nine full chunks and a part: the chunks past the eighth are kept in a slab of memory.
  const std::size_t n = 9 * search::VectorTable::kChunkRows + 21;
  std::vector<std::array<float, 256>> rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (auto& x : rows[i]) x = val(rng);
    if (i % 7 == 0)
      rows[i] = search::embed_text_local_builtin("借款合同第" + std::to_string(i) + "条");
    if (i == 5) rows[i].fill(0.0f);
    if (i == 6) rows[i].fill(1e-40f);  // subnormal values
  }
  // A dense query touches 125 pairs: eight per pass, then four, then one.
  search::EmbeddingVector dense{};
  for (std::size_t d = 0; d < dense.size(); ++d) dense[d] = d >= 250 ? 0.0f : val(rng);
  const std::pair<const char*, search::EmbeddingVector> queries[] = {
      {"借款合同约定年利率", search::embed_text_local_builtin("借款合同约定年利率")},
      {"The loan agreement and the 判决书 of 2024",
       search::embed_text_local_builtin("The loan agreement and the 判决书 of 2024")},
      {"学", search::embed_text_local_builtin("学")},
      {"dense", dense}};
  for (const auto& [in_file, threads] :
       {std::pair{false, std::size_t{1}}, {true, std::size_t{1}}, {false, std::size_t{2}}}) {
    search::set_vector_scan_threads(threads);
    search::VectorTable table;
    ASSERT_TRUE(table.reserve(n, in_file));
    for (auto& r : rows) table.add(r.data());
    ASSERT_EQ(table.size(), n);
    EXPECT_EQ(table.in_file(), in_file);
    for (const auto& [query, vector] : queries) {
      const auto sq = search::sparse_query(vector);
      const auto cq = search::compact_query(sq);
      std::vector<const float*> ptrs;
      for (auto& r : rows) ptrs.push_back(r.data());
      std::vector<double> exact(n);
      search::score_rows(ptrs.data(), n, sq, exact.data());
      std::vector<std::int32_t> got(n, -7);
      table.approximate(cq, got.data());
      // The plain loop over the same codes.
      std::vector<std::int8_t> chunk(256 * search::VectorTable::kChunkRows);
      for (std::size_t c = 0; c * search::VectorTable::kChunkRows < n; ++c) {
        const std::size_t first = c * search::VectorTable::kChunkRows;
        const std::size_t m = std::min(search::VectorTable::kChunkRows, n - first);
        std::fill(chunk.begin(), chunk.end(), 0);
        for (std::size_t r = 0; r < m; ++r)
          for (std::size_t d = 0; d < 256; ++d)
            chunk[search::chunk_offset(r, d)] = table.code(first + r, d);
        std::vector<std::int32_t> plain(m);
        search::approximate_chunk_plain(chunk.data(), m, cq, plain.data());
        for (std::size_t r = 0; r < m; ++r)
          ASSERT_EQ(got[first + r], plain[r]) << query << " row " << first + r;
        // Eight pairs per pass, as a table past the cache is summed.
        alignas(32) std::int32_t wide[search::VectorTable::kChunkRows];
        search::approximate_chunk_vectorised(table.chunk(c), (m + 15) / 16 * 16, cq.pair.data(),
                                             cq.pair_code.data(), cq.pair.size(), wide, nullptr,
                                             true);
        for (std::size_t r = 0; r < m; ++r)
          ASSERT_EQ(wide[r], plain[r]) << query << " row " << first + r << " (eight a pass)";
      }
      for (std::size_t i = 0; i < n; ++i) {
        const double scale = table.scale(i);
        const double approx = got[i] * scale / cq.unit;
        EXPECT_LE(std::fabs(approx - exact[i]), cq.error * scale + 1e-12) << query << " row " << i;
      }
      // Only the marked chunks are summed.
      std::vector<std::int32_t> part(n, -7);
      std::vector<bool> chunks(10, true);
      chunks[0] = false;
      table.approximate(cq, part.data(), &chunks);
      for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(part[i], i / search::VectorTable::kChunkRows >= 1 ? got[i] : -7) << "row " << i;
    }
  }
  search::set_vector_scan_threads(0);
}

// A scan takes a thread for each 4,096 pairs of chunks it sums, at most 4 and at most the cores
// the process may run on; a set count is taken as it is, one thread per chunk at most.
TEST(VectorScore, ThreadsFollowTheCodesReadAndTheSetCount) {
  const std::size_t most = std::min<std::size_t>(4, proc_util::usable_cores());
  struct Case {
    std::size_t set, chunks, pairs, want;
  };
  for (const Case& c :
       {Case{0, 1, 128, 1}, Case{0, 0, 128, 1}, Case{0, 200, 14, 1},
        Case{0, 1024, 14, std::min<std::size_t>(3, most)}, Case{0, 1024, 128, most},
        Case{0, 100000, 128, most}, Case{2, 1, 128, 1}, Case{2, 5, 1, 2}, Case{7, 3, 128, 3}}) {
    search::set_vector_scan_threads(c.set);
    EXPECT_EQ(search::vector_scan_threads(c.chunks, c.pairs), c.want)
        << "set " << c.set << ", " << c.chunks << " chunks, " << c.pairs << " pairs";
  }
  search::set_vector_scan_threads(0);
  // Every run is done once, in order of its chunks, whatever the count.
  for (const std::size_t parts : {1, 2, 3, 4}) {
    std::vector<int> seen(10, 0);
    std::mutex mu;
    std::vector<std::pair<std::size_t, std::size_t>> runs(parts);
    search::for_each_chunk_run(10, parts,
                               [&](std::size_t part, std::size_t first, std::size_t end) {
                                 std::lock_guard lock(mu);
                                 runs[part] = {first, end};
                                 for (std::size_t c = first; c < end; ++c) ++seen[c];
                               });
    EXPECT_EQ(seen, std::vector<int>(10, 1)) << parts << " runs";
    EXPECT_EQ(runs.front().first, 0u);
    EXPECT_EQ(runs.back().second, 10u);
    for (std::size_t i = 1; i < parts; ++i) EXPECT_EQ(runs[i].first, runs[i - 1].second);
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

// A fixed project of 3,000 blocks of legal prose drawn from a few words, many of them alike
// (equal scores): the compact copy, in memory and in a file, answers what the full scan of the
// stored floats answers, score for score and in the same order, for every limit.
TEST(VectorScanCompact, RankingEqualsTheFullFloatScan) {
  SearchDb db;
  {
    const char* words[] = {"借款合同", "违约金",    "逾期利息", "年利率", "连带责任",
                           "保证人",   "租金",      "押金",     "判决书", "loan agreement",
                           "late fee", "the court", "本金",     "还款",   "2024年",
                           "人民币",   "工程款",    "股权转让"};
    std::mt19937 rng(7);
    auto c = db.conn();
    ASSERT_TRUE(c.exec("BEGIN").ok());
    auto block = c.prepare(
        "INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, section_key, "
        "content_text) VALUES (?1, 'case_s1', ?2, 'pg_a1', ?3, 'verbatim_text', ?4)");
    auto vector = c.prepare(
        "INSERT INTO block_vectors (block_id, case_id, model_id, dimensions, vector_blob, "
        "content_hash) VALUES (?1, 'case_s1', 'local-legal-tfidf-256', 256, ?2, ?3)");
    ASSERT_TRUE(block.ok() && vector.ok());
    for (int i = 0; i < 3000; ++i) {
      std::string text;
      const int n = 1 + static_cast<int>(rng() % 5);
      for (int k = 0; k < n; ++k) text += std::string(words[rng() % std::size(words)]) + "，";
      const std::string id = "k" + std::to_string(10000 + i);
      block->reset();
      block->bind_all(id, i % 3 ? "doc_a" : "doc_b", i, text);
      ASSERT_TRUE(block->run().ok());
      const auto blob = search::to_blob(search::embed_text_local_builtin(text));
      vector->reset();
      vector->bind(1, id).bind_blob(2, blob.data(), blob.size());
      vector->bind(3, search::vector_content_digest(search::kBuiltinModelId, text));
      ASSERT_TRUE(vector->run().ok());
    }
    ASSERT_TRUE(c.exec("COMMIT").ok());
  }
  auto c = db.conn();
  const std::string queries[] = {
      "借款合同 违约金", "loan agreement", "利息", "保证人承担连带责任",
      "借款合同约定年利率为百分之十二，借款人逾期还款应支付违约金及逾期利息，"
      "保证人承担连带责任。The loan agreement and the late fee."};
  const std::size_t limits[] = {1, 3, 10, 40, 80, 200, 2999, search::kNoLimit};
  auto scan = [&](const std::string& q, std::size_t limit, const std::optional<std::string>& doc) {
    return search::run_semantic_vector_scan(c, kCase, q, doc, std::nullopt, limit);
  };
  std::map<std::tuple<std::string, std::size_t, bool>, std::vector<search::VectorHit>> full;
  search::clear_vector_cache();
  search::set_vector_cache_budget(0);
  for (const auto& q : queries)
    for (auto limit : limits)
      for (bool doc : {false, true})
        full[{q, limit, doc}] = scan(q, limit, doc ? "doc_b" : std::optional<std::string>{});
  ASSERT_GT((full[{queries[0], search::kNoLimit, false}].size()), 500u);
  // With the exact floats in memory; the codes in memory, the exact floats read from the
  // database (the budget holds no more); the codes in a file (it holds only the rest).
  // Each on one thread, and on three (one chunk each, the best of each run merged).
  for (std::size_t budget : {std::size_t{64} << 20, std::size_t{2} << 20, std::size_t{200} << 10}) {
    search::clear_vector_cache();
    search::set_vector_cache_budget(budget);
    for (std::size_t threads : {1, 3}) {
      search::set_vector_scan_threads(threads);
      for (const auto& [key, want] : full) {
        const auto& [q, limit, doc] = key;
        const auto got = scan(q, limit, doc ? "doc_b" : std::optional<std::string>{});
        ASSERT_EQ(got.size(), want.size())
            << q << " limit " << limit << " budget " << budget << " threads " << threads;
        for (std::size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(got[i].block_id, want[i].block_id)
              << q << " limit " << limit << " threads " << threads << " at " << i;
          ASSERT_EQ(got[i].score, want[i].score)
              << q << " limit " << limit << " threads " << threads << " at " << i;
        }
      }
    }
  }
  search::set_vector_scan_threads(0);
  search::clear_vector_cache();
  search::set_vector_cache_budget(std::size_t{512} << 20);
}

// The copy is never read again whole for a change of a few rows: writes to other tables, to
// blocks without vectors and to another project's vectors keep it as it is; a vector changed in
// place, a block's new text, section or removal and a vector of a new block are read row by row
// from the database's list of changed rows and seen by the next search.
TEST(VectorScanCompact, OnlyChangesOfTheProjectsVectorsReloadTheCopy) {
  ScanDb db;
  search::clear_vector_cache();
  search::set_vector_cache_budget(std::size_t{64} << 20);
  const std::size_t i = query_index();
  const float s = query_sign();
  db.add_vector("b1", kCase, unit_blob(i, 0.5f * s));
  db.add_vector("b2", kCase, unit_blob(i, 0.25f * s));
  db.add_vector("bx", "case_other", unit_blob(i, s));
  EXPECT_EQ(ids(db.scan()), (std::vector<std::string>{"b1", "b2"}));
  const std::size_t loaded = search::vector_cache_loads();
  struct Write {
    const char* what;
    std::string sql;
    bool reloads;
    std::vector<std::string> hits;
  };
  const std::vector<Write> writes = {
      {"another table",
       "UPDATE documents SET doc_title = 'A2' WHERE id = 'doc_a'",
       false,
       {"b1", "b2"}},
      {"a block's place", "UPDATE blocks SET block_index = 7 WHERE id = 'b1'", false, {"b1", "b2"}},
      {"a block without a vector",
       "UPDATE blocks SET content_text = '叁' WHERE id = 'b3'",
       false,
       {"b1", "b2"}},
      {"a new block",
       "INSERT INTO blocks (id, case_id, content_text) VALUES ('b9', 'case_s1', 'x')",
       false,
       {"b1", "b2"}},
      {"another project's vector",
       "UPDATE block_vectors SET vector_blob = vector_blob WHERE block_id = 'bx'",
       false,
       {"b1", "b2"}},
      {"a vector in place",
       "UPDATE block_vectors SET vector_blob = (SELECT vector_blob FROM block_vectors WHERE "
       "block_id = 'bx') WHERE block_id = 'b2'",
       true,
       {"b2", "b1"}},
      {"a block's text", "UPDATE blocks SET content_text = '壹' WHERE id = 'b1'", true, {"b2"}},
      {"a block's section", "UPDATE blocks SET section_key = 'x' WHERE id = 'b2'", true, {"b2"}},
      {"a removed block", "DELETE FROM blocks WHERE id = 'b2'", true, {}},
  };
  std::size_t expected = loaded;
  std::size_t follows = search::vector_cache_follows();
  for (const auto& w : writes) {
    const std::size_t rows = search::vector_cache_followed_rows();
    db.exec(w.sql);
    EXPECT_EQ(ids(db.scan()), w.hits) << w.what;
    if (w.reloads) ++follows;
    EXPECT_EQ(search::vector_cache_follows(), follows) << w.what;
    EXPECT_EQ(search::vector_cache_followed_rows(), rows + (w.reloads ? 1 : 0)) << w.what;
    EXPECT_EQ(search::vector_cache_loads(), expected) << w.what;
  }
  db.add_vector("b4", kCase, unit_blob(i, 0.75f * s));
  EXPECT_EQ(ids(db.scan()), (std::vector<std::string>{"b4"}));
  EXPECT_EQ(search::vector_cache_follows(), follows + 1);
  EXPECT_EQ(ids(db.scan("doc_b")), (std::vector<std::string>{"b4"}));
  EXPECT_EQ(search::vector_cache_follows(), follows + 1);  // unchanged: no check, no read
  EXPECT_EQ(search::vector_cache_loads(), expected);
  // Without one of its triggers the count is not trusted: every change reloads, until the
  // schema check makes the trigger again and starts the count afresh.
  db.exec("DROP TRIGGER blocks_vector_generation_update");
  db.exec("UPDATE blocks SET content_text = '肆' WHERE id = 'b4'");
  EXPECT_EQ(ids(db.scan()), std::vector<std::string>{});
  EXPECT_EQ(search::vector_cache_loads(), expected + 1);
  {
    auto c = db.conn();
    auto ensured = db::ensure_vector_generations(c);
    ASSERT_TRUE(ensured.ok()) << ensured.error();
  }
  EXPECT_EQ(ids(db.scan()), std::vector<std::string>{});
  EXPECT_EQ(search::vector_cache_loads(), expected + 2);
  db.exec("UPDATE documents SET doc_title = 'A3' WHERE id = 'doc_a'");
  EXPECT_EQ(ids(db.scan()), std::vector<std::string>{});
  EXPECT_EQ(search::vector_cache_loads(), expected + 2);
  search::clear_vector_cache();
  search::set_vector_cache_budget(std::size_t{512} << 20);
}

// After a rebuild the compact copy is made before any search asks for it; without a cache, or
// without the table of vectors, there is nothing to make.
TEST(VectorScanCompact, WarmingMakesTheCopyBeforeASearch) {
  ScanDb db;
  search::clear_vector_cache();
  search::set_vector_cache_budget(std::size_t{64} << 20);
  EXPECT_TRUE(search::warm_vector_cache(db.path(), kCase));  // no vectors yet: an empty copy
  db.add_vector("b1", kCase, unit_blob(query_index(), 0.5f * query_sign()));
  EXPECT_TRUE(search::warm_vector_cache(db.path(), kCase));
  EXPECT_EQ(ids(db.scan()), (std::vector<std::string>{"b1"}));
  db.exec("DROP TABLE block_vectors");
  EXPECT_FALSE(search::warm_vector_cache(db.path(), kCase));
  search::set_vector_cache_budget(0);
  EXPECT_FALSE(search::warm_vector_cache(db.path(), kCase));
  search::clear_vector_cache();
  search::set_vector_cache_budget(std::size_t{512} << 20);
}

// A project of many alike rows with their blocks, for the copy on disk.
struct DiskDb : SearchDb {
  explicit DiskDb(int rows) {
    const char* words[] = {"借款合同", "违约金",         "逾期利息", "年利率", "保证人", "租金",
                           "判决书",   "loan agreement", "late fee", "本金",   "还款"};
    std::mt19937 rng(3);
    auto c = conn();
    EXPECT_TRUE(c.exec("BEGIN").ok());
    auto block = c.prepare(
        "INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, section_key, "
        "content_text) VALUES (?1, 'case_s1', ?2, 'pg_a1', ?3, 'verbatim_text', ?4)");
    auto vector = c.prepare(
        "INSERT INTO block_vectors (block_id, case_id, model_id, dimensions, vector_blob, "
        "content_hash) VALUES (?1, 'case_s1', 'local-legal-tfidf-256', 256, ?2, ?3)");
    for (int i = 0; i < rows; ++i) {
      std::string text;
      for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k)
        text += std::string(words[rng() % std::size(words)]) + "，";
      const std::string id = "d" + std::to_string(10000 + i);
      block->reset();
      block->bind_all(id, i % 2 ? "doc_a" : "doc_b", i, text);
      EXPECT_TRUE(block->run().ok());
      const auto blob = search::to_blob(search::embed_text_local_builtin(text));
      vector->reset();
      vector->bind(1, id).bind_blob(2, blob.data(), blob.size());
      vector->bind(3, search::vector_content_digest(search::kBuiltinModelId, text));
      EXPECT_TRUE(vector->run().ok());
    }
    EXPECT_TRUE(c.exec("COMMIT").ok());
  }
  std::vector<search::VectorHit> scan(const std::string& q, std::size_t limit,
                                      const std::optional<std::string>& doc = std::nullopt) {
    auto c = conn();
    return search::run_semantic_vector_scan(c, kCase, q, doc, std::nullopt, limit);
  }
  // The answer straight from the stored rows, without any copy.
  std::vector<search::VectorHit> exact(const std::string& q, std::size_t limit,
                                       const std::optional<std::string>& doc = std::nullopt) {
    search::set_vector_cache_budget(0);
    auto hits = scan(q, limit, doc);
    search::set_vector_cache_budget(std::size_t{64} << 20);
    return hits;
  }
};

void expect_same(const std::vector<search::VectorHit>& got,
                 const std::vector<search::VectorHit>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].block_id, want[i].block_id) << what << " at " << i;
    EXPECT_EQ(got[i].score, want[i].score) << what << " at " << i;
  }
}

class VectorCopyOnDisk : public testing::Test {
 protected:
  void SetUp() override {
    search::clear_vector_cache();
    search::set_vector_cache_budget(std::size_t{64} << 20);
    search::set_vector_copy_min_rows(0);
  }
  void TearDown() override {
    search::wait_for_vector_copy_writes();
    search::clear_vector_cache();
    search::set_vector_copy_min_rows(32769);
    search::set_vector_cache_budget(std::size_t{512} << 20);
  }
};

// A new process (an empty cache) maps the copy the last one left on disk instead of reading the
// project; one written row is then read alone, and both answer what the stored rows answer.
TEST_F(VectorCopyOnDisk, ANewProcessMapsTheCopyAndFollowsOneWrittenRow) {
  DiskDb db(2500);
  const std::string q = "借款合同 违约金";
  const auto want = db.exact(q, 40);
  const auto want_doc = db.exact(q, 40, "doc_a");
  ASSERT_GT(want.size(), 10u);
  const std::size_t loads = search::vector_cache_loads();
  expect_same(db.scan(q, 40), want, "first search");
  EXPECT_EQ(search::vector_cache_loads(), loads + 1);
  search::wait_for_vector_copy_writes();
  const auto file = search::vector_copy_path(db.path(), kCase);
  ASSERT_TRUE(std::filesystem::exists(file));

  search::clear_vector_cache();  // as a new process
  const std::size_t mapped = search::vector_cache_mapped();
  expect_same(db.scan(q, 40), want, "mapped");
  expect_same(db.scan(q, 40, "doc_a"), want_doc, "mapped, one document");
  EXPECT_EQ(search::vector_cache_mapped(), mapped + 1);
  EXPECT_EQ(search::vector_cache_loads(), loads + 1);

  // One vector row written: the next search sees it, reading that row alone.
  const std::size_t rows = search::vector_cache_followed_rows();
  const auto best = search::to_blob(search::embed_text_local_builtin(q));
  {
    auto c = db.conn();
    auto st = c.prepare("UPDATE block_vectors SET vector_blob = ?1 WHERE block_id = 'd10007'");
    st->bind_blob(1, best.data(), best.size());
    ASSERT_TRUE(st->run().ok());
  }
  const auto after = db.scan(q, 40);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0].block_id, "d10007");
  EXPECT_EQ(search::vector_cache_followed_rows(), rows + 1);
  EXPECT_EQ(search::vector_cache_loads(), loads + 1);
  expect_same(after, db.exact(q, 40), "after one write");

  // A new process again: the file is older than the database, and the list of changed rows
  // brings it forward.
  search::clear_vector_cache();
  expect_same(db.scan(q, 40), after, "mapped and brought forward");
  EXPECT_EQ(search::vector_cache_mapped(), mapped + 2);
  EXPECT_EQ(search::vector_cache_followed_rows(), rows + 2);
  EXPECT_EQ(search::vector_cache_loads(), loads + 1);
}

// A copy that is damaged, of another database, or older than the list of changed rows reaches
// is never used: the project is read again and the file made anew.
TEST_F(VectorCopyOnDisk, ADamagedOrStaleCopyIsMadeAgain) {
  DiskDb db(1500);
  const std::string q = "逾期利息 年利率";
  const auto want = db.exact(q, 20);
  ASSERT_FALSE(want.empty());
  db.scan(q, 20);
  search::wait_for_vector_copy_writes();
  const auto file = search::vector_copy_path(db.path(), kCase);
  auto flip = [&](std::size_t at) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    char c = 0;
    f.read(&c, 1);
    c ^= 0x5a;
    f.seekp(static_cast<std::streamoff>(at));
    f.write(&c, 1);
  };
  struct Damage {
    const char* what;
    std::function<void()> apply;
  };
  const std::vector<Damage> damages = {
      {"a code", [&] { flip(search::kVectorCopyHeaderBytes + 4096 + 17); }},
      {"the header", [&] { flip(25); }},
      {"cut short",
       [&] { std::filesystem::resize_file(file, std::filesystem::file_size(file) - 8); }},
      {"another file's",
       [&] {
         std::filesystem::copy_file(file, file.string() + ".x");
         std::filesystem::rename(file.string() + ".x", file);  // same bytes, but made elsewhere
         flip(40);                                             // the database it names
       }},
      {"stale beyond the list",
       [&] {
         auto c = db.conn();
         ASSERT_TRUE(c.exec("UPDATE block_vectors SET vector_blob = vector_blob WHERE "
                            "block_id = 'd10003'")
                         .ok());
         ASSERT_TRUE(c.exec("INSERT INTO block_vector_change_floors(case_id, generation) "
                            "SELECT case_id, generation FROM block_vector_generations WHERE "
                            "case_id = 'case_s1' ON CONFLICT(case_id) DO UPDATE SET generation "
                            "= excluded.generation")
                         .ok());
       }},
  };
  for (const auto& d : damages) {
    d.apply();
    search::clear_vector_cache();
    const std::size_t loads = search::vector_cache_loads();
    const std::size_t rejected = search::vector_cache_rejected_files();
    expect_same(db.scan(q, 20), want, d.what);
    EXPECT_EQ(search::vector_cache_rejected_files(), rejected + 1) << d.what;
    EXPECT_EQ(search::vector_cache_loads(), loads + 1) << d.what;
    search::wait_for_vector_copy_writes();
    // Made anew: the next new process maps it.
    search::clear_vector_cache();
    const std::size_t mapped = search::vector_cache_mapped();
    expect_same(db.scan(q, 20), want, d.what);
    EXPECT_EQ(search::vector_cache_mapped(), mapped + 1) << d.what;
  }
  // The file's temporaries of a process that is gone are swept; a live one's are not.
  const auto gone = file.string() + ".tmp-999999999-1";
  const auto live = file.string() + ".tmp-" + std::to_string(::getppid()) + "-1";
  for (const auto& t : {gone, live}) std::ofstream(t) << "x";
  {
    auto c = db.conn();
    ASSERT_TRUE(c.exec("UPDATE block_vectors SET vector_blob = vector_blob").ok());  // all rows
  }
  search::clear_vector_cache();
  db.scan(q, 20);
  search::wait_for_vector_copy_writes();
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_TRUE(std::filesystem::exists(live));
  std::filesystem::remove(live);
}

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <typename T>
T field_at(const std::string& bytes, std::size_t at) {
  T v{};
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// The format both readers share: the rows' codes and scales, and the header's fields where the
// description puts them.
TEST_F(VectorCopyOnDisk, TheFileIsLaidOutAsTheSharedDescriptionSays) {
  const auto format = shared_table("vector_copy_format.json");
  for (const auto& row : format["rows"]) {
    float values[256] = {};
    for (const auto& v : row["values"]) {
      const auto bits = v[1].get<std::uint32_t>();
      std::memcpy(&values[v[0].get<int>()], &bits, 4);
    }
    std::int8_t codes[256];
    const float scale = search::quantize_row(values, codes);
    std::uint32_t bits;
    std::memcpy(&bits, &scale, 4);
    EXPECT_EQ(bits, row["scale_bits"].get<std::uint32_t>()) << row["name"];
    std::int8_t want[256] = {};
    for (const auto& c : row["codes"]) want[c[0].get<int>()] = c[1].get<std::int8_t>();
    for (int d = 0; d < 256; ++d) EXPECT_EQ(codes[d], want[d]) << row["name"] << " dim " << d;
  }
  DiskDb db(1100);
  db.scan("借款合同", 10);
  search::wait_for_vector_copy_writes();
  const auto path = search::vector_copy_path(db.path(), kCase);
  EXPECT_EQ(path.parent_path().filename().string(), db.path().filename().string() + ".vectors");
  EXPECT_EQ(path.filename().string(), "636173655f7331.vcopy");  // "case_s1" in hex
  const std::string bytes = file_bytes(path);
  std::map<std::string, std::size_t> at;
  for (const auto& f : format["header"]) at[f["field"]] = f["offset"];
  EXPECT_EQ(bytes.substr(0, 8), format["magic"].get<std::string>());
  EXPECT_EQ(field_at<std::uint32_t>(bytes, at["version"]), format["version"].get<std::uint32_t>());
  EXPECT_EQ(field_at<std::uint32_t>(bytes, at["dimensions"]), 256u);
  EXPECT_EQ(field_at<std::uint32_t>(bytes, at["chunk_rows"]), 1024u);
  EXPECT_EQ(field_at<std::uint32_t>(bytes, at["header_bytes"]), 4096u);
  EXPECT_EQ(field_at<std::uint64_t>(bytes, at["rows"]), 1100u);
  EXPECT_EQ(field_at<std::uint64_t>(bytes, at["file_bytes"]), bytes.size());
  EXPECT_EQ(field_at<std::uint32_t>(bytes, at["document_names"]), 2u);  // doc_a, doc_b
  EXPECT_EQ(field_at<std::uint32_t>(bytes, at["case_id_bytes"]), 7u);
  EXPECT_EQ(bytes.substr(at["case_id"], 7), "case_s1");
  EXPECT_EQ(field_at<std::uint32_t>(bytes, at["body_crc32"]),
            search::vector_copy_crc(bytes.data() + 4096, bytes.size() - 4096));
  EXPECT_EQ(field_at<std::uint32_t>(bytes, at["header_crc32"]),
            search::vector_copy_crc(bytes.data(), 4092));
}

// The sidecar reads the core's file as the core reads it, and writes the same file the core
// writes for the same database: byte for byte.
TEST_F(VectorCopyOnDisk, TheSidecarReadsTheCoresFileAndWritesTheSame) {
  DiskDb db(2100);
  db.exec("UPDATE blocks SET content_text = '改过的正文' WHERE id = 'd10004'");  // not current
  const std::string q = "逾期利息 保证人";
  const auto want = db.exact(q, 30);
  db.scan(q, 30);
  search::wait_for_vector_copy_writes();
  const auto path = search::vector_copy_path(db.path(), kCase);
  const std::string core = file_bytes(path);
  ASSERT_GT(core.size(), 4096u);
  auto python = [&](const std::string& code) {
    proc_util::Command cmd;
    cmd.program = "python3";
    cmd.cwd = std::string(VT_SOURCE_DIR) + "/runtime";
    cmd.args = {"-c", code, db.path().string()};
    cmd.set_env("PYTHONUTF8", "1").set_env("PYTHONIOENCODING", "utf-8");
    cmd.out = proc_util::Stdio::kPipe;
    cmd.err = proc_util::Stdio::kPipe;
    auto out = proc_util::run(cmd);
    EXPECT_TRUE(out.ok());
    EXPECT_TRUE(out->status.success()) << out->err;
    return common::Json::parse(out->out);
  };
  // Read by the sidecar: mapped (not read from the database), and the same answer.
  const auto read = python(
      "import json, sys\n"
      "from core import vector_cache as vc\n"
      "vc.MIN_FILE_ROWS = 0\n"
      "hits = vc.scan(sys.argv[1], 'case_s1', '逾期利息 保证人', 30)\n"
      "print(json.dumps({'counters': vc.counters, 'hits': hits}))\n");
  EXPECT_EQ(read["counters"]["mapped"], 1);
  EXPECT_EQ(read["counters"]["loads"], 0);
  ASSERT_EQ(read["hits"].size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(read["hits"][i][0].get<std::string>(), want[i].block_id) << i;
    EXPECT_EQ(read["hits"][i][1].get<double>(), want[i].score) << i;
  }
  // Written by the sidecar: the core's bytes, and the core maps it.
  std::filesystem::remove(path);
  const auto wrote = python(
      "import json, sys\n"
      "from core import vector_cache as vc\n"
      "vc.MIN_FILE_ROWS = 0\n"
      "vc.scan(sys.argv[1], 'case_s1', '逾期利息 保证人', 30)\n"
      "print(json.dumps(vc.counters))\n");
  EXPECT_EQ(wrote["loads"], 1);
  EXPECT_EQ(file_bytes(path), core);
  search::clear_vector_cache();
  const std::size_t mapped = search::vector_cache_mapped();
  expect_same(db.scan(q, 30), want, "the sidecar's file");
  EXPECT_EQ(search::vector_cache_mapped(), mapped + 1);
}

// A writer killed in the middle of a copy leaves the copy on disk whole (the old one) and its
// temporary file, which the next writer sweeps once the killed one is gone.
TEST_F(VectorCopyOnDisk, AWriterKilledMidWayLeavesTheOldCopyWhole) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("vt-copy-kill-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto db = dir / "vantrel.db";
  std::ofstream(db) << "x";
  const auto identity = search::database_identity(db);
  ASSERT_TRUE(identity);
  const auto path = search::vector_copy_path(db, "case_k");
  const std::size_t rows = 1024 * 200;  // 50 MB of codes: long enough to be caught mid-way
  std::vector<std::int8_t> codes(search::VectorTable::kChunkBytes, 3);
  std::vector<float> scales(rows, 0.01f);
  std::vector<std::int64_t> rowid(rows);
  for (std::size_t i = 0; i < rows; ++i) rowid[i] = static_cast<std::int64_t>(i + 1);
  std::vector<std::uint32_t> zeros(rows, 0);
  const std::vector<std::string> names{""};
  auto content = [&](std::int64_t generation) {
    search::VectorCopyContent c;
    c.case_id = "case_k";
    c.generation = generation;
    c.database = *identity;
    c.rows = rows;
    c.chunks.assign(rows / 1024, codes.data());
    c.scales = scales.data();
    c.rowid = rowid.data();
    c.doc = zeros.data();
    c.section = zeros.data();
    c.doc_names = &names;
    c.section_names = &names;
    return c;
  };
  ASSERT_TRUE(search::write_vector_copy(path, content(1)));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (std::int64_t g = 2;; ++g) (void)search::write_vector_copy(path, content(g));
  }
  // Wait for its temporary file, then kill it.
  const std::string mark = path.filename().string() + ".tmp-" + std::to_string(child) + "-";
  auto temporary = [&]() -> std::optional<std::filesystem::path> {
    for (const auto& e : std::filesystem::directory_iterator(path.parent_path()))
      if (e.path().filename().string().rfind(mark, 0) == 0) return e.path();
    return std::nullopt;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!temporary() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::string why;
  auto copy = search::map_vector_copy(path, "case_k", *identity, &why);
  ASSERT_TRUE(copy) << why;
  EXPECT_EQ(copy->rows, rows);
  EXPECT_GE(copy->generation, 1);
  if (temporary()) {  // caught before its rename: left, until a writer sweeps it
    search::sweep_vector_copy_temporaries(path.parent_path());
    EXPECT_FALSE(temporary());
  }
  std::filesystem::remove_all(dir);
}

// A process that ends right after its first meaning search (a script, a browser tab's core
// closed at once) leaves the whole copy: the next process maps it instead of reading the project.
TEST_F(VectorCopyOnDisk, AProcessThatEndsRightAfterItsFirstSearchLeavesTheWholeCopy) {
  DiskDb db(20000);
  const std::string q = "借款合同 违约金";
  const auto want = db.exact(q, 40);
  ASSERT_FALSE(want.empty());
  const auto file = search::vector_copy_path(db.path(), kCase);
  ASSERT_FALSE(std::filesystem::exists(file));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    search::clear_vector_cache();
    const bool found = !db.scan(q, 40).empty();
    std::exit(found ? 0 : 3);  // the exit steps run, as when the core returns from its loop
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(std::filesystem::exists(file));
  search::clear_vector_cache();  // as the next process
  const std::size_t mapped = search::vector_cache_mapped();
  const std::size_t loads = search::vector_cache_loads();
  expect_same(db.scan(q, 40), want, "the next process");
  EXPECT_EQ(search::vector_cache_mapped(), mapped + 1);
  EXPECT_EQ(search::vector_cache_loads(), loads);
}

// A query written in full-width or other compatibility forms means what its plain form means: the
// meaning half embeds its search form, as the lexical half looks it up.
TEST_P(VectorScan, AFullWidthQueryFindsWhatItsPlainFormFinds) {
  DiskDb db(400);
  struct Case {
    std::string written, plain;
  } cases[] = {
      {"\uFF2C\uFF2F\uFF21\uFF2E\u3000\uFF21\uFF27\uFF32\uFF25\uFF25\uFF2D\uFF25\uFF2E\uFF34",
       "loan agreement"},
      {"Late\u3000Fee", "late fee"},
      {"\uFF2C\uFF41\uFF54\uFF45 \uFF46\uFF45\uFF45 \u501F\u6B3E\u5408\u540C", "late fee 借款合同"},
  };
  for (const Case& c : cases) {
    const auto want = db.scan(c.plain, 40);
    ASSERT_FALSE(want.empty()) << c.plain;
    expect_same(db.scan(c.written, 40), want, c.written);
  }
}

// A scan starts no more threads than the cores the process may run on (`taskset`, a container):
// on one allowed core of many, more threads would only take turns on it.
TEST(VectorScanThreads, FollowTheCoresTheProcessMayRunOn) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  const std::size_t allowed = static_cast<std::size_t>(CPU_COUNT(&all));
  EXPECT_EQ(proc_util::usable_cores(), allowed);
  const std::size_t big = std::size_t{1} << 20;
  EXPECT_EQ(search::vector_scan_threads(big, big), std::min<std::size_t>(4, allowed));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(2);
    ::_exit(proc_util::usable_cores() == 1 && search::vector_scan_threads(big, big) == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(CachedAndStreamed, VectorScan, testing::Bool(),
                         [](const auto& info) { return info.param ? "cached" : "streamed"; });

}  // namespace

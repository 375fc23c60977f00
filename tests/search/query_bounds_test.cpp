// What the evidence search refuses and how it answers in pages: NUL, over-long and over-wordy
// queries in the interface's three languages, windows of a large result with the whole count,
// searches stopped by a newer one of the same channel, and vectors of edited blocks.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "../support/error_kinds_table.h"
#include "../support/shared_table.h"
#include "common/json_parse.h"
#include "search/embedding_status.h"
#include "search/evidence_search.h"
#include "search/query_bounds.h"
#include "search/search_channels.h"
#include "search/vector_scan.h"
#include "search_fixture.h"

namespace {

using search_test::kCase;
using search_test::SearchDb;

std::string repeat(const std::string& piece, std::size_t n, const std::string& sep = "") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? sep : "") + piece;
  return out;
}

common::Result<search::SearchResponse> run(const SearchDb& db, const std::string& query,
                                           const std::string& mode,
                                           std::optional<std::int64_t> limit = std::nullopt,
                                           const search::SearchControl& control = {}) {
  return search::search_evidence(
      db.path(), {.case_id = kCase, .query = query, .mode = mode, .limit = limit}, control);
}

struct WordsDb : SearchDb {
  WordsDb() {
    add_block(
        {"b1", kCase, "doc_a", "pg_a1", 0, std::string("verbatim_text"), "违约金条款见合同第九条"});
    add_block({"b2", kCase, "doc_a", "pg_a2", 0, std::string("verbatim_text"),
               "合同约定违约金为百分之五"});
  }
};

TEST(QueryBounds, RefusedQueriesSayWhyInTheInterfaceLanguage) {
  WordsDb db;
  struct Case {
    std::string query;
    std::string lang;
    std::string want;
    std::string kind;
    common::ErrorFields fields = {};
  };
  const std::string nul("违约\0金", 8);
  const Case cases[] = {
      {nul, "zh", "检索词中含有空字符（NUL），请删除后重新检索。", "search.query_nul"},
      {nul, "en", "The search text contains a NUL character; remove it and search again.",
       "search.query_nul"},
      {std::string("\0", 1), "ja",
       "検索語に NUL 文字が含まれています。取り除いてから検索し直してください。",
       "search.query_nul"},
      {repeat("字", 1001),
       "zh",
       "检索词过长：最多 1000 个字符，当前为 1001 个。",
       "search.query_too_long",
       {{"limit", "1000"}, {"count", "1001"}}},
      {repeat("a", 5000),
       "en",
       "The search text is too long: at most 1000 characters, this one has 5000.",
       "search.query_too_long",
       {{"limit", "1000"}, {"count", "5000"}}},
      {repeat("词", 65, " "),
       "ja",
       "検索語が多すぎます：最大 64 語までです（現在 65 語）。",
       "search.query_too_many_terms",
       {{"limit", "64"}, {"count", "65"}}},
      // About 1,200 short words once reached the engine's expression depth; now they are counted.
      {repeat("合", 400, " "),
       "zh",
       "检索词过多：最多 64 个词，当前为 400 个。",
       "search.query_too_many_terms",
       {{"limit", "64"}, {"count", "400"}}},
      {repeat("ab", 300, " "),
       "en",
       "Too many search words: at most 64, this query has 300.",
       "search.query_too_many_terms",
       {{"limit", "64"}, {"count", "300"}}},
      {repeat("字", 1001),
       "fr",
       "检索词过长：最多 1000 个字符，当前为 1001 个。",
       "search.query_too_long",
       {{"limit", "1000"}, {"count", "1001"}}},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"hybrid", "exact", "semantic"}) {
      search::SearchControl control;
      control.lang = c.lang;
      auto r = run(db, c.query, mode, std::nullopt, control);
      ASSERT_FALSE(r.ok()) << c.query.size() << " " << mode;
      EXPECT_EQ(r.error(), c.want) << mode;
      EXPECT_EQ(r.error_kind(), c.kind) << mode;
      EXPECT_EQ(r.failure().kind.fields, c.fields) << mode;
    }
  }
}

// The table of over-long queries that the sidecar's search and the MCP server's tool are given
// too (runtime/tests): every caller of the search refuses them alike.
TEST(QueryBounds, EveryRefusalKindIsInTheSharedTableWithItsText) {
  auto table = error_kinds_table();
  using K = search::QueryProblemKind;
  check_error_kinds(
      [](K k, const common::ErrorFields& f) {
        const std::string count = common::error_field(f, "count");
        return search::query_problem_error(
            search::QueryProblem{k, count.empty() ? 0 : std::stoul(count)}, "zh");
      },
      table);
}

TEST(QueryBounds, SharedTableOfOverLongQueriesIsRefusedAlike) {
  WordsDb db;
  const auto table = shared_table("over_long_queries.json");
  ASSERT_GE(table.at("cases").size(), 5u);
  for (const auto& c : table.at("cases")) {
    const auto query = repeat(c.at("piece").get<std::string>(), c.at("repeat").get<std::size_t>(),
                              c.at("sep").get<std::string>());
    search::SearchControl control;
    control.lang = c.at("lang").get<std::string>();
    for (const char* mode : {"hybrid", "exact", "semantic"}) {
      auto r = run(db, query, mode, 10, control);
      if (c.at("want").is_null()) {
        EXPECT_TRUE(r.ok()) << r.error();
      } else {
        ASSERT_FALSE(r.ok()) << query.substr(0, 40) << " " << mode;
        EXPECT_EQ(r.error(), c.at("want").get<std::string>()) << mode;
      }
    }
  }
}

TEST(QueryBounds, QueriesAtTheBoundsAreSearched) {
  WordsDb db;
  // 1,000 characters exactly, and 64 words (the last of them found).
  auto r = run(db, repeat("违", 1000), "exact");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->total_hits, 0);
  r = run(db, repeat("x", 63, " ") + " 违约金", "exact");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->total_hits, 0);  // every word must be found
  r = run(db, "违约金 合同", "exact");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->total_hits, 2);
  // A query of blanks is still answered at once, without a database.
  auto blank = search::search_evidence("/nonexistent/dir/x.db",
                                       {.case_id = kCase, .query = "   ", .mode = "exact"});
  ASSERT_TRUE(blank.ok()) << blank.error();
}

struct ManyDb : SearchDb {
  static constexpr int kBlocks = 450;
  ManyDb() {
    exec(
        "INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, section_key, content_text) "
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kBlocks - 1) +
        ") SELECT 'm' || (1000 + i), 'case_s1', 'doc_a', 'pg_a1', i, 'verbatim_text', "
        "'借款第' || i || '笔 ' || printf('%.300c', 'x') FROM n");
  }
};

TEST(QueryBounds, WindowsOfTheWholeResultCarryItsCount) {
  ManyDb db;
  for (const char* mode : {"exact", "hybrid"}) {
    auto whole = run(db, "借款", mode);
    ASSERT_TRUE(whole.ok()) << whole.error();
    ASSERT_EQ(whole->total_hits, ManyDb::kBlocks);
    EXPECT_FALSE(whole->total_matches.has_value());  // not a window: the keys stay as they were

    std::vector<std::string> paged;
    for (std::int64_t offset = 0; offset < ManyDb::kBlocks + 200; offset += 200) {
      search::SearchControl control;
      control.offset = offset;
      auto page = run(db, "借款", mode, 200, control);
      ASSERT_TRUE(page.ok()) << page.error();
      EXPECT_EQ(page->total_matches, ManyDb::kBlocks) << mode;
      EXPECT_EQ(page->offset, offset);
      const auto want =
          std::min<std::int64_t>(200, std::max<std::int64_t>(0, ManyDb::kBlocks - offset));
      ASSERT_EQ(page->total_hits, want) << mode << " " << offset;
      ASSERT_EQ(page->hits.size(), static_cast<std::size_t>(want));
      for (const auto& h : page->hits) {
        EXPECT_FALSE(h.snippet.empty());
        paged.push_back(h.block_id);
      }
      const auto json = search::to_json(*page);
      EXPECT_EQ(json["total_matches"], ManyDb::kBlocks);
      EXPECT_EQ(json["offset"], offset);
    }
    std::vector<std::string> all;
    for (const auto& h : whole->hits) all.push_back(h.block_id);
    EXPECT_EQ(paged, all) << mode;  // the pages are the whole result, in its order
  }
  // The window of a search without words: nothing, counted as nothing.
  search::SearchControl control;
  control.offset = 0;
  auto none = run(db, " ", "exact", 200, control);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->total_matches, 0);
}

TEST(QueryBounds, ANewerSearchOfTheChannelStopsTheRunningOne) {
  auto& channels = search::SearchChannels::instance();
  auto first = channels.begin("sidebar");
  auto other = channels.begin("palette");
  EXPECT_FALSE(first->load());
  auto second = channels.begin("sidebar");
  EXPECT_TRUE(first->load());
  EXPECT_FALSE(second->load());
  EXPECT_FALSE(other->load());
  channels.end("sidebar", first);  // the older one ending does not forget the newer one
  auto third = channels.begin("sidebar");
  EXPECT_TRUE(second->load());
  channels.end("sidebar", third);
  channels.end("palette", other);
  // Searches without a channel never stop each other.
  auto a = channels.begin("");
  auto b = channels.begin("");
  EXPECT_FALSE(a->load());

  // A stopped search answers the superseded refusal, not a partial result or the engine's text.
  ManyDb db;
  for (const char* mode : {"exact", "hybrid", "semantic"}) {
    search::SearchControl control;
    control.lang = "en";
    control.stop = std::make_shared<std::atomic<bool>>(true);
    auto r = run(db, "借款", mode, std::nullopt, control);
    ASSERT_FALSE(r.ok()) << mode;
    EXPECT_EQ(r.error_kind(), "search.superseded");
  }
  // Raised from another thread while searches run: the next check inside the engine stops it.
  search::SearchControl control;
  control.stop = std::make_shared<std::atomic<bool>>(false);
  std::thread raise([flag = control.stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    flag->store(true);
  });
  std::string slow;
  for (int i = 0; i < 8; ++i) slow += (i ? " " : "") + std::string(1, static_cast<char>('a' + i));
  bool stopped = false;
  for (int i = 0; i < 200 && !stopped; ++i) {
    auto r = run(db, slow, "exact", std::nullopt, control);
    stopped = !r.ok();
    if (stopped) {
      EXPECT_EQ(r.error_kind(), "search.superseded");
    }
  }
  raise.join();
  EXPECT_TRUE(stopped);
}

TEST(QueryBounds, EditedBlocksMakeTheirVectorsStale) {
  WordsDb db;
  db.add_block({"b3", kCase, "doc_b", "pg_b1", 0, std::nullopt, "保证人承担连带责任"});
  db.embed_all();
  auto status = search::get_embedding_status(db.path(), kCase);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->indexed_blocks, 3);
  EXPECT_EQ(status->stale_blocks, 0);
  auto found = run(db, "保证人承担连带责任", "semantic");
  ASSERT_TRUE(found.ok());
  ASSERT_FALSE(found->hits.empty());
  EXPECT_EQ(found->hits[0].block_id, "b3");

  // The block is rewritten: its vector describes text that is gone.
  db.exec("UPDATE blocks SET content_text = '借款本金已经全部归还' WHERE id = 'b3'");
  status = search::get_embedding_status(db.path(), kCase);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->indexed_blocks, 3);
  EXPECT_EQ(status->stale_blocks, 1);
  EXPECT_EQ(search::to_json(*status)["stale_blocks"], 1);
  for (std::size_t budget : {std::size_t{64} << 20, std::size_t{0}}) {  // cached and streamed
    search::set_vector_cache_budget(budget);
    auto r = run(db, "保证人承担连带责任", "semantic");
    ASSERT_TRUE(r.ok());
    for (const auto& h : r->hits) EXPECT_NE(h.block_id, "b3") << budget;
  }
  search::set_vector_cache_budget(std::size_t{512} << 20);

  // Made again from the new text, the vector is current.
  db.add_vector("b3", kCase,
                search::to_blob(search::embed_text_local_builtin("借款本金已经全部归还")));
  status = search::get_embedding_status(db.path(), kCase);
  EXPECT_EQ(status->stale_blocks, 0);
  // A blank block's vector is stale too (the rebuild drops it).
  db.exec("UPDATE blocks SET content_text = '  ' WHERE id = 'b1'");
  status = search::get_embedding_status(db.path(), kCase);
  EXPECT_EQ(status->stale_blocks, 1);
}

TEST(QueryBounds, VectorDigestIsTheEmbedVerbs) {
  // As core/embed.py's _content_hash computes them.
  EXPECT_EQ(search::vector_content_digest("m", ""),
            "01a60e35df88d8b49546cb3f8f4ba4f406870f9b8e1f394c9d48ab73548d748d");
  EXPECT_EQ(search::vector_content_digest(search::kBuiltinModelId, "借款"),
            "637cfaa37f6c35d5a4086bc3f8367d36bc5274451cea008c4997650b121b460e");
}

}  // namespace

// A project whose text indexes must be built again (one made by the first releases) is rebuilt
// beside the index it searches with, in batches that writes and searches pass between: a search
// between two batches answers from a whole index, the one the project had, and once the rebuild
// has ended, from the new indexes exactly as a project made now; nothing written meanwhile is
// missed, two rebuilds at once (two cores on one vault) make one whole index, and the
// write-ahead log is given back at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "../db/support/text_indexes.h"
#include "db/block_grams.h"
#include "db/connection.h"
#include "db/schema.h"
#include "search/evidence_search.h"
#include "search_fixture.h"

namespace index_rebuild_test {

namespace fs = std::filesystem;
using search_test::kCase;
using search_test::SearchDb;

std::string data_file(const std::string& name) {
  std::ifstream in(std::string(VT_SOURCE_DIR) + "/tests/data/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Texts in several scripts, some whose search form differs from the text as written.
std::string text_of(std::int64_t i) {
  const std::string n = std::to_string(i);
  switch (i % 4) {
    case 0:
      return "第" + n + "条 借款利息按月支付";
    case 1:
      return "Loan agreement " + n;
    case 2:
      return "ＬＯＡＮ　ＡＧＲＥＥＭＥＮＴ 利 " + n;
    default:
      return "Zeit fu\xCC\x88r Kinder 息 " + n;
  }
}

// Long and short words, Chinese and Latin, words whose search form differs.
const char* const kQueries[] = {"借款利息", "loan agreement", "利息", "利", "für kinder", "改写"};

// Folds every block text written as it is: what follows a rebuild, and what a project made now
// holds (its writers give the search forms).
void fold_all(const SearchDb& db) {
  auto c = db.conn();
  auto folded = db::fold_pending_search_text(c, db::kBusyTimeoutMs);
  ASSERT_TRUE(folded.ok()) << folded.error();
}

// The ids of the blocks the search finds, in id order.
std::vector<std::string> hits(const SearchDb& db, const std::string& query) {
  auto r = search::search_evidence(
      db.path(), {.case_id = kCase, .query = query, .mode = std::string("exact"), .limit = 0});
  EXPECT_TRUE(r.ok()) << query << ": " << (r.ok() ? "" : r.error());
  std::vector<std::string> ids;
  if (r.ok())
    for (const auto& h : r->hits) ids.push_back(h.block_id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool under_way(const SearchDb& db) {
  auto c = db.conn();
  auto r = db::text_index_rebuild_under_way(c);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() && *r;
}

// A project made by the first releases, with its blocks.
void make_earlier_project(const SearchDb& db, std::int64_t blocks) {
  db.add_many_blocks(blocks, text_of);
  db.exec(data_file("earlier_text_indexes.sql"));
}

// Writes between two batches: a copied block and one still to come changed, one of each
// removed, a new one.
void write_between(const SearchDb& db, std::int64_t blocks) {
  const std::string last = std::to_string(blocks - 1);
  db.exec(
      "UPDATE blocks SET content_text = '改写 借款利息 Loan agreement' WHERE id = 'blk_1';"
      "UPDATE blocks SET content_text = '改写 Zeit für Kinder' WHERE id = 'blk_" +
      last +
      "';"
      "DELETE FROM blocks WHERE id IN ('blk_4', 'blk_" +
      std::to_string(blocks - 2) +
      "');"
      "INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) VALUES "
      "('blk_new', 'case_s1', 'doc_a', 'pg_a1', 99999, '新 借款利息 利 ＬＯＡＮ agreement 改写');");
}

// Runs the rebuild in steps until the first batch has been copied, then stops it.
void run_one_batch(const SearchDb& db) {
  std::stop_source stop;
  db::set_search_index_progress([&](const db::SearchIndexProgress& p) {
    if (p.stage == "fold" && p.done > 0) stop.request_stop();
  });
  auto stopped = db::rebuild_text_indexes_in_steps(db.path(), stop.get_token());
  db::set_search_index_progress(nullptr);
  EXPECT_FALSE(stopped.ok());
}

void expect_whole_indexes(const SearchDb& db) {
  auto c = db.conn();
  EXPECT_EQ(db_test::text_index_faults(c), "");
  EXPECT_EQ(db_test::grams_differ_from_view(c), "");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM blocks b JOIN blocks_search s ON s.block_rowid = "
                      "b.rowid"),
            db.scalar("SELECT COUNT(*) FROM blocks"));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM blocks_search"),
            db.scalar("SELECT COUNT(*) FROM blocks"));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'rebuild%'"), "0");
}

TEST(TextIndexRebuild, WritesAndSearchesBetweenBatchesMeetAWholeIndexAndNoWriteIsMissed) {
  constexpr std::int64_t kBlocks = 4000;
  SearchDb rebuilt, kept_as_it_was, made_now;
  make_earlier_project(rebuilt, kBlocks);
  make_earlier_project(kept_as_it_was, kBlocks);
  made_now.add_many_blocks(kBlocks, text_of);

  ASSERT_TRUE(db::ensure_schema(rebuilt.path(), rebuilt.vault.root).ok());
  ASSERT_TRUE(under_way(rebuilt));
  run_one_batch(rebuilt);
  ASSERT_TRUE(under_way(rebuilt));
  const std::int64_t mark =
      std::stoll(rebuilt.scalar("SELECT done_rowid FROM rebuild_text_indexes"));
  EXPECT_GT(mark, 0);
  EXPECT_LT(mark, kBlocks - 2);  // blocks on both sides of it

  for (const SearchDb* db : {&rebuilt, &kept_as_it_was, &made_now}) write_between(*db, kBlocks);
  // Between the batches the project searches with the index it had, whole, with every write.
  for (const char* q : kQueries) {
    EXPECT_EQ(hits(rebuilt, q), hits(kept_as_it_was, q)) << q;
  }
  EXPECT_EQ(hits(rebuilt, "借款利息").size(), hits(made_now, "借款利息").size());

  ASSERT_TRUE(db::rebuild_text_indexes_in_steps(rebuilt.path(), {}).ok());
  EXPECT_FALSE(under_way(rebuilt));
  fold_all(rebuilt);
  fold_all(made_now);
  for (const char* q : kQueries) {
    EXPECT_EQ(hits(rebuilt, q), hits(made_now, q)) << q;
  }
  expect_whole_indexes(rebuilt);
  // The check at the next start finds nothing to do.
  ASSERT_TRUE(db::ensure_schema(rebuilt.path(), rebuilt.vault.root).ok());
  EXPECT_FALSE(under_way(rebuilt));
}

// Two cores on one vault each run the rebuild; another connection writes meanwhile.
TEST(TextIndexRebuild, TwoRebuildsAtOnceAndAWriterMakeOneWholeIndex) {
  constexpr std::int64_t kBlocks = 6000;
  SearchDb db;
  make_earlier_project(db, kBlocks);
  ASSERT_TRUE(db::ensure_schema(db.path(), db.vault.root).ok());
  ASSERT_TRUE(under_way(db));

  std::atomic<bool> done{false};
  std::atomic<int> written{0};
  // The longest time one round of the writer's statements took while the rebuilds ran.
  std::atomic<std::int64_t> longest_ms{0};
  const auto ms_now = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  std::atomic<std::int64_t> round_began_ms{ms_now()};
  std::string writer_error;  // read after join
  std::thread writer([&] {
    auto c = db::open_conn(db.path());
    if (!c) {
      writer_error = c.error();
      return;
    }
    for (int i = 0; !done && i < 100000; ++i) {
      round_began_ms = ms_now();
      const std::string id = "w_" + std::to_string(i);
      auto st = c->execute(
          "INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) VALUES "
          "(?1, 'case_s1', 'doc_a', 'pg_a1', ?2, ?3)",
          id, i, "写入 借款利息 " + std::to_string(i));
      if (st && i % 3 == 0) {
        st = c->execute("UPDATE blocks SET content_text = ?2 WHERE id = ?1",
                        "blk_" + std::to_string((i * 37) % kBlocks), "改写 Loan agreement");
      }
      if (st && i % 5 == 0)
        st = c->execute("DELETE FROM blocks WHERE id = ?1",
                        "blk_" + std::to_string((i * 53) % kBlocks));
      if (!st) {
        writer_error = st.error();
        return;
      }
      if (!done) longest_ms = std::max(longest_ms.load(), ms_now() - round_began_ms);
      ++written;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<common::Result<std::int64_t>> results(2, common::Result<std::int64_t>(0));
  std::vector<std::thread> cores;
  for (auto& r : results)
    cores.emplace_back([&db, &r] { r = db::rebuild_text_indexes_in_steps(db.path(), {}); });
  for (auto& t : cores) t.join();
  const int during = written;
  // A round still waiting now has waited this long.
  const std::int64_t longest = std::max(longest_ms.load(), ms_now() - round_began_ms);
  done = true;
  writer.join();
  ASSERT_EQ(writer_error, "");
  for (const auto& r : results) ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_GT(during, 0);
  // A writer has the lock between two batches, however many rebuilds were started.
  EXPECT_LT(longest, 5000);
  EXPECT_EQ(*results[0] + *results[1] >= kBlocks, true);
  EXPECT_FALSE(under_way(db));
  expect_whole_indexes(db);
  SearchDb made_now;
  {
    auto from = db.conn();
    auto st = from.prepare("SELECT id, block_index, content_text FROM blocks ORDER BY rowid");
    ASSERT_TRUE(st.ok());
    auto to = made_now.conn();
    ASSERT_TRUE(to.exec("BEGIN").ok());
    while (*st->step()) {
      ASSERT_TRUE(to.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, "
                             "content_text) VALUES (?1, 'case_s1', 'doc_a', 'pg_a1', ?2, ?3)",
                             st->column_text(0), st->column_int64(1), st->column_text(2))
                      .ok());
    }
    ASSERT_TRUE(to.exec("COMMIT").ok());
  }
  fold_all(db);
  fold_all(made_now);
  for (const char* q : kQueries) {
    EXPECT_EQ(hits(db, q), hits(made_now, q)) << q;
  }
}

// The character terms the rebuild computes are the view's, for every kind of text a search form
// may hold as written (one not yet folded): malformed bytes, a NUL, marks, letters of every case.
TEST(TextIndexRebuild, RebuiltCharacterTermsAreTheViewsForEveryKindOfText) {
  SearchDb db;
  const std::vector<std::string> texts = {"",
                                          "A",
                                          "ab",
                                          "ÀÉ Straße",
                                          "\xC3",
                                          "\x80"
                                          "abc",
                                          "a\xC3\xA9\xCC\x81z",
                                          "x\xF0\x9F\x98\x80y",
                                          std::string("a\0b", 3),
                                          "\xE4\xB8",
                                          "利息 ＬＯＡＮ Loan",
                                          "\xC3\xA9\x80\x80",
                                          "Z"};
  {
    auto c = db.conn();
    ASSERT_TRUE(c.exec("BEGIN").ok());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto st = c.prepare(
          "INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) VALUES "
          "(?1, 'case_s1', 'doc_a', 'pg_a1', ?2, ?3)");
      ASSERT_TRUE(st.ok());
      st->bind(1, "t" + std::to_string(i));
      st->bind(2, static_cast<std::int64_t>(i));
      st->bind(3, std::string_view(texts[i]));
      ASSERT_TRUE(st->run().ok());
    }
    ASSERT_TRUE(c.exec("COMMIT").ok());
  }
  // The search forms stay as written (`folded` 0); only the character-gram index is built again.
  db.exec("DROP VIEW blocks_grams_text; DROP TABLE blocks_grams;");
  {
    auto c = db.conn();
    auto began = db::prepare_block_text_indexes(c);
    ASSERT_TRUE(began.ok() && *began);
  }
  ASSERT_TRUE(db::rebuild_text_indexes_in_steps(db.path(), {}).ok());
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM blocks_search WHERE folded = 0"),
            std::to_string(texts.size()));
  expect_whole_indexes(db);
}

// A rebuild holds the write-ahead log only as long as a batch: at its end the log's space is
// given back, even while other connections stay open.
TEST(TextIndexRebuild, TheWriteAheadLogIsGivenBackAtTheEnd) {
  SearchDb db;
  make_earlier_project(db, 6000);
  auto idle = db.conn();  // another connection, idle, as the core's others are
  ASSERT_TRUE(db::ensure_schema(db.path(), db.vault.root).ok());
  ASSERT_TRUE(db::rebuild_text_indexes_in_steps(db.path(), {}).ok());
  const fs::path log = fs::path(db.path().string() + "-wal");
  std::error_code ec;
  const auto size = fs::file_size(log, ec);
  EXPECT_EQ(ec ? 0 : size, 0u);
  EXPECT_GT(fs::file_size(db.path()), 1'000'000u);  // the indexes are in the database file
}

// A project whose trigram index was removed has nothing to answer a search with until the
// rebuild has made one: the search helps the rebuild to its end, then answers from it.
TEST(TextIndexRebuild, AProjectWithoutATrigramIndexIsSearchedOnceItIsRebuilt) {
  SearchDb db, made_now;
  db.add_many_blocks(3000, text_of);
  made_now.add_many_blocks(3000, text_of);
  db.exec(data_file("earlier_text_indexes.sql") + "DROP TABLE blocks_fts;");
  ASSERT_TRUE(db::ensure_schema(db.path(), db.vault.root).ok());
  ASSERT_TRUE(under_way(db));
  auto c = db.conn();
  EXPECT_FALSE(*db::has_block_grams(c));
  auto finished = db::finish_missing_trigram_index(db.path());
  ASSERT_TRUE(finished.ok()) << finished.error();
  EXPECT_TRUE(*finished);
  fold_all(made_now);
  for (const char* q : kQueries) {
    EXPECT_EQ(hits(db, q), hits(made_now, q)) << q;
  }
  // With a trigram index in place (or none being built), nothing to finish.
  finished = db::finish_missing_trigram_index(db.path());
  ASSERT_TRUE(finished.ok());
  EXPECT_FALSE(*finished);
}

}  // namespace index_rebuild_test

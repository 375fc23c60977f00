// After many blocks are written at once, a search folds only one batch of their texts before it
// runs, and still finds every block: those not yet folded are found as their text is written.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "db/block_grams.h"
#include "db/kept_statements.h"
#include "search/evidence_search.h"
#include "search_fixture.h"

namespace {

using search_test::kCase;
using search_test::SearchDb;

constexpr std::int64_t kBlocks = db::kSearchFoldBatch + 500;

void add_many_blocks(const SearchDb& db) {
  db.add_many_blocks(kBlocks,
                     [](std::int64_t i) { return "账目 Ledger entry " + std::to_string(i); });
}

std::int64_t pending(const SearchDb& db) {
  return std::stoll(db.scalar("SELECT COUNT(*) FROM blocks_search WHERE folded = 0"));
}

TEST(PendingFold, ASearchFoldsOneBatchAndFindsEveryBlock) {
  SearchDb db;
  add_many_blocks(db);
  ASSERT_EQ(pending(db), kBlocks);

  struct Case {
    const char* query;
    const char* mode;
  };
  // A long word goes through the trigram index, a short one through the character grams.
  const Case cases[] = {{"ledger entry", "exact"}, {"账目", "exact"}, {"ledger", "hybrid"}};
  std::int64_t want_pending = kBlocks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = search::search_evidence(
        db.path(), {.case_id = kCase, .query = c.query, .mode = std::string(c.mode), .limit = 0});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->total_hits, kBlocks);
    want_pending = std::max<std::int64_t>(want_pending - db::kSearchFoldBatch, 0);
    EXPECT_EQ(pending(db), want_pending);
  }
  EXPECT_EQ(db.scalar("SELECT search_text FROM blocks_search s JOIN blocks b ON b.rowid = "
                      "s.block_rowid WHERE b.id = 'blk_7'"),
            "账目 ledger entry 7");
}

std::size_t statements_of(sqlite3* conn) {
  std::size_t n = 0;
  for (sqlite3_stmt* st = sqlite3_next_stmt(conn, nullptr); st != nullptr;
       st = sqlite3_next_stmt(conn, st))
    ++n;
  return n;
}

// The question asked before every search, kept with the connection: it follows what other
// connections write and fold, holds no snapshot between two askings, and a database without the
// table answers as before.
TEST(PendingFold, TheKeptCheckFollowsOtherWritersAndHoldsNothingBetweenAskings) {
  SearchDb db;
  auto reader = db.conn();
  // Without kept statements nothing stays prepared on the connection.
  auto asked = db::any_pending_search_text(reader);
  ASSERT_TRUE(asked.ok()) << asked.error();
  EXPECT_FALSE(*asked);
  EXPECT_EQ(statements_of(reader.raw()), 0u);

  db::KeptStatements kept;  // after the connection: finalized before it closes
  const db::KeepStatements keep(kept, reader);
  asked = db::any_pending_search_text(reader);
  ASSERT_TRUE(asked.ok()) << asked.error();
  EXPECT_FALSE(*asked);
  ASSERT_EQ(statements_of(reader.raw()), 1u);  // kept
  EXPECT_EQ(sqlite3_stmt_busy(sqlite3_next_stmt(reader.raw(), nullptr)), 0);
  EXPECT_NE(sqlite3_get_autocommit(reader.raw()), 0);

  db.add_many_blocks(3, [](std::int64_t i) { return "Ledger " + std::to_string(i); });
  asked = db::any_pending_search_text(reader);
  ASSERT_TRUE(asked.ok());
  EXPECT_TRUE(*asked);
  EXPECT_EQ(statements_of(reader.raw()), 1u);  // the same one, asked again
  EXPECT_EQ(sqlite3_stmt_busy(sqlite3_next_stmt(reader.raw(), nullptr)), 0);
  // Another connection can fold while the check is kept (it holds no read snapshot).
  {
    auto writer = db.conn();
    auto folded = db::fold_pending_search_text(writer, 1000);
    ASSERT_TRUE(folded.ok()) << folded.error();
    EXPECT_EQ(*folded, 3);
  }
  asked = db::any_pending_search_text(reader);
  ASSERT_TRUE(asked.ok());
  EXPECT_FALSE(*asked);

  // A search's fold with the kept check folds as without it.
  db.exec("UPDATE blocks SET content_text = 'Ｌｅｄｇｅｒ ' || id WHERE id IN ('blk_0', 'blk_1')");
  auto folded = db::fold_pending_search_text(reader, 0, db::kSearchFoldBatch);
  ASSERT_TRUE(folded.ok()) << folded.error();
  EXPECT_EQ(*folded, 2);
  EXPECT_EQ(pending(db), 0);
  EXPECT_EQ(kept.by_text.size(), 1u);  // the fold's own statements are not kept

  // A database without the table: nothing to fold, as without a kept check.
  db.exec("DROP TABLE blocks_search");
  folded = db::fold_pending_search_text(reader, 0, db::kSearchFoldBatch);
  ASSERT_TRUE(folded.ok()) << folded.error();
  EXPECT_EQ(*folded, 0);
}

// What a fold in steps reported, as it reports it (on its own thread).
class Reports {
 public:
  Reports() {
    db::set_search_index_progress([this](const db::SearchIndexProgress& p) {
      std::lock_guard lock(mu_);
      list_.push_back(p);
      cv_.notify_all();
    });
  }
  ~Reports() { db::set_search_index_progress(nullptr); }

  bool wait_for(std::string_view stage) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return count_locked(stage) > 0; });
  }
  std::size_t count(std::string_view stage) {
    std::lock_guard lock(mu_);
    return count_locked(stage);
  }
  std::vector<db::SearchIndexProgress> list() {
    std::lock_guard lock(mu_);
    return list_;
  }

 private:
  std::size_t count_locked(std::string_view stage) const {
    std::size_t n = 0;
    for (const auto& p : list_) n += p.stage == stage ? 1 : 0;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<db::SearchIndexProgress> list_;
};

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::future<common::Result<std::int64_t>> fold_beside(const SearchDb& db, std::stop_token stop) {
  return std::async(std::launch::async,
                    [path = db.path(), stop] { return db::fold_pending_in_steps(path, stop); });
}

// Another connection holds the write lock (an import's commit, another window's core) of a
// project of pending texts, and a fold in steps runs beside the test; it has said that it waits.
struct HeldFold {
  SearchDb db;
  Reports reports;
  db::Connection holder = db.conn();
  std::stop_source stop;
  std::future<common::Result<std::int64_t>> fold;

  HeldFold() {
    add_many_blocks(db);
    EXPECT_TRUE(holder.exec("BEGIN IMMEDIATE").ok());
    fold = fold_beside(db, stop.get_token());
    EXPECT_TRUE(reports.wait_for("waiting"));
  }
  // A test that failed half-way leaves no fold waiting for the lock.
  ~HeldFold() {
    stop.request_stop();
    (void)holder.exec("ROLLBACK");
  }
};

// The fold pauses between its tries rather than asking again and again, and folds every text
// once the lock is free.
TEST(PendingFoldInSteps, AHeldLockIsWaitedForSaidAndNotSpunOn) {
  HeldFold held;
  // The holder keeps the lock a while longer: several tries of the fold.
  const double cpu_before = process_cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * db::kStepLockTryMs + 1000));
  const double cpu = process_cpu_seconds() - cpu_before;
  EXPECT_LT(cpu, 0.3) << "processor seconds spent while the lock was held";
  EXPECT_EQ(held.reports.count("waiting"), 1u) << "said once a minute, not at every try";
  EXPECT_EQ(pending(held.db), kBlocks);

  ASSERT_TRUE(held.holder.exec("ROLLBACK").ok());
  ASSERT_EQ(held.fold.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  auto folded = held.fold.get();
  ASSERT_TRUE(folded.ok()) << folded.error();
  EXPECT_EQ(*folded, kBlocks);
  EXPECT_EQ(pending(held.db), 0);

  const auto list = held.reports.list();
  ASSERT_GE(list.size(), 4u);
  EXPECT_EQ(list[0].stage, "fold");
  EXPECT_EQ(list[0].done, 0);
  EXPECT_EQ(list[0].total, kBlocks);
  EXPECT_EQ(list[1].stage, "waiting");
  EXPECT_EQ(list[1].done, 0);
  EXPECT_EQ(list[1].total, kBlocks);
  for (std::size_t i = 2; i + 1 < list.size(); ++i) {
    EXPECT_EQ(list[i].stage, "fold") << i;
    EXPECT_GE(list[i].done, list[i - 1].done) << i;
  }
  EXPECT_EQ(list.back().stage, "done");
  EXPECT_EQ(list.back().done, kBlocks);
  EXPECT_EQ(db::to_json(list[1]).dump(),
            R"({"stage":"waiting","done":0,"total":)" + std::to_string(kBlocks) + "}");

  auto r = search::search_evidence(
      held.db.path(),
      {.case_id = kCase, .query = "ＬＥＤＧＥＲ ENTRY", .mode = std::string("exact"), .limit = 0});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->total_hits, kBlocks);
}

// Closing or switching the project while the fold waits: it ends at once, on "failed", and has
// written nothing.
TEST(PendingFoldInSteps, AStopWhileWaitingEndsTheFoldAtOnce) {
  HeldFold held;
  held.stop.request_stop();
  // At most the one try under way.
  ASSERT_EQ(held.fold.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(held.fold.get().ok());
  ASSERT_TRUE(held.holder.exec("ROLLBACK").ok());
  EXPECT_EQ(held.reports.list().back().stage, "failed");
  EXPECT_EQ(pending(held.db), kBlocks);
}

}  // namespace

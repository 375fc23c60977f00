// The search form of block text in the database: built once from an older layout, with
// progress, then kept by the triggers and the fold of pending texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "common/text_fold.h"
#include "db/block_grams.h"
#include "db/connection.h"
#include "db/schema.h"
#include "support/db_test_env.h"
#include "support/old_layout.h"

namespace {

using namespace db_test;

// The phrase goes between double quotes so that MATCH reads it as one phrase, and it is spliced
// into the SQL, so it must hold no quote marks. Hits come back as ids joined by commas, and
// COALESCE turns the NULL of an empty group into "". The join drops an index row whose block is
// gone, so stale entries show up only through the integrity check.
std::string fts_hits(db::Connection& c, const std::string& phrase) {
  return scalar(c,
                "SELECT COALESCE(group_concat(b.id), '') FROM blocks_fts f JOIN blocks b ON "
                "b.rowid = f.rowid WHERE blocks_fts MATCH '\"" +
                    phrase + "\"'");
}

// Filled by the progress callback and read by the test, each under mu. Both vectors grow together,
// so one index names the same report in both.
struct Reports {
  std::mutex mu;
  std::vector<db::SearchIndexProgress> seen;
  std::vector<std::string> stages;
};

// An old-layout database goes through ensure_schema and then the stepped rebuild, and the second
// round of the same two calls must find nothing to do.
TEST(SearchText, AnOldDatabaseIsFoldedOnceWithProgress) {
  Vault v;
  {
    auto c = open(v.db);
    exec(c, kOldLayoutSql);
    exec(c, "INSERT INTO cases (id, name) VALUES ('case_old', '旧课题')");
    // Each text needs a different kind of folding: a combining mark after its letter, a fullwidth
    // comma plus a word hyphenated across a line break, and fullwidth capitals.
    exec(c,
         "INSERT INTO blocks (id, case_id, content_text) VALUES "
         "('blk_1', 'case_old', 'Zeit fu\xCC\x88r Kinder'), "
         "('blk_2', 'case_old', '版本，则可能 read-\n   able'), "
         "('blk_3', 'case_old', 'ＵＮＩＣＯＤＥ text')");
  }
  Reports reports;
  // The callback holds a reference to reports, so it has to be cleared before reports goes out of
  // scope.
  db::set_search_index_progress([&](const db::SearchIndexProgress& p) {
    std::lock_guard lock(reports.mu);
    reports.seen.push_back(p);
    reports.stages.emplace_back(p.stage);
  });
  ASSERT_TRUE(db::ensure_schema(v.db, v.root).ok());
  ASSERT_TRUE(db::rebuild_text_indexes_in_steps(v.db, {}).ok());
  db::set_search_index_progress(nullptr);
  {
    std::lock_guard lock(reports.mu);
    // ASSERT rather than EXPECT, because front() on an empty vector is undefined.
    ASSERT_FALSE(reports.seen.empty());
    EXPECT_EQ(reports.stages.front(), "fold");
    const auto last_fold = std::find(reports.stages.rbegin(), reports.stages.rend(), "fold");
    ASSERT_NE(last_fold, reports.stages.rend());
    // Turns the distance from the end into a forward index. With the stages fold, fold, trigram,
    // grams the reverse distance is 2, so 4 - 1 - 2 gives 1, the last fold report, which must
    // count all three blocks.
    const auto& p = reports.seen[reports.stages.size() - 1 - (last_fold - reports.stages.rbegin())];
    EXPECT_EQ(p.done, 3);
    EXPECT_EQ(p.total, 3);
    EXPECT_NE(std::find(reports.stages.begin(), reports.stages.end(), "trigram"),
              reports.stages.end());
    EXPECT_NE(std::find(reports.stages.begin(), reports.stages.end(), "grams"),
              reports.stages.end());
  }
  auto c = open(v.db);
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM blocks_search WHERE folded = 1"), "3");
  // The fullwidth comma becomes a plain one, and "read-", the line break and its indentation close
  // up to "readable".
  EXPECT_EQ(scalar(c,
                   "SELECT search_text FROM blocks_search s JOIN blocks b ON b.rowid = "
                   "s.block_rowid WHERE b.id = 'blk_2'"),
            "版本,则可能 readable");
  EXPECT_EQ(fts_hits(c, "für"), "blk_1");
  EXPECT_EQ(fts_hits(c, "版本,则可能"), "blk_2");
  EXPECT_EQ(fts_hits(c, "readable"), "blk_2");
  EXPECT_EQ(fts_hits(c, "unicode text"), "blk_3");
  // For FTS5 a non-zero rank makes the check compare the index with its content table as well, not
  // only with itself. The statement fails on a mismatch.
  exec(c, "INSERT INTO blocks_fts(blocks_fts, rank) VALUES ('integrity-check', 1)");
  exec(c, "INSERT INTO blocks_grams(blocks_grams) VALUES ('integrity-check')");

  // Current now: a second check rebuilds nothing (the changed row stays as it is).
  exec(c,
       "UPDATE blocks_search SET search_text = 'kept as set' WHERE folded = 1 AND "
       "block_rowid = (SELECT rowid FROM blocks WHERE id = 'blk_3')");
  bool reported = false;
  db::set_search_index_progress([&](const db::SearchIndexProgress&) { reported = true; });
  ASSERT_TRUE(db::ensure_schema(v.db, v.root).ok());
  ASSERT_TRUE(db::rebuild_text_indexes_in_steps(v.db, {}).ok());
  db::set_search_index_progress(nullptr);
  EXPECT_FALSE(reported);
  // A rebuild would have folded content_text again and overwritten the hand-set text. That the
  // phrase is found also shows that the update of blocks_search reached the index.
  EXPECT_EQ(fts_hits(c, "kept as set"), "blk_3");
}

// Follows one block through insert, fold, edit and deletion. Inserting stores the raw text with
// folded = 0 and indexes it at once, so it can be searched before any fold runs.
TEST(SearchText, WrittenTextIsFoundAsWrittenUntilFolded) {
  Vault v;
  ASSERT_TRUE(db::ensure_schema(v.db, v.root).ok());
  auto c = open(v.db);
  exec(c, "INSERT INTO cases (id, name) VALUES ('case_a', 'A')");
  exec(c,
       "INSERT INTO blocks (id, case_id, content_text) VALUES ('b1', 'case_a', 'ＡＢＣ Straße')");
  EXPECT_EQ(scalar(c, "SELECT search_text || '|' || folded FROM blocks_search"), "ＡＢＣ Straße|0");
  EXPECT_EQ(fts_hits(c, "ＡＢＣ"), "b1");
  auto folded = db::fold_pending_search_text(c, 0);
  ASSERT_TRUE(folded.ok()) << folded.error();
  EXPECT_EQ(*folded, 1);
  // Fullwidth capitals become plain lower case and ß becomes ss, which is why the phrase searched
  // next is spelled "strasse".
  EXPECT_EQ(scalar(c, "SELECT search_text || '|' || folded FROM blocks_search"), "abc strasse|1");
  EXPECT_EQ(fts_hits(c, "abc strasse"), "b1");
  // The row now has folded = 1, so a second call finds nothing pending and answers 0.
  EXPECT_EQ(*db::fold_pending_search_text(c, 0), 0);

  // An edit writes the text as it is again; a deletion removes it from both indexes.
  exec(c, "UPDATE blocks SET content_text = 'Neu' WHERE id = 'b1'");
  // The old text leaves the index with the edit itself, before the next fold.
  EXPECT_EQ(fts_hits(c, "abc strasse"), "");
  // The edit made the row pending again, so exactly one text is folded.
  EXPECT_EQ(*db::fold_pending_search_text(c, 0), 1);
  EXPECT_EQ(fts_hits(c, "neu"), "b1");
  exec(c, "DELETE FROM blocks WHERE id = 'b1'");
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM blocks_search"), "0");
  EXPECT_EQ(fts_hits(c, "neu"), "");
  exec(c, "INSERT INTO blocks_fts(blocks_fts, rank) VALUES ('integrity-check', 1)");
}

// With a wait of 0 and the write lock held elsewhere, the fold gives up at once. That counts as
// success with 0 texts folded, and the row stays pending for a later call.
TEST(SearchText, FoldingWaitsNoLongerThanAskedForAnotherWriter) {
  Vault v;
  ASSERT_TRUE(db::ensure_schema(v.db, v.root).ok());
  auto c = open(v.db);
  exec(c, "INSERT INTO cases (id, name) VALUES ('case_a', 'A')");
  exec(c, "INSERT INTO blocks (id, case_id, content_text) VALUES ('b1', 'case_a', 'ABC')");
  auto writer = open(v.db);
  // IMMEDIATE takes the write lock right here. A plain BEGIN would take it only at the first write
  // and leave the fold unhindered.
  exec(writer, "BEGIN IMMEDIATE");
  auto folded = db::fold_pending_search_text(c, 0);
  ASSERT_TRUE(folded.ok()) << folded.error();
  EXPECT_EQ(*folded, 0);
  exec(writer, "ROLLBACK");
  EXPECT_EQ(*db::fold_pending_search_text(c, 0), 1);
}

// The counterpart of the test above: only a held lock may be passed over as "0 folded". Any other
// refusal has to come back as an error, and of a kind other than db.busy.
TEST(SearchText, AWriteRefusedForAnotherReasonThanTheLockIsAnError) {
  Vault v;
  ASSERT_TRUE(db::ensure_schema(v.db, v.root).ok());
  auto c = open(v.db);
  exec(c, "INSERT INTO cases (id, name) VALUES ('case_a', 'A')");
  exec(c, "INSERT INTO blocks (id, case_id, content_text) VALUES ('b1', 'case_a', 'ABC')");
  // Makes SQLite refuse writes on this connection while no other connection holds a lock.
  exec(c, "PRAGMA query_only = 1");
  auto folded = db::fold_pending_search_text(c, 0, db::kSearchFoldBatch);
  ASSERT_FALSE(folded.ok());
  EXPECT_NE(folded.error_kind(), "db.busy");
  exec(c, "PRAGMA query_only = 0");
  // The refused attempt left the text pending, so it is folded as soon as writes are allowed.
  EXPECT_EQ(*db::fold_pending_search_text(c, 0, db::kSearchFoldBatch), 1);
}

// The copy is made while the lock is still held, since the return value is built before the guard
// is destroyed.
std::vector<std::string> stages_of(Reports& reports) {
  std::lock_guard lock(reports.mu);
  return reports.stages;
}

// The connection's next statement is stopped by the engine as if it had been interrupted; the
// ones after it run.
void stop_next_statement(db::Connection& c) {
  // Static because the handler runs after this function has returned, and because a lambda passed
  // as a C function pointer can capture nothing.
  static int stops = 0;
  stops = 1;
  // The engine calls the handler after about every VM instruction, and a non-zero answer
  // interrupts the statement. The first call returns 1 and leaves stops at 0, so later calls
  // return 0 although the handler stays installed.
  sqlite3_progress_handler(
      c.raw(), 1, [](void*) { return stops > 0 ? stops-- : 0; }, nullptr);
}

// Call it once per database, as the case id and the block ids m0, m1 and so on are fixed. One
// transaction around the loop spares a commit per row.
void add_pending_blocks(db::Connection& c, int n) {
  exec(c, "INSERT INTO cases (id, name) VALUES ('case_many', 'M')");
  exec(c, "BEGIN");
  auto st =
      c.prepare("INSERT INTO blocks (id, case_id, content_text) VALUES (?1, 'case_many', ?2)");
  ASSERT_TRUE(st.ok()) << st.error();
  for (int i = 0; i < n; ++i) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    st->reset();
    st->bind(1, "m" + std::to_string(i)).bind(2, "Ｔｅｘｔ " + std::to_string(i));
    ASSERT_TRUE(st->run().ok());
  }
  exec(c, "COMMIT");
}

// Runs rebuild and fold, each to its end and interrupted. The reports must start with "fold" and
// close with exactly one "done" or "failed", matching the result of the call.
TEST(SearchText, EveryReportedRunEndsWithDoneOrFailed) {
  struct Case {
    const char* name;
    bool old_layout;  // a rebuild of the indexes, else a fold of pending texts
    bool interrupt;   // the work is stopped at its first report (a fold by the engine)
    const char* last;
  };
  const Case cases[] = {
      {"rebuild", true, false, "done"},
      {"rebuild interrupted", true, true, "failed"},
      {"fold", false, false, "done"},
      {"fold interrupted", false, true, "failed"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Vault v;
    auto c = open(v.db);
    if (k.old_layout) {
      exec(c, kOldLayoutSql);
    } else {
      ASSERT_TRUE(db::ensure_schema(v.db, v.root).ok());
    }
    add_pending_blocks(c, 2500);
    Reports reports;
    std::stop_source stop;
    db::set_search_index_progress([&](const db::SearchIndexProgress& p) {
      // Both ways of stopping act from inside the report: the rebuild is asked through its stop
      // token, while the fold takes no token here and has its next statement broken off on the
      // same connection c.
      if (k.interrupt && p.stage == "fold") {
        if (k.old_layout)
          stop.request_stop();
        else
          stop_next_statement(c);
      }
      std::lock_guard lock(reports.mu);
      reports.seen.push_back(p);
      reports.stages.emplace_back(p.stage);
    });
    // The rebuild starts only if the preparation succeeded. It is given the path rather than this
    // connection.
    bool ok = k.old_layout ? db::prepare_block_text_indexes(c).ok() &&
                                 db::rebuild_text_indexes_in_steps(v.db, stop.get_token()).ok()
                           : db::fold_pending_search_text(c, 0).ok();
    // The callback refers to locals of this loop pass, so it must be gone before the pass ends.
    db::set_search_index_progress(nullptr);
    EXPECT_EQ(ok, !k.interrupt);
    const auto stages = stages_of(reports);
    ASSERT_GE(stages.size(), 2u);
    EXPECT_EQ(stages.front(), "fold");
    EXPECT_EQ(stages.back(), k.last);
    // Together with the check of back(), this rules out a closing report that comes early and is
    // then repeated.
    EXPECT_EQ(std::count(stages.begin(), stages.end(), k.last), 1);
    const db::SearchIndexProgress& end = reports.seen.back();
    if (k.interrupt) {
      EXPECT_LT(end.done, 2500);
      EXPECT_EQ(end.total, 2500);
    } else {
      EXPECT_EQ(end.done, 2500);
      EXPECT_EQ(end.total, 2500);
    }
    EXPECT_EQ(end.kind, "");
    // "failed" writes its kind even when it is empty, as for an interruption, while "done" leaves
    // the key out.
    EXPECT_EQ(db::to_json(end).dump(),
              k.interrupt ? R"({"stage":"failed","done":)" + std::to_string(end.done) +
                                R"(,"total":2500,"kind":""})"
                          : std::string(R"({"stage":"done","done":2500,"total":2500})"));
    // Nothing was lost: a stopped fold leaves every text pending, a stopped rebuild is taken up
    // by the next run.
    if (!k.old_layout || !k.interrupt) {
      EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM blocks_search WHERE folded = 1"),
                k.interrupt ? "0" : "2500");
    } else {
      // The database itself records that a rebuild is unfinished. The next run gets an empty
      // token, which can never ask for a stop, and completes all 2500 texts.
      auto under_way = db::text_index_rebuild_under_way(c);
      ASSERT_TRUE(under_way.ok() && *under_way);
      ASSERT_TRUE(db::rebuild_text_indexes_in_steps(v.db, {}).ok());
      EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM blocks_search WHERE folded = 1"), "2500");
    }
  }
}

TEST(SearchText, AFailureReportNamesItsKind) {
  const db::SearchIndexProgress failed{"failed", 2000, 5000, "db.busy"};
  EXPECT_EQ(db::to_json(failed).dump(),
            R"({"stage":"failed","done":2000,"total":5000,"kind":"db.busy"})");
  // Without a kind, a report that is not a failure has no "kind" key at all.
  const db::SearchIndexProgress going{"fold", 2000, 5000, {}};
  EXPECT_EQ(db::to_json(going).dump(), R"({"stage":"fold","done":2000,"total":5000})");
}

// The limit holds across calls: of 2500 pending texts the first call folds 2100, the second the
// remaining 400, the third none. Unlike the unbounded fold, a bounded one sends no progress, even
// for this many texts.
TEST(SearchText, ABoundedFoldFoldsNoMoreThanAskedAndReportsNothing) {
  Vault v;
  ASSERT_TRUE(db::ensure_schema(v.db, v.root).ok());
  auto c = open(v.db);
  add_pending_blocks(c, 2500);
  bool reported = false;
  db::set_search_index_progress([&](const db::SearchIndexProgress&) { reported = true; });
  auto folded = db::fold_pending_search_text(c, 0, 2100);
  db::set_search_index_progress(nullptr);
  ASSERT_TRUE(folded.ok()) << folded.error();
  EXPECT_EQ(*folded, 2100);
  EXPECT_FALSE(reported);
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM blocks_search WHERE folded = 0"), "400");
  EXPECT_EQ(*db::fold_pending_search_text(c, 0, 2100), 400);
  EXPECT_EQ(*db::fold_pending_search_text(c, 0, 2100), 0);
}

}  // namespace

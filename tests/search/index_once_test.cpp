// A block written with its search form given is indexed once, already folded, and found exactly
// as a block written as it is and folded afterwards (the table shared with the stand-in's tests).
// A project whose triggers are of the earlier kind gets the new ones and keeps its index. The
// check at opening folds one batch of pending texts; the rest are folded in steps afterwards,
// with their progress ending on "done".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "../support/shared_table.h"
#include "common/json.h"
#include "common/text_fold.h"
#include "db/block_grams.h"
#include "db/schema.h"
#include "search/evidence_search.h"
#include "search_fixture.h"

namespace index_once_test {

using search_test::kCase;
using search_test::SearchDb;

// The triggers of a project written before search forms could be given.
std::string earlier_triggers() {
  // A missing file raises no error here: the result is an empty string, the current triggers stay
  // in place, and the test that uses them fails at its count of two pending texts.
  std::ifstream in(std::string(VT_SOURCE_DIR) + "/tests/data/earlier_search_triggers.sql");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Text {
  std::string id;
  std::string text;
};

// Writes the blocks in one transaction, each with its search form given first when `give`.
void write_blocks(const SearchDb& db, const std::vector<Text>& blocks, bool give) {
  auto c = db.conn();
  // The write lock is taken at the start, so the given forms and the blocks that use them commit
  // together. A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(c.exec("BEGIN IMMEDIATE").ok());
  auto st = c.prepare(
      "INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) "
      "VALUES (?1, ?2, 'doc_a', 'pg_a1', ?3, ?4)");
  ASSERT_TRUE(st.ok()) << st.error();
  std::int64_t i = 0;
  for (const Text& b : blocks) {
    // The form has to be there before the block's row is written, because the insert trigger looks
    // for it in blocks_search_given while the INSERT runs.
    if (give) db::give_search_text(c, b.id, b.text);
    st->reset();
    st->bind_all(b.id, std::string(kCase), i++, b.text);
    auto done = st->run();
    ASSERT_TRUE(done.ok()) << done.error();
  }
  // Triggers that take no given form leave its row behind, so whatever is left over is removed
  // before the commit.
  db::drop_unused_search_text(c);
  ASSERT_TRUE(c.exec("COMMIT").ok());
}

std::vector<Text> table_blocks(const common::Json& table) {
  std::vector<Text> out;
  for (const auto& b : table["blocks"])
    out.push_back({b["id"].get<std::string>(), b["text"].get<std::string>()});
  return out;
}

// The ids are sorted so that rank doesn't matter in a comparison. Repeats are kept, so a block
// returned twice would not match the wanted list.
std::vector<std::string> hits(const SearchDb& db, const std::string& query, const char* mode) {
  auto r = search::search_evidence(
      db.path(), {.case_id = kCase, .query = query, .mode = std::string(mode), .limit = 0});
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  std::vector<std::string> ids;
  if (r.ok())
    for (const auto& h : r->hits) ids.push_back(h.block_id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Block id, search form and flag of every block, in id order.
std::vector<std::string> index_rows(const SearchDb& db) {
  // The join drops a block that has no row in blocks_search, so a missing entry shows as a shorter
  // list. A folded block reads like "blk_a|first text|1".
  auto c = db.conn();
  auto st = c.prepare(
      "SELECT b.id || '|' || s.search_text || '|' || s.folded FROM blocks b JOIN blocks_search s "
      "ON s.block_rowid = b.rowid ORDER BY b.id");
  EXPECT_TRUE(st.ok());
  std::vector<std::string> out;
  while (st.ok() && *st->step()) out.push_back(st->column_text(0));
  return out;
}

std::int64_t pending(const SearchDb& db) {
  return std::stoll(db.scalar("SELECT COUNT(*) FROM blocks_search WHERE folded = 0"));
}

TEST(SearchIndexOnce, AGivenFormIsIndexedFoldedAndFoundAsAFoldedBlockIs) {
  const auto table = shared_table("search_index_once.json");
  const auto blocks = table_blocks(table);
  // Keeps the loops below from passing on an empty or shortened table.
  ASSERT_GE(blocks.size(), 6u);
  SearchDb given, folded_after;
  write_blocks(given, blocks, true);
  // Counted before any fold or search runs, since either could fold a pending text and hide a form
  // that was not taken.
  EXPECT_EQ(pending(given), 0);
  EXPECT_EQ(given.scalar("SELECT COUNT(*) FROM blocks_search_given"), "0");
  write_blocks(folded_after, blocks, false);
  EXPECT_EQ(pending(folded_after), static_cast<std::int64_t>(blocks.size()));
  {
    auto c = folded_after.conn();
    // The 1000 is how long to wait for the lock in milliseconds, not a number of texts. No batch
    // size is passed, and the comparison below needs the whole backlog folded.
    auto n = db::fold_pending_search_text(c, 1000);
    ASSERT_TRUE(n.ok()) << n.error();
  }

  const auto rows = index_rows(given);
  EXPECT_EQ(rows, index_rows(folded_after));
  // Two databases could agree and both be wrong, so each row is also compared with what fold_text
  // gives, with its flag at 1.
  for (const Text& b : blocks) {
    EXPECT_NE(std::find(rows.begin(), rows.end(), b.id + "|" + common::fold_text(b.text) + "|1"),
              rows.end())
        << b.id;
  }
  // With a rank of 1, FTS5 also compares its index with an external content table, where it has
  // one, and the statement fails on a mismatch.
  given.exec("INSERT INTO blocks_fts(blocks_fts, rank) VALUES ('integrity-check', 1)");

  for (const auto& q : table["queries"]) {
    std::vector<std::string> want;
    for (const auto& h : q["hits"]) want.push_back(h.get<std::string>());
    std::sort(want.begin(), want.end());
    for (const char* mode : {"exact", "hybrid"}) {
      SCOPED_TRACE(q["name"].get<std::string>() + " / " + mode);
      EXPECT_EQ(hits(given, q["query"].get<std::string>(), mode), want);
      EXPECT_EQ(hits(folded_after, q["query"].get<std::string>(), mode), want);
    }
  }
}

TEST(SearchIndexOnce, AFormGivenForOtherTextIsNotTaken) {
  SearchDb db;
  write_blocks(db, {{"blk_a", "ＯＬＤ words"}}, true);
  auto c = db.conn();
  ASSERT_TRUE(c.exec("BEGIN IMMEDIATE").ok());
  // The form belongs to a text other than the one the UPDATE writes, so the trigger must not use
  // it for the new text.
  db::give_search_text(c, "blk_a", "something else");
  ASSERT_TRUE(c.exec("UPDATE blocks SET content_text = 'ＮＥＷ words' WHERE id = 'blk_a'").ok());
  db::drop_unused_search_text(c);
  ASSERT_TRUE(c.exec("COMMIT").ok());
  // Flag 0 and the full-width letters show that the row fell back to the text as written. This is
  // read before the search below, which folds pending texts itself.
  EXPECT_EQ(index_rows(db), std::vector<std::string>{"blk_a|ＮＥＷ words|0"});
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM blocks_search_given"), "0");
  EXPECT_EQ(hits(db, "new words", "exact"), std::vector<std::string>{"blk_a"});
}

TEST(SearchIndexOnce, AnEarlierProjectGetsTheNewTriggersAndKeepsItsIndex) {
  SearchDb db;
  db.exec(earlier_triggers());
  write_blocks(db, {{"blk_a", "ﬁrst ＴＥＸＴ"}, {"blk_b", "second"}}, true);
  EXPECT_EQ(pending(db), 2);  // the earlier triggers take no given form
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM blocks_search_given"), "0");
  {
    auto c = db.conn();
    ASSERT_TRUE(db::fold_pending_search_text(c, 1000).ok());
  }
  // A rebuild would put the folded text back in place of this.
  db.exec(
      "UPDATE blocks_search SET search_text = 'kept as it was' WHERE block_rowid = "
      "(SELECT rowid FROM blocks WHERE id = 'blk_b')");

  std::vector<std::string> stages;
  // The callback writes to a local vector, so it is cleared right after the call, before an ASSERT
  // can leave the test.
  db::set_search_index_progress(
      [&](const db::SearchIndexProgress& p) { stages.emplace_back(p.stage); });
  auto st = db::ensure_schema(db.path(), db.vault.root);
  db::set_search_index_progress(nullptr);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_TRUE(stages.empty());
  // The stored SQL of a trigger names blocks_search_given only in the new form, which tells the
  // two kinds apart.
  for (const char* trigger :
       {"blocks_search_after_insert", "blocks_search_after_update", "blocks_grams_after_insert"}) {
    EXPECT_NE(db.scalar(std::string("SELECT sql FROM sqlite_master WHERE name = '") + trigger + "'")
                  .find("blocks_search_given"),
              std::string::npos)
        << trigger;
  }
  EXPECT_EQ(index_rows(db),
            (std::vector<std::string>{"blk_a|first text|1", "blk_b|kept as it was|1"}));
  write_blocks(db, {{"blk_c", "ＴＨＩＲＤ block"}}, true);
  // The same call left two texts pending under the earlier triggers; zero now shows that the
  // replaced ones take the given form.
  EXPECT_EQ(pending(db), 0);
  EXPECT_EQ(hits(db, "third", "exact"), std::vector<std::string>{"blk_c"});
}

// Blocks written as an older writer writes them: as they are, left to be folded.
void write_pending(const SearchDb& db, std::int64_t n) {
  // Folding changes the full-width letters but not 账目, so that word can find a block both before
  // and after its fold.
  db.add_many_blocks(n,
                     [](std::int64_t i) { return "ＬＥＤＧＥＲ entry 账目 " + std::to_string(i); });
}

TEST(PendingFoldAtOpening, TheCheckFoldsOneBatchAndTheRestFollowsInSteps) {
  // The opening and the search each take one batch, which leaves eight full batches and a last one
  // of 17 for the fold in steps.
  constexpr std::int64_t kBlocks = db::kSearchFoldBatch * 10 + 17;
  SearchDb db;
  write_pending(db, kBlocks);
  ASSERT_EQ(pending(db), kBlocks);

  // The time is only printed, so a slow machine can't fail the test.
  const auto began = std::chrono::steady_clock::now();
  auto st = db::ensure_schema(db.path(), db.vault.root);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(pending(db), kBlocks - db::kSearchFoldBatch);
  std::printf("check at opening with %lld pending texts: %.0f ms\n",
              static_cast<long long>(kBlocks),
              std::chrono::duration<double, std::milli>(took).count());
  // Found as written meanwhile; the search folds one batch itself.
  EXPECT_EQ(hits(db, "账目", "exact").size(), static_cast<std::size_t>(kBlocks));
  // Read after the search, so that the totals reported below can be checked against what the steps
  // really had to do.
  const std::int64_t left = pending(db);
  EXPECT_EQ(left, kBlocks - 2 * db::kSearchFoldBatch);

  std::vector<db::SearchIndexProgress> reports;
  db::set_search_index_progress([&](const db::SearchIndexProgress& p) { reports.push_back(p); });
  std::stop_source stop;
  auto folded = db::fold_pending_in_steps(db.path(), stop.get_token());
  db::set_search_index_progress(nullptr);
  ASSERT_TRUE(folded.ok()) << folded.error();
  // The result counts the texts this call folded, without the two batches folded earlier.
  EXPECT_EQ(*folded, left);
  EXPECT_EQ(pending(db), 0);

  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.back().stage, "done");
  EXPECT_EQ(reports.back().done, left);
  EXPECT_EQ(reports.back().total, left);
  // The last report is left out because it is "done". In the others the count may stand still but
  // not fall.
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].stage, "fold");
    if (i > 0) {
      EXPECT_GE(reports[i].done, reports[i - 1].done);
    }
  }
  // Every block, found now also through its search form only.
  EXPECT_EQ(hits(db, "ledger entry", "exact").size(), static_cast<std::size_t>(kBlocks));
  EXPECT_EQ(hits(db, "ＬＥＤＧＥＲ", "exact").size(), static_cast<std::size_t>(kBlocks));
}

TEST(PendingFoldAtOpening, AStoppedFoldEndsOnFailedAndLeavesTheRestPending) {
  SearchDb db;
  write_pending(db, db::kSearchFoldBatch + 5);
  std::vector<db::SearchIndexProgress> reports;
  db::set_search_index_progress([&](const db::SearchIndexProgress& p) { reports.push_back(p); });
  std::stop_source stopped;
  // The stop is asked for before the fold begins, so not even the first batch may be written and
  // the count must stay at a batch plus 5.
  stopped.request_stop();
  auto folded = db::fold_pending_in_steps(db.path(), stopped.get_token());
  db::set_search_index_progress(nullptr);
  EXPECT_FALSE(folded.ok());
  EXPECT_EQ(pending(db), db::kSearchFoldBatch + 5);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().stage, "failed");

  // Nothing pending: nothing reported.
  reports.clear();
  {
    auto c = db.conn();
    ASSERT_TRUE(db::fold_pending_search_text(c, 1000).ok());
  }
  // Set only after the fold above, so that the list can hold nothing but reports of the call
  // below.
  db::set_search_index_progress([&](const db::SearchIndexProgress& p) { reports.push_back(p); });
  folded = db::fold_pending_in_steps(db.path(), std::stop_source().get_token());
  db::set_search_index_progress(nullptr);
  ASSERT_TRUE(folded.ok()) << folded.error();
  // Having nothing to fold is a success with a count of 0, unlike the stopped fold, which returns
  // an error.
  EXPECT_EQ(*folded, 0);
  EXPECT_TRUE(reports.empty());
}

}  // namespace index_once_test

// After many blocks are written at once, a search folds only one batch of their texts before it
// runs, and still finds every block: those not yet folded are found as their text is written.
#include <gtest/gtest.h>

#include <string>

#include "db/block_grams.h"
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
    auto r = search::search_evidence(db.path(), kCase, c.query, std::string(c.mode), std::nullopt,
                                     std::nullopt, 0);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->total_hits, kBlocks);
    want_pending = std::max<std::int64_t>(want_pending - db::kSearchFoldBatch, 0);
    EXPECT_EQ(pending(db), want_pending);
  }
  EXPECT_EQ(db.scalar("SELECT search_text FROM blocks_search s JOIN blocks b ON b.rowid = "
                      "s.block_rowid WHERE b.id = 'blk_7'"),
            "账目 ledger entry 7");
}

}  // namespace

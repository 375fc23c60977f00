// A file imported through the whole pipeline, with the shipped stand-in writing its blocks: each
// block is indexed at once in the search form the core itself computes, nothing is left to fold,
// and the shared table's queries find what they should.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "../support/shared_table.h"
#include "common/text_fold.h"
#include "db/connection.h"
#include "import_fixture.h"
#include "importing/batch_import.h"
#include "search/evidence_search.h"

namespace {

using import_test::ImportVault;

TEST(SearchIndexImport, BlocksWrittenByTheStandInAreIndexedFoldedAsTheCoreFoldsThem) {
  const auto table = shared_table("search_index_once.json");
  ImportVault v;
  import_test::use_shipped_runtime(v.vault);
  // One paragraph per block of the table that a plain text file keeps as one paragraph.
  std::vector<std::string> kept;
  {
    std::ofstream out(v.files / "notes.txt", std::ios::binary);
    for (const auto& b : table["blocks"]) {
      const std::string text = b["text"].get<std::string>();
      if (text.empty() || text.find('\n') != std::string::npos) continue;
      out << text << "\n\n";
      kept.push_back(b["id"].get<std::string>());
    }
  }
  ASSERT_GE(kept.size(), 5u);

  importing::BatchImportRequest req;
  req.case_id = "case_1";
  importing::BatchImportItemInput item;
  item.pdf_path = (v.files / "notes.txt").string();
  req.items.push_back(item);
  auto started = importing::spawn_batch_import(*v.app, *v.state, req);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(v.app->wait_end(std::chrono::seconds(120)));
  ASSERT_EQ(v.app->of_item(0).back()["stage"], "completed") << v.app->of_item(0).back().dump();

  auto conn = db::open_conn(v.db);
  ASSERT_TRUE(conn.ok()) << conn.error();
  auto st = conn->prepare(
      "SELECT b.content_text, s.search_text, s.folded FROM blocks b JOIN blocks_search s ON "
      "s.block_rowid = b.rowid");
  ASSERT_TRUE(st.ok()) << st.error();
  int rows = 0;
  while (true) {
    auto more = st->step();
    ASSERT_TRUE(more.ok()) << more.error();
    if (!*more) break;
    ++rows;
    EXPECT_EQ(st->column_text(1), common::fold_text(st->column_text(0)));
    EXPECT_EQ(st->column_int64(2), 1);
  }
  EXPECT_GE(rows, 1);
  auto given = conn->prepare("SELECT COUNT(*) FROM blocks_search_given");
  ASSERT_TRUE(given.ok()) << given.error();
  ASSERT_TRUE(given->step_row().ok());
  EXPECT_EQ(given->column_int64(0), 0);

  for (const auto& q : table["queries"]) {
    bool in_file = true;
    for (const auto& h : q["hits"])
      in_file = in_file && std::find(kept.begin(), kept.end(), h.get<std::string>()) != kept.end();
    if (!in_file) continue;
    SCOPED_TRACE(q["name"].get<std::string>());
    auto r = search::search_evidence(
        v.db,
        {.case_id = "case_1", .query = q["query"].get<std::string>(), .mode = "exact", .limit = 0});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->total_hits > 0, !q["hits"].empty());
  }
}

}  // namespace

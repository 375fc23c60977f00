// The evidence search finds text as it is typed: every match of the shared table of the search
// form, on a real database, in each mode; snippets show the stored text; a block without a word
// is no candidate of the vector half.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../support/shared_table.h"
#include "common/json.h"
#include "search/evidence_search.h"
#include "search/vector_scan.h"
#include "search_fixture.h"

namespace {

using search_test::Block;
using search_test::kCase;
using search_test::SearchDb;

// Keeps the order of the hits and any repeats, so a comparison with a whole list checks order and
// count as well as membership.
std::vector<std::string> ids_of(const search::SearchResponse& r) {
  std::vector<std::string> out;
  for (const auto& h : r.hits) out.push_back(h.block_id);
  return out;
}

bool has(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST(SearchFold, EveryMatchOfTheSharedTable) {
  const auto table = shared_table("text_fold.json");
  const auto& matches = table["matches"];
  // Without this floor, an empty table would run no searches and the test would pass.
  ASSERT_GE(matches.size(), 20u);
  SearchDb db;
  std::vector<std::string> ids;
  // Row i of the table becomes block "f" + i, so matches[3] is stored as "f3". Block holds only a
  // const char* for its id, so the strings live here, and the searches below look them up by the
  // same index.
  for (std::size_t i = 0; i < matches.size(); ++i) ids.push_back("f" + std::to_string(i));
  // Every row is stored before the first search, so each query runs against the texts of all the
  // others too.
  for (std::size_t i = 0; i < matches.size(); ++i) {
    db.add_block(Block{ids[i].c_str(), kCase, "doc_a", "pg_a1", static_cast<int>(i), std::nullopt,
                       matches[i]["stored"].get<std::string>()});
  }
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const auto& c = matches[i];
    for (const char* mode : {"exact", "hybrid"}) {
      SCOPED_TRACE(c["name"].get<std::string>() + " / " + mode);
      // A limit of 0 does not ask for an empty answer: rows marked as found must still come back.
      auto r = search::search_evidence(db.path(), {.case_id = kCase,
                                                   .query = c["query"].get<std::string>(),
                                                   .mode = std::string(mode),
                                                   .limit = 0});
      ASSERT_TRUE(r.ok()) << r.error();
      // Only the row's own id is looked up, because a query may also match other rows. A row with
      // found set to false must be absent, in hybrid mode as well.
      EXPECT_EQ(has(ids_of(*r), ids[i]), c["found"].get<bool>());
      // The same within one document (short words are checked without the gram index there).
      auto in_doc = search::search_evidence(db.path(), {.case_id = kCase,
                                                        .query = c["query"].get<std::string>(),
                                                        .mode = std::string(mode),
                                                        .doc_id = std::string("doc_a"),
                                                        .limit = 0});
      ASSERT_TRUE(in_doc.ok()) << in_doc.error();
      EXPECT_EQ(has(ids_of(*in_doc), ids[i]), c["found"].get<bool>());
    }
  }
}

TEST(SearchFold, SnippetsShowTheStoredText) {
  SearchDb db;
  std::string long_text;
  // Sixty repeats of three characters put 180 characters before the match, enough for the snippet
  // to have to cut the front.
  for (int i = 0; i < 60; ++i) long_text += "前言 ";
  long_text += "ＵＮＩＣＯＤＥ\xE3\x80\x80ｔｅｘｔ and more";
  for (int i = 0; i < 60; ++i) long_text += " 结尾";
  // The stored u is followed by the combining diaeresis U+0308, while the query types a single ü.
  // The snippet must give back the two-part form.
  db.add_block(Block{"s1", kCase, "doc_a", "pg_a1", 0, std::nullopt, "Zeit fu\xCC\x88r Kinder"});
  db.add_block(Block{"s2", kCase, "doc_a", "pg_a1", 1, std::nullopt, long_text});
  auto r = search::search_evidence(
      db.path(), {.case_id = kCase, .query = "für", .mode = std::string("exact"), .limit = 0});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(ids_of(*r), std::vector<std::string>{"s1"});
  EXPECT_EQ(r->hits[0].snippet, "Zeit fu\xCC\x88r Kinder");
  r = search::search_evidence(
      db.path(),
      {.case_id = kCase, .query = "unicode text", .mode = std::string("exact"), .limit = 0});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(ids_of(*r), std::vector<std::string>{"s2"});
  const std::string& snippet = r->hits[0].snippet;
  // The window starts a third of the budget before the match, in the stored characters.
  std::string want = "…";
  // Twenty repeats are 60 of the 180 leading characters; the other 120 are replaced by the
  // ellipsis.
  for (int i = 0; i < 20; ++i) want += "前言 ";
  want += "ＵＮＩＣＯＤＥ ｔｅｘｔ";
  // Only the start is compared, so the length of the tail is left open. The cut is in bytes, and a
  // shorter snippet fails the comparison rather than throwing.
  EXPECT_EQ(snippet.substr(0, want.size()), want);
}

TEST(SearchFold, ABlockWithoutAWordIsNoVectorCandidate) {
  SearchDb db;
  db.add_block(Block{"n1", kCase, "doc_a", "pg_a1", 0, std::nullopt, "46"});
  // The bytes are U+2014, a dash: punctuation alone, as "46" above is digits alone.
  db.add_block(Block{"n2", kCase, "doc_a", "pg_a1", 1, std::nullopt, "\xE2\x80\x94"});
  db.add_block(Block{"n3", kCase, "doc_a", "pg_a1", 2, std::nullopt, "page 46 of the report"});
  // Must follow the inserts, since it reads the blocks table. All three blocks get a vector, so n1
  // and n2 are not left out for want of one.
  db.embed_all();
  auto c = db.conn();
  std::vector<std::string> scanned;
  for (const auto& h :
       search::run_semantic_vector_scan(c, kCase, "46", std::nullopt, std::nullopt, 100))
    scanned.push_back(h.block_id);
  // n1 is missing although its text equals the query.
  EXPECT_EQ(scanned, std::vector<std::string>{"n3"});
  for (const char* mode : {"semantic", "hybrid"}) {
    SCOPED_TRACE(mode);
    auto r = search::search_evidence(
        db.path(), {.case_id = kCase, .query = "46 report", .mode = std::string(mode), .limit = 0});
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<std::string> semantic;
    // A hybrid answer may also hold hits found by words alone; those carry no semantic score and
    // are passed over.
    for (const auto& h : r->hits)
      if (h.semantic_score) semantic.push_back(h.block_id);
    EXPECT_EQ(semantic, std::vector<std::string>{"n3"});
  }
}

}  // namespace

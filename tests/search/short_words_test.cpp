// Query words of one or two characters: the character-gram index gives the candidates and LIKE
// checks them, and every answer must be the one the plain LIKE scan gives, hits and order alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "search/evidence_search.h"
#include "search_fixture.h"

namespace {

using search_test::Block;
using search_test::kCase;
using search_test::SearchDb;

// Drops the character-gram index, its view and triggers: the search then scans with LIKE.
constexpr const char* kDropGramIndex = R"SQL(
  DROP TRIGGER blocks_grams_after_insert; DROP TRIGGER blocks_grams_before_delete;
  DROP TRIGGER blocks_grams_before_update; DROP TRIGGER blocks_grams_after_update;
  DROP TABLE blocks_grams; DROP VIEW blocks_grams_text;
)SQL";

// A project whose blocks put short words at the start, the end and across block boundaries, in
// several scripts and cases, with ties in the sort order (one title for two documents, blocks
// without page or document).
struct ShortWordsDb : SearchDb {
  ShortWordsDb() {
    exec(R"SQL(
      INSERT INTO documents (id, case_id, doc_title) VALUES
        ('doc_t1', 'case_s1', 'T'), ('doc_t2', 'case_s1', 'T');
    )SQL");
    const Block blocks[] = {
        {"k01", kCase, "doc_a", "pg_a1", 0, std::string("verbatim_text"),
         "借款合同约定利息为百分之十二。"},
        {"k02", kCase, "doc_a", "pg_a1", 1, std::nullopt, "逾期利"},  // "利息" split over k02, k03
        {"k03", kCase, "doc_a", "pg_a2", 0, std::nullopt, "息按日计算"},
        {"k08", kCase, "doc_t2", "pg_none", 0, std::nullopt, "利息x"},
        {"k04", kCase, "doc_b", "pg_b1", 0, std::string("table"), "The Loan AB test: ab, Ab; aB."},
        {"k05", kCase, "doc_b", "pg_b1", 1, std::nullopt, "50% 与 100_000 及 C:\\path"},
        {"k06", kCase, "doc_b", "pg_b1", 2, std::nullopt, "利息"},  // the whole block
        {"k10", kCase, "doc_t1", "pg_none", 0, std::nullopt, "利息再议"},
        {"k07", kCase, "doc_t1", "pg_none", 0, std::nullopt, "x"},
        {"k09", kCase, "doc_none", "pg_none", 0, std::nullopt, "Ä é ß Ｋ 😀 α"},
        {"k14", kCase, "doc_none", "pg_none", 0, std::nullopt, "ä K"},
        {"k11", kCase, "doc_b", "pg_b1", 3, std::nullopt,
         "\xEF\xBF\xBD replaced, \xEF\xBF\xBF not a character"},
        {"k12", kCase, "doc_a", "pg_a2", 1, std::nullopt, "tab\there\nline 。，「引号」"},
        {"k13", kCase, "doc_a", "pg_a2", 2, std::nullopt, ""},
        {"kx1", "case_other", "doc_x", "pg_x1", 0, std::nullopt, "利息 ab 利"},
    };
    for (const auto& b : blocks) add_block(b);
  }
};

// The same project twice: with the index, and without it (the plain scan).
struct IndexedAndScanned {
  ShortWordsDb indexed;
  ShortWordsDb scanned;
  IndexedAndScanned() { scanned.exec(kDropGramIndex); }
  void exec_both(const std::string& sql) const {
    indexed.exec(sql);
    scanned.exec(sql);
  }
};

struct Ask {
  std::string query;
  const char* mode;
  std::optional<std::int64_t> limit;
  std::optional<std::string> doc_id;
  std::optional<std::string> section;
};

std::string answer(const SearchDb& db, const Ask& a) {
  auto r = search::search_evidence(db.path(), {.case_id = kCase,
                                               .query = a.query,
                                               .mode = std::string(a.mode),
                                               .doc_id = a.doc_id,
                                               .section_key = a.section,
                                               .limit = a.limit});
  if (!r) return "error: " + r.error();
  return search::to_json(*r).dump();
}

std::vector<Ask> asks() {
  const std::string words[] = {"利息",
                               "利",
                               "息",
                               "利 息",
                               "息 利",
                               "再议",
                               "议",
                               "x",
                               "ab",
                               "AB",
                               "aB",
                               "a",
                               "A",
                               "Ab ab",
                               "lo",
                               "LO",
                               "%",
                               "_",
                               "0_",
                               "\\",
                               ":\\",
                               "50",
                               "0",
                               "。",
                               "，",
                               "「",
                               "t",
                               "Ä",
                               "ä",
                               "é",
                               "ß",
                               "Ｋ",
                               "K",
                               "k",
                               "😀",
                               "😀 α",
                               "α",
                               "利息 ab",
                               "\xEF\xBF\xBD",  // U+FFFD
                               "\xEF\xBF\xBE",  // U+FFFE, which LIKE reads as U+FFFD
                               "\xEF\xBF\xBF",  // U+FFFF, likewise
                               std::string("p\0", 2),
                               "利息 借款合同",
                               "zz"};
  std::vector<Ask> out;
  for (const auto& w : words) {
    out.push_back({w, "exact", std::nullopt, std::nullopt, std::nullopt});
    out.push_back({w, "exact", 2, std::nullopt, std::nullopt});
    out.push_back({w, "hybrid", 1, std::nullopt, std::nullopt});
    out.push_back({w, "exact", std::nullopt, std::nullopt, std::string("table")});
    out.push_back({w, "exact", std::nullopt, std::string("doc_b"), std::nullopt});
  }
  return out;
}

void expect_same_answers(const IndexedAndScanned& dbs, const char* when) {
  for (const auto& a : asks()) {
    const std::string want = answer(dbs.scanned, a);
    EXPECT_EQ(answer(dbs.indexed, a), want)
        << when << ": query \"" << a.query << "\" mode " << a.mode << " limit "
        << (a.limit ? std::to_string(*a.limit) : "none");
    // A NUL is refused before any search (the same refusal on both); every other word searches.
    if (a.query.find('\0') != std::string::npos) {
      EXPECT_EQ(want, "error: 检索词中含有空字符（NUL），请删除后重新检索。");
    } else {
      EXPECT_EQ(want.rfind("error", 0), std::string::npos) << want;
    }
  }
}

std::vector<std::string> hit_ids(const SearchDb& db, const std::string& query) {
  auto r = search::search_evidence(
      db.path(), {.case_id = kCase, .query = query, .mode = std::string("exact")});
  EXPECT_TRUE(r.ok()) << r.error();
  std::vector<std::string> out;
  if (r) {
    for (const auto& h : r->hits) out.push_back(h.block_id);
  }
  return out;
}

TEST(ShortWords, IndexedSearchAnswersAsThePlainScan) {
  IndexedAndScanned dbs;
  expect_same_answers(dbs, "as imported");

  // Edits, deletions (also by deleting a project) and new blocks reach the index.
  dbs.exec_both("UPDATE blocks SET content_text = '无关' WHERE id = 'k06'");
  dbs.exec_both("UPDATE blocks SET content_text = 'AB only' WHERE id = 'k04'");
  dbs.exec_both("UPDATE blocks SET block_index = 9 WHERE id = 'k01'");
  dbs.exec_both("DELETE FROM blocks WHERE id = 'k02'");
  dbs.exec_both("DELETE FROM cases WHERE id = 'case_other'");
  dbs.indexed.add_block({"k15", kCase, "doc_a", "pg_a1", 5, std::nullopt, "利息利息"});
  dbs.scanned.add_block({"k15", kCase, "doc_a", "pg_a1", 5, std::nullopt, "利息利息"});
  expect_same_answers(dbs, "after edits");
}

// What the answers are, not only that both ways agree: LIKE's rules over the search form of the
// text (width and case folded in every script).
TEST(ShortWords, MatchesAreSubstringsOfTheSearchForm) {
  ShortWordsDb db;
  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // Title, then page number (none first), then block index; ties keep insertion order.
      {"利息", {"k01", "k06", "k08", "k10"}},  // not the split k02|k03
      {"利", {"k01", "k02", "k06", "k08", "k10"}},
      {"ab", {"k12", "k04"}},  // "tab" too
      {"AB", {"k12", "k04"}},
      {"k", {"k09", "k14"}},  // K folds, and so does the full-width Ｋ
      {"Ä", {"k09", "k14"}},  // case folds in every script
      {"ä", {"k09", "k14"}},
      {"x", {"k08", "k07"}},  // one title for both documents: insertion order
      {"利息 x", {"k08"}},
      {"%", {"k05"}},
      {"0_", {"k05"}},
      {"\\", {"k05"}},
      {"。", {"k01", "k12"}},
      {"😀", {"k09"}},
      {"\xEF\xBF\xBE", {"k11"}},  // U+FFFE finds U+FFFD and U+FFFF, as LIKE reads them
      {"zz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(hit_ids(db, c.query), c.want) << c.query;
}

// The index is what gives the candidates: a block written while its triggers were missing is
// not among them.
TEST(ShortWords, CandidatesComeFromTheGramIndex) {
  ShortWordsDb db;
  db.exec("DROP TRIGGER blocks_grams_after_insert");
  db.add_block({"k99", kCase, "doc_a", "pg_a1", 7, std::nullopt, "利息"});
  const auto ids = hit_ids(db, "利息");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "k99"), 0);
  // Within one document the scan is used, and finds it.
  auto r = search::search_evidence(db.path(), {.case_id = kCase,
                                               .query = "利息",
                                               .mode = std::string("exact"),
                                               .doc_id = std::string("doc_a")});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_FALSE(r->hits.empty());
  EXPECT_EQ(r->hits.back().block_id, "k99");
}

}  // namespace

// Evidence search on a real project database: tokens, the three lexical shapes, the vector
// and fused modes, snippets, errors, and the same answers from the sidecar's core.search.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "common/json.h"
#include "db/like.h"
#include "proc_util/process.h"
#include "search/evidence_search.h"
#include "search/query_text.h"
#include "search/vector_scan.h"
#include "search_fixture.h"

namespace {

using search_test::Block;
using search_test::kCase;
using search_test::SearchDb;
using search_test::unit_blob;

// 503 characters with the match at 100, far enough from both ends that a snippet around it is cut
// on each side.
std::string long_text() {
  std::string t;
  for (int i = 0; i < 100; ++i) t += "x";
  t += "目标词";
  for (int i = 0; i < 400; ++i) t += "y";
  return t;
}

// Five blocks in the tested case and one, bx, in another case that repeats their words, so a
// search that forgets the case filter shows it. b2 holds a percent sign and b3 an underscore, the
// two LIKE wildcards.
struct ProjectDb : SearchDb {
  ProjectDb() {
    add_block({"b1", kCase, "doc_a", "pg_a1", 0, std::string("verbatim_text"),
               "借款合同约定年利率为百分之十二，借款人应按期还款。"});
    add_block({"b2", kCase, "doc_a", "pg_a2", 0, std::string("verbatim_text"),
               "The loan agreement sets the interest at 12% per year."});
    add_block({"b3", kCase, "doc_a", "pg_a2", 1, std::string("table"), "利息计算表 100_000 元"});
    add_block({"b4", kCase, "doc_b", "pg_b1", 0, std::string("verbatim_text"),
               "判决书：被告应支付原告借款本金及利息。保证人承担连带责任。"});
    add_block({"b5", kCase, "doc_b", "pg_b1", 1, std::string("key_points"), long_text()});
    add_block({"bx", "case_other", "doc_x", "pg_x1", 0, std::nullopt, "借款合同 loan agreement"});
    // Two of the four box columns are set and the others stay NULL, which HitFields uses to see
    // how a partial box is read.
    exec("UPDATE blocks SET bbox_x1 = 0.1, bbox_x2 = 0.5 WHERE id = 'b1'");
  }
  // Searches the tested case. A failed search is recorded as a test failure and gives an empty
  // response, so callers can read the result without checking it again.
  search::SearchResponse run(const std::string& query, std::optional<std::string> mode,
                             std::optional<std::int64_t> limit = std::nullopt,
                             std::optional<std::string> doc = std::nullopt,
                             std::optional<std::string> section = std::nullopt) const {
    auto r = search::search_evidence(path(), {.case_id = kCase,
                                              .query = query,
                                              .mode = mode,
                                              .doc_id = doc,
                                              .section_key = section,
                                              .limit = limit});
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : search::SearchResponse{};
  }
};

std::vector<std::string> ids(const search::SearchResponse& r) {
  std::vector<std::string> out;
  for (const auto& h : r.hits) out.push_back(h.block_id);
  return out;
}

TEST(QueryText, Tokens) {
  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  // White space separates tokens, the ideographic space U+3000 included. Either kind of quote
  // makes a group, and the other kind is plain text inside it. A group that is never closed runs
  // to the end, an empty or blank one is dropped, and a quote in the middle of a word ends that
  // word: a"b"c gives three tokens.
  const Case cases[] = {
      {"  借款  利息 ", {"借款", "利息"}},
      {"\"loan agreement\" rate", {"loan agreement", "rate"}},
      {"word 'a \"quoted\" b'", {"word", "a \"quoted\" b"}},
      {"\"open group", {"open group"}},
      {"\xE3\x80\x80合同\xE3\x80\x80", {"合同"}},
      {"\" \"  ''", {}},
      {"a\"b\"c", {"a", "b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(search::tokenize_query(c.query), c.want) << c.query;
  // Each token becomes a quoted FTS5 phrase, so its content is not read as query syntax. A quote
  // inside is doubled, as FTS5 strings require, and AND makes every token necessary.
  EXPECT_EQ(search::fts_phrase_query({"loan agreement", "a \"quoted\" b"}),
            "\"loan agreement\" AND \"a \"\"quoted\"\" b\"");
}

// The backslash needs escaping too, or it would be taken as the escape of the character after it.
// SQLite has no default escape character, so a LIKE pattern built from this needs an ESCAPE
// clause.
TEST(QueryText, EscapeLike) { EXPECT_EQ(db::escape_like("50%_a\\b"), "50\\%\\_a\\\\b"); }

TEST(QueryText, Snippets) {
  EXPECT_EQ(search::make_snippet("a\n\n  b", {"x"}), "a b");
  // The match is at 100 and the window starts 60 characters before it, at 40, and runs for 180.
  // Both ends are cut, so both get an ellipsis. The token's case does not matter.
  std::string t = std::string(100, 'x') + "match" + std::string(395, 'y');
  EXPECT_EQ(search::make_snippet(t, {"MATCH"}), "…" + t.substr(40, 180) + "…");
  // The match at 30 has fewer than 60 characters before it, so the window starts at 0 and has no
  // leading ellipsis.
  t = std::string(30, 'x') + "match" + std::string(465, 'y');
  EXPECT_EQ(search::make_snippet(t, {"match"}), t.substr(0, 180) + "…");
  // Without a match the snippet is the head of the text.
  EXPECT_EQ(search::make_snippet(t, {"absent"}), t.substr(0, 180) + "…");
  // Characters, not bytes: 200 CJK characters give 180 of them and an ellipsis.
  std::string cjk;
  for (int i = 0; i < 200; ++i) cjk += "字";
  // Each of these characters takes three bytes in UTF-8, hence the factor 3. Counting bytes could
  // also cut a character in two.
  EXPECT_EQ(search::make_snippet(cjk, {}), cjk.substr(0, 180 * 3) + "…");
}

TEST(QueryText, SnippetsMarkWhatMatched) {
  // A short text is the snippet: the stretches are those of the collapsed text.
  auto s = search::make_marked_snippet("Apache  License\nVersion 2.0, January 2004",
                                       search::fold_tokens({"ＶＥＲＳＩＯＮ", "2.0，", "january"}));
  EXPECT_EQ(s.text, "Apache License Version 2.0, January 2004");
  // Three tokens match next to each other with just a space between, and they are joined into one
  // stretch. "Apache License " is 15 characters and "Version 2.0, January" is 20, which gives 15
  // to 35 with the end excluded. Folding turns the full-width letters and comma into the stored
  // forms.
  ASSERT_EQ(s.ranges.size(), 1u);
  EXPECT_EQ(s.ranges[0], (common::TextRange{15, 35}));
  // A long one counts in the snippet's own characters, the leading "…" included; a match the
  // window cuts is marked as far as it shows.
  const std::string t = std::string(100, 'x') + "match" + std::string(200, 'y') + "tail";
  s = search::make_marked_snippet(t, {"match", "yytail"});
  EXPECT_EQ(s.text, "…" + t.substr(40, 180) + "…");
  ASSERT_EQ(s.ranges.size(), 1u);
  // The match at 100 lies 60 into the window that starts at 40, and the ellipsis adds one: 61 to
  // 66. "yytail" begins at 303, beyond the window's end at 220, and leaves no mark.
  EXPECT_EQ(s.ranges[0], (common::TextRange{61, 66}));
  s = search::make_marked_snippet(std::string(100, 'x') + std::string(200, 'm') + "zz",
                                 {std::string(200, 'm')});
  // The match spans 100 to 300 while the window ends at 220, so 120 of its characters show: from
  // 61 to 181, just before the closing ellipsis.
  EXPECT_EQ(s.ranges, (std::vector<common::TextRange>{{61, 181}}));
}

TEST(EvidenceSearch, AHitCarriesWhatItsQueryMatchedInTheStoredText) {
  SearchDb db;
  db.add_block({"lic", kCase, "doc_l", "pg_l1", 0, std::string("verbatim_text"),
                "Apache License\nVersion 2.0, January 2004"});
  // No vectors are stored, so hybrid answers with the lexical result and both modes must agree.
  for (const char* mode : {"exact", "hybrid"}) {
    SCOPED_TRACE(mode);
    auto r = search::search_evidence(db.path(), {.case_id = kCase,
                                                 .query = "ＶＥＲＳＩＯＮ\xE3\x80\x80"
                                                          "2.0， january",
                                                 .mode = std::string(mode)});
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->hits.size(), 1u);
    const auto& h = r->hits[0];
    // The stored text has a newline where the snippet has a space. Each is one character, so the
    // two sets of ranges coincide here; longer runs of white space would shift the snippet's.
    EXPECT_EQ(h.match_ranges, (std::vector<common::TextRange>{{15, 35}}));
    EXPECT_EQ(h.match_texts, (std::vector<std::string>{"Version 2.0, January"}));
    EXPECT_EQ(h.snippet_ranges, (std::vector<common::TextRange>{{15, 35}}));
    // Dumping and parsing turns the ordered JSON into the plain type, so both sides of the
    // comparisons have the same type.
    const auto j = common::Json::parse(search::to_json(h).dump());
    EXPECT_EQ(j["match_ranges"], common::Json::parse(R"([{"start":15,"end":35}])"));
    EXPECT_EQ(j["match_texts"], common::Json::parse("[\"Version 2.0, January\"]"));
  }
}

TEST(EvidenceSearch, LexicalShapes) {
  ProjectDb db;
  struct Case {
    const char* query;
    const char* mode;
    std::vector<std::string> want;
  };
  // The trigram index cannot find a token shorter than three characters, so length decides the
  // shape. When no token is long enough, a substring scan answers, whatever the script: "%" takes
  // it too. "利息 计算表" has two and three characters, so the index finds the long token and LIKE
  // checks the short one.
  const Case cases[] = {
      {"loan agreement", "fts5_trigram", {"b2"}},
      {"\"loan agreement\"", "fts5_trigram", {"b2"}},
      {"借 款", "exact_substring_short_cjk", {"b1", "b4"}},  // title, page, block order
      {"利息 计算表", "fts5_trigram+like", {"b3"}},
      {"%", "exact_substring_short_cjk", {"b2"}},  // a percent sign, not everything
      {"0_", "exact_substring_short_cjk", {"b3"}},
      {"nothing whatsoever", "fts5_trigram", {}},
  };
  for (const auto& c : cases) {
    const auto r = db.run(c.query, "exact");
    EXPECT_EQ(r.effective_mode, c.mode) << c.query;
    EXPECT_EQ(ids(r), c.want) << c.query;
    EXPECT_EQ(r.total_hits, static_cast<std::int64_t>(c.want.size()));
  }
}

// Searches reuse their connections and statements: each search reads the database as it is
// then, with what other connections wrote since the last one, in every mode.
TEST(EvidenceSearch, EachSearchSeesWhatWasWrittenBeforeIt) {
  ProjectDb db;
  db.embed_all();
  const char* modes[] = {"exact", "hybrid", "semantic"};
  // A limit of 10 exceeds the number of blocks in the case, so a block that is missing was not
  // merely cut off.
  auto found = [&](const char* mode, const char* id) {
    const auto got = ids(db.run("借款合同", mode, 10));
    return std::find(got.begin(), got.end(), id) != got.end();
  };
  for (const char* mode : modes) {
    EXPECT_TRUE(found(mode, "b1")) << mode;
    EXPECT_FALSE(found(mode, "b6")) << mode;
  }
  db.add_block({"b6", kCase, "doc_b", "pg_b1", 2, std::nullopt, "借款合同借款合同借款合同"});
  // The new block needs a vector of its own before the semantic mode can find it.
  db.embed_all();
  for (const char* mode : modes) EXPECT_TRUE(found(mode, "b6")) << mode;
  db.exec("DELETE FROM blocks WHERE id = 'b1'");
  // Nothing is embedded again after the deletion: the vector modes must drop b1 even if they had
  // its vector cached from the searches above.
  for (const char* mode : modes) {
    EXPECT_FALSE(found(mode, "b1")) << mode;
    EXPECT_TRUE(found(mode, "b6")) << mode;
  }
}

TEST(EvidenceSearch, HitFields) {
  ProjectDb db;
  const auto fts = db.run("loan agreement", "exact");
  ASSERT_EQ(fts.hits.size(), 1u);
  const auto& h = fts.hits[0];
  EXPECT_EQ(h.doc_title, "A 借款合同");
  EXPECT_EQ(h.doc_type, "contract");
  EXPECT_EQ(h.seq_page_num, 2);
  EXPECT_EQ(h.image_rel_path, "out/a2.png");
  EXPECT_EQ(h.section_key, "verbatim_text");
  ASSERT_TRUE(h.bm25_score.has_value());
  // SQLite's bm25() gives better matches lower values, so a hit's score is negative.
  EXPECT_LT(*h.bm25_score, 0);
  // Rounding to four decimals changes nothing, which shows that the score was already rounded.
  EXPECT_EQ(std::round(*h.bm25_score * 10000) / 10000, *h.bm25_score);
  EXPECT_EQ(h.match_source, "lexical");
  EXPECT_FALSE(h.semantic_score.has_value());

  const auto like = db.run("借 款", "exact");
  // The substring scan has no ranking, so its hits carry no score. They are b1, which has a box,
  // and b4, which has none.
  EXPECT_FALSE(like.hits[0].bm25_score.has_value());
  ASSERT_TRUE(like.hits[0].bbox.has_value());
  EXPECT_EQ(like.hits[0].bbox->x1, 0.1);
  EXPECT_EQ(like.hits[0].bbox->y1, 0.0);  // NULL reads as 0
  EXPECT_EQ(like.hits[0].bbox->x2, 0.5);
  EXPECT_FALSE(like.hits[1].bbox.has_value());

  const auto snip = db.run("目标词", "exact");
  ASSERT_EQ(snip.hits.size(), 1u);
  // 60 characters before the match, 3 of the match and 117 after it make the window of 180.
  EXPECT_EQ(snip.hits[0].snippet,
            "…" + std::string(60, 'x') + "目标词" + std::string(117, 'y') + "…");

  const auto json = search::to_json(fts);
  std::vector<std::string> keys;
  for (auto it = json["hits"][0].begin(); it != json["hits"][0].end(); ++it)
    keys.push_back(it.key());
  // The order of the keys is checked along with their names, so a field inserted in the middle
  // fails here as well.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"block_id", "doc_id", "doc_title", "doc_type", "seq_page_num",
                                      "printed_page_label", "overprint_num", "image_rel_path",
                                      "section_key", "block_type", "bm25_score", "semantic_score",
                                      "match_source", "bbox", "snippet", "match_ranges",
                                      "match_texts", "snippet_ranges"}));
}

TEST(EvidenceSearch, FiltersLimitsAndModes) {
  ProjectDb db;
  // "借款" is in b1 and b4, and "利息" in b3 and b4; each filter leaves one of its pair.
  EXPECT_EQ(ids(db.run("借款", "exact", std::nullopt, "doc_b")), (std::vector<std::string>{"b4"}));
  EXPECT_EQ(ids(db.run("利息", "exact", std::nullopt, std::nullopt, "table")),
            (std::vector<std::string>{"b3"}));
  // An empty document id means no filter, while a single space is compared as an id and matches
  // nothing.
  EXPECT_EQ(ids(db.run("借款", "exact", std::nullopt, "")), (std::vector<std::string>{"b1", "b4"}));
  EXPECT_TRUE(db.run("借款", "exact", std::nullopt, " ").hits.empty());  // not trimmed
  EXPECT_EQ(ids(db.run("借 款", "exact", 1)), (std::vector<std::string>{"b1"}));
  EXPECT_EQ(db.run("借 款", "exact", 0).hits.size(), 2u);  // 0: no limit
  EXPECT_EQ(db.run("借 款", "exact", -3).hits.size(), 2u);
  // Without vectors, hybrid answers the lexical result and mode.
  EXPECT_EQ(db.run("借 款", std::nullopt).effective_mode, "exact_substring_short_cjk");
  // The mode is trimmed and its case ignored. Unlike hybrid, semantic does not fall back to the
  // lexical result when there are no vectors; its mode name says why the list is empty.
  const auto sem = db.run("借款合同", "  SEMANTIC ");
  EXPECT_EQ(sem.effective_mode, "semantic_unindexed");
  EXPECT_TRUE(sem.hits.empty());
}

TEST(EvidenceSearch, EmptyQueriesNeverOpenTheDatabase) {
  for (const char* mode : {"hybrid", "semantic", "exact"}) {
    // /etc/hosts is a regular file, so no database can be opened below it. The search can succeed
    // only if it returns before it tries.
    auto r = search::search_evidence(
        "/etc/hosts/x.db",
        {.case_id = kCase, .query = " \"\" '' \"  \" ", .mode = std::string(mode)});
    ASSERT_TRUE(r.ok()) << r.error();
    // The reported mode is the same whichever was asked for, and the query comes back as typed,
    // spaces and quotes included.
    EXPECT_EQ(r->effective_mode, "fts5_trigram");
    EXPECT_EQ(r->total_hits, 0);
    EXPECT_EQ(r->query, " \"\" '' \"  \" ");
  }
}

TEST(EvidenceSearch, DatabaseErrorsAreTheEnginesText) {
  ProjectDb db;
  // Both words are long enough for the trigram index, so the search has to read the dropped table.
  // SQLite's message is returned with nothing added.
  db.exec("DROP TABLE blocks_fts");
  auto r = search::search_evidence(
      db.path(), {.case_id = kCase, .query = "loan agreement", .mode = std::string("exact")});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no such table: blocks_fts");
}

TEST(EvidenceSearch, SemanticAndHybrid) {
  ProjectDb db;
  db.embed_all();
  const auto sem = db.run("借款合同", "semantic");
  EXPECT_EQ(sem.effective_mode, "semantic_vector");
  ASSERT_FALSE(sem.hits.empty());
  EXPECT_EQ(sem.hits[0].block_id, "b1");
  for (const auto& h : sem.hits) {
    EXPECT_EQ(h.match_source, "semantic");
    EXPECT_FALSE(h.bm25_score.has_value());
    // Weak matches are left out: a semantic hit has to score at least 0.16.
    EXPECT_GE(*h.semantic_score, 0.16);
    EXPECT_NE(h.block_id, "bx");  // another project
  }
  const auto hyb = db.run("借款合同", "hybrid", 10);
  EXPECT_EQ(hyb.effective_mode, "hybrid_rrf");
  ASSERT_FALSE(hyb.hits.empty());
  EXPECT_EQ(hyb.hits[0].block_id, "b1");
  // b1 is found by the words and by its vector, so the fused hit carries both scores.
  EXPECT_EQ(hyb.hits[0].match_source, "both");
  EXPECT_TRUE(hyb.hits[0].bm25_score.has_value());
  EXPECT_TRUE(hyb.hits[0].semantic_score.has_value());
  // Mode exact never looks at vectors.
  EXPECT_EQ(db.run("借款合同", "exact").effective_mode, "fts5_trigram");
}

// Reciprocal-rank fusion: lexical rank k adds 1.25/(60+k), vector rank k adds 1/(60+k).
TEST(EvidenceSearch, FusionRanksBothThenLexicalThenVector) {
  SearchDb db;
  // Two blocks match the word equally, so the titles '1' and '2' decide their lexical order:
  // lex_only is first and both is second.
  db.exec(
      "INSERT INTO documents (id, case_id, doc_title) VALUES ('d1', 'case_s1', '1'), "
      "('d2', 'case_s1', '2'), ('d3', 'case_s1', '3')");
  db.add_block({"lex_only", kCase, "d1", "pg_a1", 0, std::nullopt, "学而"});
  db.add_block({"both", kCase, "d2", "pg_a1", 0, std::nullopt, "学习"});
  db.add_block({"vec_only", kCase, "d3", "pg_a1", 0, std::nullopt, "其他"});
  // One character gives a vector with a single non-zero component, and the loop below finds its
  // index. It has no bound, so the text must not embed to all zeros.
  const auto q = search::embed_text_local_builtin("学");
  std::size_t i = 0;
  while (q[i] == 0) ++i;
  // The query's component is 1 or -1, so multiplying by it makes the products with the query 0.5
  // and 0.9. That puts vec_only first by vector and both second.
  db.add_vector("both", kCase, unit_blob(i, 0.5f * q[i]));
  db.add_vector("vec_only", kCase, unit_blob(i, 0.9f * q[i]));
  // lex_only: 1.25/61 = 0.0205; both: 1.25/62 + 1/62 = 0.0363; vec_only: 1/61 = 0.0164.
  auto found = search::search_evidence(db.path(), {.case_id = kCase, .query = "学"});
  ASSERT_TRUE(found.ok()) << found.error();
  const auto& r = *found;
  EXPECT_EQ(r.effective_mode, "hybrid_rrf");
  // The block found both ways wins although it leads neither list: 2.25/62 is more than 1.25/61.
  EXPECT_EQ(ids(r), (std::vector<std::string>{"both", "lex_only", "vec_only"}));
  EXPECT_EQ(r.hits[0].match_source, "both");
  EXPECT_EQ(r.hits[1].match_source, "lexical");
  EXPECT_EQ(r.hits[2].match_source, "semantic");
  // 0.9f widened to double is not 0.9, so this exact comparison holds because the score is
  // rounded.
  EXPECT_EQ(r.hits[2].semantic_score, 0.9);
}

// A hybrid search scans the compact vectors on a worker thread beside its lexical statement,
// or itself when the worker is busy with another search: searches at once from many threads
// answer exactly what they answer one after another.
TEST(EvidenceSearch, HybridSearchesAtOnceAnswerAsOneAfterAnother) {
  ProjectDb db;
  db.embed_all();
  // Empties the cache so that the answers collected next do not rest on vectors kept from an
  // earlier search.
  search::clear_vector_cache();
  const char* queries[] = {"借款合同", "loan agreement", "利息 保证人", "判决书"};
  std::vector<common::OJson> want;
  for (const char* q : queries) want.push_back(search::to_json(db.run(q, "hybrid", 3)));
  // Makes sure the reference answers come from the fused mode; a lexical fallback would leave the
  // vector scan untested.
  ASSERT_EQ(want[0]["effective_mode"], "hybrid_rrf");
  // One list per thread, created before the threads start. No two threads write to the same list
  // and the outer vector does not grow, so no lock is needed.
  std::vector<std::vector<common::OJson>> got(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < got.size(); ++t) {
    // The index is captured by value because the loop changes it while the threads run. The rest
    // is captured by reference and outlives them, since they are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (const char* q : queries) got[t].push_back(search::to_json(db.run(q, "hybrid", 3)));
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& answers : got) {
    ASSERT_EQ(answers.size(), 20 * std::size(queries));
    // Each thread asks the four queries in the same order, so the answer's index modulo 4 gives
    // its query.
    for (std::size_t i = 0; i < answers.size(); ++i)
      EXPECT_EQ(answers[i], want[i % std::size(queries)]) << queries[i % std::size(queries)];
  }
}

}  // namespace

namespace {

// The sidecar's own search (runtime/core/search.py) answers exactly what the core answers.
// With a limit, a phrase query takes the rank of every match first and the hit columns of the
// best only: the hits are the unlimited search's first ones, ties at the cut ordered by title,
// page and block, also when too many rows tie for the two steps.
TEST(EvidenceSearch, LimitedPhraseSearchIsTheHeadOfTheWholeResult) {
  SearchDb db;
  // 36 rows share three texts, so many tie on rank. The block index falls as the id rises, so ties
  // left in insertion order would come out wrong. Pages and documents vary on different cycles to
  // exercise each level of the tie order.
  db.exec(
      "INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, section_key, content_text) "
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 35) "
      "SELECT 't' || (100 + i), 'case_s1', CASE i % 3 WHEN 0 THEN 'doc_b' ELSE 'doc_a' END, "
      "CASE i % 4 WHEN 0 THEN 'pg_a2' WHEN 1 THEN 'pg_b1' ELSE 'pg_a1' END, 35 - i, "
      "'verbatim_text', CASE i % 3 WHEN 0 THEN '借款合同违约金' WHEN 1 THEN '借款合同 违约金 本金' "
      "ELSE '借款合同违约金借款合同' END FROM n");
  // The same words in another case: this row must not take a place among the best ranks and push
  // out a row of the tested case.
  db.exec(
      "INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) VALUES "
      "('tx', 'case_other', 'doc_x', 'pg_x1', 0, '借款合同违约金')");
  std::optional<std::string> doc;
  // Captures doc by reference, so the loop below changes the filter by assigning to it.
  auto run = [&](const char* query, std::optional<std::int64_t> limit) {
    auto r = search::search_evidence(db.path(), {.case_id = kCase,
                                                 .query = query,
                                                 .mode = std::string("exact"),
                                                 .doc_id = doc,
                                                 .limit = limit});
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? search::to_json(*r)["hits"] : common::OJson::array();
  };
  for (auto filter : {std::optional<std::string>(), std::optional<std::string>("doc_a")}) {
    doc = filter;
    // The third query mixes a four-character phrase with a token too short for the trigram index,
    // so a limited search is also checked on the path that adds LIKE.
    for (const char* query : {"借款合同", "借款合同 违约金", "\"合同违约\" 借款"}) {
      const auto whole = run(query, std::nullopt);
      // Enough rows for the limits to cut inside a tie. The smallest result is 12 rows, for the
      // last query within doc_a.
      ASSERT_GE(whole.size(), 10u) << query;
      // Runs one past the total, so a limit equal to the number of matches and one above it are
      // covered too.
      for (std::int64_t limit = 1; limit <= static_cast<std::int64_t>(whole.size()) + 1; ++limit) {
        auto head = common::OJson::array();
        for (std::size_t i = 0; i < std::min<std::size_t>(limit, whole.size()); ++i)
          head.push_back(whole[i]);
        EXPECT_EQ(run(query, limit), head) << query << " limit " << limit;
      }
    }
  }
  // The loop ended with the doc_a filter set; without this the searches below would keep it.
  doc.reset();
  // 4,100 rows of one rank: the single statement answers, with the same head.
  db.exec(
      "INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) "
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4099) "
      "SELECT 'u' || (10000 + i), 'case_s1', 'doc_a', 'pg_a1', 9000 - i, '保证人' FROM n");
  // Three characters are enough for the trigram index, so this too is a phrase search. The rows
  // share title and page, so the falling block index alone orders them, the last inserted first.
  const auto whole = run("保证人", std::nullopt);
  ASSERT_EQ(whole.size(), 4100u);
  auto head = common::OJson::array();
  for (std::size_t i = 0; i < 10; ++i) head.push_back(whole[i]);
  EXPECT_EQ(run("保证人", 10), head);
}

TEST(EvidenceSearch, SidecarSearchGivesTheSameAnswers) {
  ProjectDb db;
  db.embed_all();
  // 16 queries in three modes with two limits give 96 requests, and one more per query with a
  // document filter makes 112. Limit 0 asks for everything.
  common::Json requests = common::Json::array();
  const char* queries[] = {"借款合同",
                           "loan agreement",
                           "借 款",
                           "利息 计算表",
                           "%",
                           "目标词",
                           "保证人 连带责任",
                           "interest rate",
                           "\"loan agreement\" 12%",
                           "学",
                           "利",
                           "利息",
                           "息 利",
                           "AT",
                           "a",
                           "0_"};
  const char* modes[] = {"hybrid", "semantic", "exact"};
  for (const char* q : queries) {
    for (const char* m : modes) {
      for (int limit : {0, 2}) {
        requests.push_back({{"query", q},
                            {"mode", m},
                            {"limit", limit},
                            {"doc_id", nullptr},
                            {"section_key", nullptr}});
      }
    }
    requests.push_back({{"query", q},
                        {"mode", "hybrid"},
                        {"limit", 0},
                        {"doc_id", "doc_b"},
                        {"section_key", nullptr}});
  }

  proc_util::Command cmd;
  cmd.program = "python3";
  cmd.cwd = std::string(VT_SOURCE_DIR) + "/runtime";
  // After -c, the database path and the case arrive as sys.argv[1] and [2], and the requests come
  // through stdin.
  cmd.args = {"-c",
              "import json, sys\n"
              "from core.search import search_response\n"
              "db, case = sys.argv[1], sys.argv[2]\n"
              "out = [search_response(db, case, r['query'], mode=r['mode'], limit=r['limit'],\n"
              "                       doc_id=r['doc_id'], section_key=r['section_key'])\n"
              "       for r in json.load(sys.stdin)]\n"
              "print(json.dumps(out, ensure_ascii=False))\n",
              db.path().string(), kCase};
  // The script prints non-ASCII text unescaped, so its output must be UTF-8 whatever the locale.
  cmd.set_env("PYTHONUTF8", "1").set_env("PYTHONIOENCODING", "utf-8");
  cmd.in = cmd.out = cmd.err = proc_util::Stdio::kPipe;
  auto out = proc_util::run(cmd, requests.dump());
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_TRUE(out->status.success()) << out->err;
  const auto theirs = common::Json::parse(out->out);
  // The answers are paired with the requests by position, so the counts have to match before the
  // loop indexes into them.
  ASSERT_EQ(theirs.size(), requests.size());

  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    // A JSON null becomes an absent filter, as None does on the Python side. The section is left
    // unset because it is null in every request.
    auto doc = r["doc_id"].is_null() ? std::nullopt
                                     : std::optional<std::string>(r["doc_id"].get<std::string>());
    auto mine = search::search_evidence(db.path(), {.case_id = kCase,
                                                    .query = r["query"],
                                                    .mode = r["mode"].get<std::string>(),
                                                    .doc_id = doc,
                                                    .limit = r["limit"].get<std::int64_t>()});
    ASSERT_TRUE(mine.ok()) << mine.error();
    // Goes through text into the plain JSON type that holds the sidecar's answers, so the order of
    // keys does not count here. Scores, snippets and ranges must be equal without any tolerance.
    const auto mine_json = common::Json::parse(search::to_json(*mine).dump());
    EXPECT_EQ(mine_json, theirs[i]) << r.dump();
  }
}

}  // namespace

// Reading the bibliographic records of sources, on real SQLite files.
#include <gtest/gtest.h>

#include "db/academic_citations.h"
#include "support/case_fixture.h"

namespace {

using namespace db_test;

// A database with one project and five documents, so that a test can give records to different
// documents of the same project.
struct Env : CaseDb {
  Env() {
    add_case("case_a");
    for (const char* d : {"d1", "d2", "d3", "d4", "d5"}) add_document("case_a", d);
  }
  // The `_sql` arguments are pasted in as SQL expressions and must bring their own quotes. That is
  // what lets a test store NULL as well as an empty string; `doc` and `key` are quoted here.
  void add_record(const std::string& doc, const std::string& key, const std::string& year_sql,
                  const std::string& authors_sql = "'[]'",
                  const std::string& chapters_sql = "'[]'") {
    exec(
        "INSERT INTO academic_citations (doc_id, case_id, cite_key, title, authors_json, year, "
        "chapter_tree_json) VALUES ('" +
        doc + "', 'case_a', '" + key + "', 'T', " + authors_sql + ", " + year_sql + ", " +
        chapters_sql + ")");
  }
};

TEST(AcademicCitations, MissingFileOrTableHasNoRecordsAndCreatesNothing) {
  Vault v;
  fs::path db = v.root / "absent" / "vantrel.db";
  auto one = db::get_doc_academic_citation(db, "d1");
  ASSERT_TRUE(one.ok());
  EXPECT_FALSE(one->has_value());
  auto all = db::list_case_academic_citations(db, "case_a");
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->empty());
  // SQLite can create a missing file when it opens one, so the folder is checked too: a read must
  // leave no trace on disk.
  EXPECT_FALSE(fs::exists(v.root / "absent"));

  fs::create_directories(v.db.parent_path());
  {
    // The block closes this connection before the reads open the file on their own. The file now
    // exists but lacks the table, which must also count as having no records.
    auto c = open(v.db);
    exec(c, "CREATE TABLE other (x)");
  }
  one = db::get_doc_academic_citation(v.db, "d1");
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_FALSE(one->has_value());
  all = db::list_case_academic_citations(v.db, "case_a");
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_TRUE(all->empty());
}

TEST(AcademicCitations, NullColumnsTakeTheirDefaultsAndJsonKeepsItsOrder) {
  // A table without the NOT NULL constraints, as another writer may have left it.
  Vault v;
  fs::create_directories(v.db.parent_path());
  auto c = open(v.db);
  exec(c,
       "CREATE TABLE academic_citations (doc_id TEXT PRIMARY KEY, case_id TEXT, cite_key TEXT, "
       "entry_type TEXT, title TEXT, authors_json TEXT, year TEXT, container_title TEXT, volume "
       "TEXT, "
       "issue TEXT, pages_range TEXT, publisher TEXT, place TEXT, doi TEXT, arxiv_id TEXT, "
       "isbn_issn TEXT, lang TEXT, chapter_tree_json TEXT, metadata_confidence REAL, updated_at "
       "DATETIME)");
  exec(
      c,
      "INSERT INTO academic_citations (doc_id, case_id, cite_key, entry_type, title, authors_json, "
      "year, container_title, volume, issue, pages_range, publisher, place, doi, arxiv_id, "
      "isbn_issn, "
      "lang, chapter_tree_json, metadata_confidence, updated_at) VALUES ('d1', 'case_a', 'k1', "
      "NULL, "
      "'题名', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "NULL)");
  auto r = db::get_doc_academic_citation(v.db, "d1");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  const auto& rec = **r;
  // The NULL type, language and confidence get a default value of their own; the other NULL texts
  // become empty strings and the lists become empty.
  EXPECT_EQ(rec.entry_type, "article");
  EXPECT_EQ(rec.lang, "zh");
  EXPECT_DOUBLE_EQ(rec.metadata_confidence, 0.9);
  EXPECT_TRUE(rec.authors.empty());
  EXPECT_TRUE(rec.chapter_tree.empty());
  EXPECT_EQ(rec.updated_at, "");
  // Comparing the dumped text and not the parsed value also fixes the order of the keys.
  EXPECT_EQ(
      db::to_json(rec).dump(),
      R"({"doc_id":"d1","case_id":"case_a","cite_key":"k1","entry_type":"article","title":"题名",)"
      R"("authors":[],"year":"","container_title":"","volume":"","issue":"","pages_range":"",)"
      R"("publisher":"","place":"","doi":"","arxiv_id":"","isbn_issn":"","lang":"zh",)"
      R"("chapter_tree":[],"metadata_confidence":0.9,"updated_at":""})");
}

TEST(AcademicCitations, AuthorAndChapterListsAreAllOrNothing) {
  struct Case {
    std::string what;
    std::string json;
    std::size_t want;
  };
  // A list that is not accepted comes back empty, with no error. Unknown keys such as "extra" are
  // ignored and a missing "given" is fine, but a "given" that is null rejects the list, as do a
  // repeated key and a number in place of text.
  std::vector<Case> authors = {
      {"family only", R"([{"family":"Li"}])", 1},
      {"literal", R"([{"literal":"王某","family":"王"},{"given":"A","family":"B","extra":1}])", 2},
      {"plain strings", R"(["Li"])", 0},
      {"an object, not a list", R"({"family":"Li"})", 0},
      {"not JSON", "Li, A.", 0},
      {"given null", R"([{"family":"Li","given":null}])", 0},
      {"repeated key", R"([{"family":"Li","family":"Wu"}])", 0},
      {"number literal", R"([{"literal":3}])", 0},
  };
  for (const auto& c : authors) {
    auto got = db::parse_academic_authors(c.json);
    EXPECT_EQ(got.size(), c.want) << c.what;
  }
  auto one = db::parse_academic_authors(R"([{"family":"Li"}])");
  // What the input left out is written in two ways: a missing given name as an empty string, a
  // missing literal as null.
  EXPECT_EQ(db::to_json(one[0]).dump(), R"({"family":"Li","given":"","literal":null})");

  // Types are strict but the range of a level is not checked: 2.0 is refused as a page although it
  // is whole, while level -1 is accepted. An entry with no keys at all still counts as one.
  std::vector<Case> chapters = {
      {"full",
       R"([{"level":2,"number":"1.1","title":"t","label":"1.1 t","seq_page":5,"printed_page":"iv"}])",
       1},
      {"missing keys", R"([{}])", 1},
      {"fractional level", R"([{"level":1.5}])", 0},
      {"whole-number float", R"([{"seq_page":2.0}])", 0},
      {"text level", R"([{"level":"1"}])", 0},
      {"negative level", R"([{"level":-1}])", 1},
  };
  for (const auto& c : chapters) {
    EXPECT_EQ(db::parse_academic_chapter_tree(c.json).size(), c.want) << c.what;
  }
  auto tree = db::parse_academic_chapter_tree(R"([{"title":"t","seq_page":3}])");
  // Missing numbers are written as 0 and missing texts as empty strings.
  EXPECT_EQ(db::to_json(tree[0]).dump(),
            R"({"level":0,"number":"","title":"t","label":"","seq_page":3,"printed_page":""})");
}

// Years run from newest to oldest and keys go up within a year: d4 (2021), then d5 before d1 (both
// 2019, "a" before "b"), then the records without a year, d3 and d2.
TEST(AcademicCitations, ProjectListIsOrderedByYearThenKey) {
  Env env;
  env.add_record("d1", "b", "'2019'");
  env.add_record("d2", "z", "NULL");
  env.add_record("d3", "a", "''");
  env.add_record("d4", "c", "'2021'");
  env.add_record("d5", "a", "'2019'", R"('[{"family":"Li"}]')");
  // A project that exists but has no records must answer an empty list, not the records of its
  // neighbour.
  env.exec("INSERT INTO cases (id, name) VALUES ('case_b', 'b')");
  auto r = db::list_case_academic_citations(env.path(), "case_a");
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> docs;
  for (const auto& rec : *r) docs.push_back(rec.doc_id);
  EXPECT_EQ(docs, (std::vector<std::string>{"d4", "d5", "d1", "d3", "d2"}));
  // Position 1 is d5, the one record stored with an author.
  EXPECT_EQ((*r)[1].authors.size(), 1u);
  auto none = db::list_case_academic_citations(env.path(), "case_b");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(AcademicCitations, MistypedColumnFailsTheRead) {
  Env env;
  env.add_record("d1", "k", "'2020'");
  // SQLite stores the integer as it is despite the column's declared type, so the mismatch shows
  // only on reading.
  env.exec("UPDATE academic_citations SET updated_at = 12345 WHERE doc_id = 'd1'");
  auto one = db::get_doc_academic_citation(env.path(), "d1");
  ASSERT_FALSE(one.ok());
  // Columns are counted from 0, so index 19 is the twentieth, `updated_at`. The single read puts
  // its own words before the message; the list below passes it on without them.
  EXPECT_TRUE(
      one.error().starts_with("读取文献书目信息失败: Invalid column type Integer at index: 19"))
      << one.error();
  auto all = db::list_case_academic_citations(env.path(), "case_a");
  ASSERT_FALSE(all.ok());
  EXPECT_TRUE(all.error().starts_with("Invalid column type Integer at index: 19")) << all.error();

  // An integer is accepted where a real number is expected: the confidence 1 reads back as 1.0, so
  // only the timestamp made the read fail.
  env.exec(
      "UPDATE academic_citations SET updated_at = 'x', metadata_confidence = 1 WHERE doc_id = "
      "'d1'");
  auto ok = db::get_doc_academic_citation(env.path(), "d1");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_DOUBLE_EQ((*ok)->metadata_confidence, 1.0);
}

}  // namespace

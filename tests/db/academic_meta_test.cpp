// The academic fields of a project.
#include <gtest/gtest.h>

#include "../support/expect_kind.h"
#include "db/academic_meta.h"
#include "support/case_fixture.h"

namespace {

using db_test::CaseDb;
using Opt = std::optional<std::string>;

// The three columns an update can change, used both for the state before it and for the state
// expected after it.
struct Fields {
  std::string discipline, question, style;
};

// The queries name no project, so they rely on the database holding exactly one.
Fields stored(const CaseDb& db) {
  return {db.scalar("SELECT discipline FROM cases"),
          db.scalar("SELECT research_question FROM cases"),
          db.scalar("SELECT citation_style FROM cases")};
}

TEST(AcademicMeta, Table) {
  struct Case {
    Fields before;
    // An empty optional means the field was not given, which is different from a blank text.
    Opt discipline, question, style;
    Fields want;
  };
  // A given question is trimmed, and one of blanks alone clears the stored words. In the fourth
  // row the style stays "apa7" because it was no longer the general default "gbt7714"; in the
  // third it was, so "stem_ai" brings "ieee".
  const Case cases[] = {
      // Only the question: stored words are written back.
      {{"law_policy", "旧", "clsci"}, {}, "  新问题  ", {}, {"law_policy", "新问题", "clsci"}},
      {{"general", "旧", "gbt7714"}, {}, "   ", {}, {"general", "", "gbt7714"}},
      // A new discipline brings its default while the style is still the general default.
      {{"general", "", "gbt7714"}, "stem_ai", {}, {}, {"stem_ai", "", "ieee"}},
      {{"general", "", "apa7"}, "stem_ai", {}, {}, {"stem_ai", "", "apa7"}},
      // A given style wins; a blank one is the discipline's default.
      {{"general", "", "gbt7714"}, "stem_ai", {}, "bibtex", {"stem_ai", "", "bibtex"}},
      {{"general", "", "apa7"}, "law_policy", {}, " ", {"law_policy", "", "clsci"}},
      {{"bio_med", "q", "apa7"}, {}, {}, {}, {"bio_med", "q", "apa7"}},
  };
  // Every case gets a database of its own, so no row starts from what an earlier one stored.
  for (const auto& c : cases) {
    CaseDb db;
    db.add_case("c1");
    db.exec("UPDATE cases SET discipline = '" + c.before.discipline + "', research_question = '" +
            c.before.question + "', citation_style = '" + c.before.style + "'");
    auto r = db::update_case_academic_meta(
        db.path(), "c1",
        {.discipline = c.discipline, .research_question = c.question, .citation_style = c.style});
    ASSERT_TRUE(r.ok()) << r.error();
    Fields got = stored(db);
    EXPECT_EQ(got.discipline, c.want.discipline);
    EXPECT_EQ(got.question, c.want.question);
    EXPECT_EQ(got.style, c.want.style);
    // The returned style must be the one actually stored, including when it came from the
    // discipline and not from the caller.
    EXPECT_EQ(r->citation_style, c.want.style);
  }
}

// Each refused request also carries a valid question. Finding it still empty afterwards shows that
// the vocabulary is checked before anything is written, not field by field.
TEST(AcademicMeta, RejectionsWriteNothing) {
  CaseDb db;
  db.add_case("c1");
  auto bad_disc = db::update_case_academic_meta(
      db.path(), "c1", {.discipline = "physics", .research_question = "q"});
  ASSERT_FALSE(bad_disc.ok());
  EXPECT_KIND(bad_disc, "case_vocab.unknown_discipline", {{"value", "physics"}});
  auto bad_style = db::update_case_academic_meta(
      db.path(), "c1", {.research_question = "q", .citation_style = "mla"});
  ASSERT_FALSE(bad_style.ok());
  EXPECT_KIND(bad_style, "case_vocab.unknown_citation_style", {{"value", "mla"}});
  EXPECT_EQ(stored(db).question, "");

  // The discipline is a known one here, so the missing project is the only reason left to refuse.
  auto missing = db::update_case_academic_meta(db.path(), "c_missing", {.discipline = "general"});
  ASSERT_FALSE(missing.ok());
  EXPECT_KIND(missing, "cases.not_found", {{"id", "c_missing"}});
}

}  // namespace

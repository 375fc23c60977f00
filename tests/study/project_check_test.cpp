// The study commands that read one project (the BibTeX export, the bibliography sync and the
// flashcards) refuse a project that is not there by its kind
// (cases.not_found, field "id") before the sidecar starts, and hand an existing one to it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../sidecar/sidecar_fixture.h"
#include "../support/expect_kind.h"
#include "db/cases.h"
#include "db/schema.h"
#include "study/academic.h"
#include "study/study_aids.h"

namespace {

using Call = std::function<common::Result<common::Json>(const state::AppState&, const std::string&)>;

TEST(StudyProjectCheck, a_missing_project_is_refused_as_cases_not_found_before_the_sidecar_starts) {
  SidecarVault v;
  std::filesystem::create_directories(v.db.parent_path());
  ASSERT_TRUE(db::ensure_schema(v.db, v.vault).ok());
  auto made = db::create_case_with_stage(v.db, {.name = "课题甲", .security_level = "local_only"});
  ASSERT_TRUE(made.ok()) << made.error();
  auto app = v.app();
  struct Case {
    const char* command;
    Call call;
  } cases[] = {
      {"export_project_bibtex",
       [](const state::AppState& a, const std::string& id) {
         return study::export_project_bibtex(a, id, std::nullopt);
       }},
      {"list_academic_flashcards",
       [](const state::AppState& a, const std::string& id) {
         return study::list_academic_flashcards(a, id, std::nullopt);
       }},
      {"create_academic_flashcard_from_quote",
       [](const state::AppState& a, const std::string& id) {
         return study::create_academic_flashcard_from_quote(a, id, "doc_1", 1, "q", std::nullopt,
                                                            std::nullopt, std::nullopt);
       }},
      {"auto_generate_academic_flashcards",
       [](const state::AppState& a, const std::string& id) {
         return study::auto_generate_academic_flashcards(a, id, std::nullopt, std::nullopt);
       }},
      {"export_academic_flashcards",
       [&v](const state::AppState& a, const std::string& id) {
         return study::export_academic_flashcards(a, id, (v.dir.path() / "cards.tsv").string(),
                                                  "tsv", std::nullopt);
       }},
      {"sync_case_academic_bibliography",
       [](const state::AppState& a, const std::string& id) {
         return study::sync_case_academic_bibliography(a, id);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_KIND(c.call(*app, "case_absent"), "cases.not_found", {{"id", "case_absent"}});
    // An existing project reaches the child (the stand-in here knows none of these verbs).
    auto reached = c.call(*app, made->id);
    ASSERT_FALSE(reached.ok());
    EXPECT_NE(reached.error().find("unknown verb academic-"), std::string::npos) << reached.error();
  }
}

}  // namespace

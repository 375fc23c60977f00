// The project vocabularies: defaults, synonyms and the refusals of other words.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "db/case_vocab.h"

namespace {

using Opt = std::optional<std::string>;

// One row of a table. Several tests leave `in` empty and pass the real input separately; a failure
// message then shows "<absent>" whatever was passed.
struct Case {
  Opt in;
  std::string want;  // the word, or the refusal's kind when `fails`
  bool fails = false;
  common::ErrorFields fields = {};  // of the refusal
};

// ASSERT macros need a function that returns void, and they leave only this function, so the
// caller's loop goes on with its next row.
void expect(const common::Result<std::string>& got, const Case& c) {
  if (c.fails) {
    ASSERT_FALSE(got.ok()) << (c.in ? *c.in : "<absent>");
    EXPECT_KIND(got, c.want, c.fields);
  } else {
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), c.want);
  }
}

TEST(CaseVocab, PracticeArea) {
  // Words are trimmed but compared with their case, so "Civil" is refused. The error carries the
  // trimmed word: "  bogus " is reported as "bogus". A row may list just some of the error's
  // fields, as the last one does by leaving out "choices".
  const Case cases[] = {
      {std::nullopt, "general"},
      {"", "general"},
      {" \u3000 ", "general"},  // Unicode white space trims too
      {"  civil  ", "civil"},
      {"non_litigation", "non_litigation"},
      {"Civil",
       "case_vocab.unknown_practice_area",
       true,
       {{"value", "Civil"},
        {"choices", "general, civil, criminal, administrative, non_litigation"}}},
      {"  bogus ", "case_vocab.unknown_practice_area", true, {{"value", "bogus"}}},
  };
  for (const auto& c : cases) expect(db::normalize_practice_area(c.in), c);
}

TEST(CaseVocab, Discipline) {
  const Case cases[] = {
      {"", "general"},
      {" stem_ai ", "stem_ai"},
      {"course_study", "course_study"},
      {"STEM_AI",
       "case_vocab.unknown_discipline",
       true,
       {{"value", "STEM_AI"},
        {"choices", "general, stem_ai, law_policy, humanities, econ_soc, bio_med, course_study"}}},
  };
  // This function takes a plain string, so an absent word has to be passed as an empty one.
  for (const auto& c : cases) expect(db::normalize_discipline(c.in.value_or("")), c);
}

// The answer depends on the practice area as well as on the word. Under "non_litigation" the word
// is not even looked at, so "anything" passes; elsewhere an unknown word is refused.
TEST(CaseVocab, TrialStage) {
  struct StageCase {
    Opt in;
    std::string area;
    Case want;
  };
  // Synonyms fold into one stage: "interlocutory_appeal" becomes "second_instance", and
  // "collateral_review" and "retrial_review" both become "retrial". "non_litigation" is no stage
  // of a civil project, so there it falls back to "first_instance".
  const StageCase cases[] = {
      {std::nullopt, "civil", {std::nullopt, "first_instance"}},
      {"  ", "civil", {std::nullopt, "first_instance"}},
      {"interlocutory_appeal", "civil", {std::nullopt, "second_instance"}},
      {"collateral_review", "civil", {std::nullopt, "retrial"}},
      {"retrial_review", "general", {std::nullopt, "retrial"}},
      {"non_litigation", "civil", {std::nullopt, "first_instance"}},
      {"admin_review", "administrative", {std::nullopt, "admin_review"}},
      {"anything", "non_litigation", {std::nullopt, "non_litigation"}},
      {std::nullopt, "non_litigation", {std::nullopt, "non_litigation"}},
      {" appeal ",
       "civil",
       {std::nullopt, "case_vocab.unknown_trial_stage", true, {{"value", "appeal"}}}},
  };
  for (const auto& c : cases) expect(db::normalize_trial_stage(c.in, c.area), c.want);
}

TEST(CaseVocab, TrialStageSourceNeverFails) {
  // Only the whole word "manual" counts, trimmed and in any case. Everything else, "manually"
  // included, becomes "auto", so there is no error for a caller to handle.
  const std::pair<Opt, std::string> cases[] = {
      {std::nullopt, "auto"}, {"", "auto"},         {"MANUAL", "manual"},
      {" Manual ", "manual"}, {"manually", "auto"}, {"auto", "auto"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(db::normalize_trial_stage_source(in), want);
}

TEST(CaseVocab, ClientSideAndCitationStyle) {
  expect(db::normalize_client_side(std::nullopt), {std::nullopt, "na"});
  expect(db::normalize_client_side(" defender "), {std::nullopt, "defender"});
  expect(db::normalize_client_side("judge"),
         {std::nullopt,
          "case_vocab.unknown_client_side",
          true,
          {{"value", "judge"},
           {"choices", "na, plaintiff, defendant, claimant, respondent, defender, victim_rep"}}});

  // A blank style takes the default of the discipline, while a given one wins over it: "bibtex"
  // stays although "stem_ai" would give "ieee". An unknown style is refused and not replaced by
  // the default.
  const std::tuple<std::string, std::string, Case> styles[] = {
      {"", "law_policy", {std::nullopt, "clsci"}},
      {"", "stem_ai", {std::nullopt, "ieee"}},
      {"", "humanities", {std::nullopt, "gbt7714"}},
      {"", "bio_med", {std::nullopt, "apa7"}},
      {" bibtex ", "stem_ai", {std::nullopt, "bibtex"}},
      {"mla",
       "general",
       {std::nullopt,
        "case_vocab.unknown_citation_style",
        true,
        {{"value", "mla"}, {"choices", "gbt7714, apa7, clsci, ieee, bibtex"}}}},
  };
  for (const auto& [in, disc, want] : styles) {
    expect(db::normalize_citation_style(in, disc), want);
  }
  EXPECT_EQ(db::default_citation_style_for_discipline("econ_soc"), "apa7");
  // With the blank in front the word matches no discipline and gets the general default, not
  // "ieee". Callers have to pass a discipline that is already normalised.
  EXPECT_EQ(db::default_citation_style_for_discipline(" stem_ai"), "gbt7714") << "not trimmed";
}

// The side follows from the role where the role is known; the given side is only the fallback. The
// practice area comes before both.
TEST(CaseVocab, PartyRoleToClientSide) {
  struct RoleCase {
    std::string role;
    Opt side;
    std::string area;
    Case want;
  };
  // "arb_counterclaimant" turns a given "claimant" into "respondent", and "third_party" turns
  // "plaintiff" into "na". Roles are trimmed but compared with their case, so "Plaintiff" is
  // unknown and the given side stands. The fallback is still checked, which is why "judge" is
  // refused in the row with an empty role. In the last row "non_litigation" answers "na" before
  // "judge" is looked at.
  const RoleCase cases[] = {
      {"counterclaim_plaintiff", std::nullopt, "civil", {std::nullopt, "defendant"}},
      {"criminal_defendant", std::nullopt, "criminal", {std::nullopt, "defender"}},
      {"collateral_civil_plaintiff", std::nullopt, "criminal", {std::nullopt, "victim_rep"}},
      {"arb_counterclaimant", "claimant", "civil", {std::nullopt, "respondent"}},
      {" labor_claimant ", std::nullopt, "civil", {std::nullopt, "claimant"}},
      {"third_party", "plaintiff", "civil", {std::nullopt, "na"}},
      {"Plaintiff", "respondent", "civil", {std::nullopt, "respondent"}},
      {"unknown_role", "plaintiff", "civil", {std::nullopt, "plaintiff"}},
      {"unknown_role", std::nullopt, "civil", {std::nullopt, "na"}},
      {"",
       "judge",
       "civil",
       {std::nullopt, "case_vocab.unknown_client_side", true, {{"value", "judge"}}}},
      {"plaintiff", "judge", "non_litigation", {std::nullopt, "na"}},
  };
  for (const auto& c : cases) {
    expect(db::derive_client_side_from_party_role(c.role, c.side, c.area), c.want);
  }
}

TEST(CaseVocab, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  using K = db::VocabError;
  // The lambda picks the one signature that check_error_kinds has to call, and its parameter type
  // tells it which family of kinds to go through.
  check_error_kinds([](K k, const common::ErrorFields& f) { return db::vocab_error(k, f); }, left);
}

}  // namespace

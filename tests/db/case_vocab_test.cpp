// The project vocabularies: defaults, synonyms and the exact rejection texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/case_vocab.h"

namespace {

using Opt = std::optional<std::string>;

struct Case {
  Opt in;
  std::string want;  // the word, or the error text when `fails`
  bool fails = false;
};

void expect(const common::Result<std::string>& got, const Case& c) {
  if (c.fails) {
    ASSERT_FALSE(got.ok()) << (c.in ? *c.in : "<absent>");
    EXPECT_EQ(got.error(), c.want);
  } else {
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), c.want);
  }
}

TEST(CaseVocab, PracticeArea) {
  const Case cases[] = {
      {std::nullopt, "general"},
      {"", "general"},
      {" \u3000 ", "general"},  // Unicode white space trims too
      {"  civil  ", "civil"},
      {"non_litigation", "non_litigation"},
      {"Civil",
       "不支持的课题分类: Civil（可选：general, civil, criminal, administrative, non_litigation）",
       true},
      {"  bogus ",
       "不支持的课题分类: bogus（可选：general, civil, criminal, administrative, non_litigation）",
       true},
  };
  for (const auto& c : cases) expect(db::normalize_practice_area(c.in), c);
}

TEST(CaseVocab, Discipline) {
  const Case cases[] = {
      {"", "general"},
      {" stem_ai ", "stem_ai"},
      {"course_study", "course_study"},
      {"STEM_AI",
       "不支持的学科透镜: STEM_AI（可选：general, stem_ai, law_policy, humanities, econ_soc, "
       "bio_med, course_study）",
       true},
  };
  for (const auto& c : cases) expect(db::normalize_discipline(c.in.value_or("")), c);
}

TEST(CaseVocab, TrialStage) {
  struct StageCase {
    Opt in;
    std::string area;
    Case want;
  };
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
      {" appeal ", "civil", {std::nullopt, "不支持的研究阶段: appeal", true}},
  };
  for (const auto& c : cases) expect(db::normalize_trial_stage(c.in, c.area), c.want);
}

TEST(CaseVocab, TrialStageSourceNeverFails) {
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
          "不支持的研究视角/立场: judge（可选：na, plaintiff, defendant, claimant, respondent, "
          "defender, victim_rep）",
          true});

  const std::tuple<std::string, std::string, Case> styles[] = {
      {"", "law_policy", {std::nullopt, "clsci"}},
      {"", "stem_ai", {std::nullopt, "ieee"}},
      {"", "humanities", {std::nullopt, "gbt7714"}},
      {"", "bio_med", {std::nullopt, "apa7"}},
      {" bibtex ", "stem_ai", {std::nullopt, "bibtex"}},
      {"mla",
       "general",
       {std::nullopt, "不支持的引注规范: mla（可选：gbt7714, apa7, clsci, ieee, bibtex）", true}},
  };
  for (const auto& [in, disc, want] : styles) {
    expect(db::normalize_citation_style(in, disc), want);
  }
  EXPECT_EQ(db::default_citation_style_for_discipline("econ_soc"), "apa7");
  EXPECT_EQ(db::default_citation_style_for_discipline(" stem_ai"), "gbt7714") << "not trimmed";
}

TEST(CaseVocab, PartyRoleToClientSide) {
  struct RoleCase {
    std::string role;
    Opt side;
    std::string area;
    Case want;
  };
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
       {std::nullopt,
        "不支持的研究视角/立场: judge（可选：na, plaintiff, defendant, claimant, respondent, "
        "defender, victim_rep）",
        true}},
      {"plaintiff", "judge", "non_litigation", {std::nullopt, "na"}},
  };
  for (const auto& c : cases) {
    expect(db::derive_client_side_from_party_role(c.role, c.side, c.area), c.want);
  }
}

}  // namespace

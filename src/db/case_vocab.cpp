/*
 * Turns the free text given for a project's attributes into the words that are stored, by
 * comparing trimmed input with the fixed lists below. Most normalisers go through one shared rule
 * in pick(); the trial stage has its own path because it also knows synonyms and depends on the
 * practice area. Derived values build on those results: a party role gives the client side, and a
 * discipline gives the default citation style. The practice area and the discipline therefore have
 * to be normalised before they are passed on.
 */
#include "db/case_vocab.h"

#include <array>
#include <utility>

#include "state/text_util.h"

namespace db {
namespace {

// Comparison is by exact bytes, so these words are case-sensitive. The order here is also the
// order in which a refusal lists the choices.
constexpr std::array<std::string_view, 7> kDisciplines = {
    "general", "stem_ai", "law_policy", "humanities", "econ_soc", "bio_med", "course_study"};
constexpr std::array<std::string_view, 5> kPracticeAreas = {"general", "civil", "criminal",
                                                            "administrative", "non_litigation"};
// "non_litigation" is deliberately absent: normalize_trial_stage decides that stage from the
// practice area alone.
constexpr std::array<std::string_view, 9> kTrialStages = {
    "first_instance",    "second_instance",      "third_instance",
    "retrial",           "death_penalty_review", "preservation_enforcement",
    "labor_arbitration", "arbitration",          "admin_review"};
// Each right-hand word must itself be in kTrialStages, because a mapped value is returned without
// another check.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kTrialStageSynonyms = {{
    {"retrial_review", "retrial"},
    {"collateral_review", "retrial"},
    {"interlocutory_appeal", "second_instance"},
}};
// These are also the right-hand words of kPartyRoleSides; a side added there must be added here as
// well.
constexpr std::array<std::string_view, 7> kClientSides = {
    "na", "plaintiff", "defendant", "claimant", "respondent", "defender", "victim_rep"};
constexpr std::array<std::string_view, 5> kCitationStyles = {"gbt7714", "apa7", "clsci", "ieee",
                                                             "bibtex"};

// Maps a detailed role to its side. The side words map to themselves, and a counterclaiming
// defendant stays on the defendant's side. The declared size must equal the number of rows: a
// spare slot would hold an empty pair, which a blank role would match, giving an empty side
// instead of the fallback.
constexpr std::array<std::pair<std::string_view, std::string_view>, 40> kPartyRoleSides = {{
    {"na", "na"},
    {"third_party", "na"},
    {"orig_third_party", "na"},
    {"outsider_objector", "na"},
    {"plaintiff", "plaintiff"},
    {"appellee_pl", "plaintiff"},
    {"appellant_pl", "plaintiff"},
    {"admin_plaintiff", "plaintiff"},
    {"final_appellee_pl", "plaintiff"},
    {"final_appellant_pl", "plaintiff"},
    {"retrial_applicant_pl", "plaintiff"},
    {"retrial_respondent_pl", "plaintiff"},
    {"enforcement_applicant", "plaintiff"},
    {"defendant", "defendant"},
    {"appellee_def", "defendant"},
    {"appellant_def", "defendant"},
    {"admin_defendant", "defendant"},
    {"final_appellee_def", "defendant"},
    {"final_appellant_def", "defendant"},
    {"retrial_applicant_def", "defendant"},
    {"retrial_respondent_def", "defendant"},
    {"counterclaim_plaintiff", "defendant"},
    {"person_subject_to_enforcement", "defendant"},
    {"claimant", "claimant"},
    {"labor_claimant", "claimant"},
    {"respondent", "respondent"},
    {"labor_respondent", "respondent"},
    {"arb_counterclaimant", "respondent"},
    {"labor_counter_claimant", "respondent"},
    {"defender", "defender"},
    {"criminal_defendant", "defender"},
    {"crim_appellant_defender", "defender"},
    {"crim_appellee_defender", "defender"},
    {"crim_retrial_defender", "defender"},
    {"death_review_or_final_defender", "defender"},
    {"victim_rep", "victim_rep"},
    {"crim_victim_rep", "victim_rep"},
    {"crim_retrial_victim", "victim_rep"},
    {"victim_private_prosecutor", "victim_rep"},
    {"collateral_civil_plaintiff", "victim_rep"},
}};

// Builds the "choices" text of a refusal, with no separator before the first word: "gbt7714, apa7,
// clsci, ieee, bibtex".
template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& words) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += words[i];
  }
  return out;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& words, std::string_view w) {
  for (auto x : words) {
    if (x == w) return true;
  }
  return false;
}

// Makes an absent value and a blank one the same empty string, so callers test one case.
std::string trimmed(const std::optional<std::string>& value) {
  return value ? state::trim_ws(*value) : std::string();
}

// The common rule: blank gives the default, an accepted word itself, anything else the refusal
// of `kind` with the word and the list.
template <std::size_t N>
common::Result<std::string> pick(std::string_view raw, const std::array<std::string_view, N>& words,
                                 std::string_view fallback, VocabError kind) {
  // With kPracticeAreas, " civil " gives "civil", "  " gives the fallback, and "Civil" is refused
  // because letter case counts.
  std::string v = state::trim_ws(raw);
  // The fallback is copied into an owned string here, since callers may pass a view of a
  // temporary.
  if (v.empty()) return std::string(fallback);
  if (contains(words, v)) return v;
  return vocab_error(kind, {{"value", v}, {"choices", joined(words)}});
}

}  // namespace

std::string_view error_kind_name(VocabError kind) {
  switch (kind) {
    case VocabError::kDiscipline:
      return "case_vocab.unknown_discipline";
    case VocabError::kPracticeArea:
      return "case_vocab.unknown_practice_area";
    case VocabError::kTrialStage:
      return "case_vocab.unknown_trial_stage";
    case VocabError::kClientSide:
      return "case_vocab.unknown_client_side";
    case VocabError::kCitationStyle:
      return "case_vocab.unknown_citation_style";
  }
  // Reached only for a value outside the enumerators. With no default branch above, a compiler can
  // warn when a new kind lacks its name.
  return "";
}

common::Error vocab_error(VocabError kind, common::ErrorFields fields) {
  std::string_view label;
  switch (kind) {
    case VocabError::kDiscipline:
      label = "不支持的学科透镜";
      break;
    case VocabError::kPracticeArea:
      label = "不支持的课题分类";
      break;
    case VocabError::kTrialStage:
      label = "不支持的研究阶段";
      break;
    case VocabError::kClientSide:
      label = "不支持的研究视角/立场";
      break;
    case VocabError::kCitationStyle:
      label = "不支持的引注规范";
      break;
  }
  // The text has to be built before `fields` is moved into the error below.
  std::string text = std::string(label) + ": " + common::error_field(fields, "value");
  if (kind != VocabError::kTrialStage)
    text += "（可选：" + common::error_field(fields, "choices") + "）";
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

common::Result<std::string> normalize_discipline(std::string_view value) {
  return pick(value, kDisciplines, "general", VocabError::kDiscipline);
}

common::Result<std::string> normalize_practice_area(const std::optional<std::string>& value) {
  return pick(value.value_or(""), kPracticeAreas, "general", VocabError::kPracticeArea);
}

common::Result<std::string> normalize_trial_stage(const std::optional<std::string>& value,
                                                  std::string_view practice_area) {
  // Checked before the value is looked at, so even an unknown stage word is accepted here and
  // replaced.
  if (practice_area == "non_litigation") return std::string("non_litigation");
  std::string v = trimmed(value);
  if (v.empty()) return std::string("first_instance");
  if (contains(kTrialStages, v)) return v;
  // "collateral_review" is not a stored stage, so it passes the list check above and becomes
  // "retrial" here.
  for (const auto& [from, to] : kTrialStageSynonyms) {
    if (v == from) return std::string(to);
  }
  // "non_litigation" outside a non-litigation project counts as the default stage.
  if (v == "non_litigation") return std::string("first_instance");
  return vocab_error(VocabError::kTrialStage, {{"value", v}});
}

std::string normalize_trial_stage_source(const std::optional<std::string>& value) {
  std::string v = trimmed(value);
  // Lowers ASCII letters only, which is enough for the one word compared: " MANUAL " counts as
  // manual, a misspelling as "auto".
  for (char& c : v) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return v == "manual" ? "manual" : "auto";
}

common::Result<std::string> normalize_client_side(const std::optional<std::string>& value) {
  return pick(value.value_or(""), kClientSides, "na", VocabError::kClientSide);
}

common::Result<std::string> normalize_citation_style(std::string_view value,
                                                     std::string_view discipline) {
  // The default is a temporary string that lives until this whole call ends; pick() has copied
  // what it needs by then.
  return pick(value, kCitationStyles, default_citation_style_for_discipline(discipline),
              VocabError::kCitationStyle);
}

common::Result<std::string> derive_client_side_from_party_role(
    std::string_view party_role, const std::optional<std::string>& client_side,
    std::string_view practice_area) {
  if (practice_area == "non_litigation") return std::string("na");
  std::string role = state::trim_ws(party_role);
  // A listed role wins over `client_side`: "appellant_def" gives "defendant" even when the other
  // argument says "plaintiff". A role of "na" likewise gives "na" and ignores it; a caller that
  // wants `client_side` to decide passes a blank role.
  for (const auto& [r, side] : kPartyRoleSides) {
    if (role == r) return std::string(side);
  }
  return normalize_client_side(client_side);
}

std::string default_citation_style_for_discipline(std::string_view discipline) {
  if (discipline == "stem_ai") return "ieee";
  if (discipline == "law_policy") return "clsci";
  if (discipline == "econ_soc" || discipline == "bio_med") return "apa7";
  return "gbt7714";
}

}  // namespace db

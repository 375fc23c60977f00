// The six enumerated attributes of a project and their normalisers: trimmed input, synonyms
// mapped onto stored words, defaults for blanks, and a Chinese message listing the accepted
// words for anything else. Pure functions; no database access.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace db {

// The refusals of a word no list here holds; fields "value" (as given, trimmed) and, where the
// text lists them, "choices" (the accepted words, comma-separated).
enum class VocabError {
  kDiscipline,     // "value", "choices"
  kPracticeArea,   // "value", "choices"
  kTrialStage,     // "value"
  kClientSide,     // "value", "choices"
  kCitationStyle,  // "value", "choices"
};
std::string_view error_kind_name(VocabError kind);
// The refusal of `kind`, its Chinese text made from `fields`.
common::Error vocab_error(VocabError kind, common::ErrorFields fields);

// Blank gives "general".
common::Result<std::string> normalize_discipline(std::string_view value);
// Blank or absent gives "general".
common::Result<std::string> normalize_practice_area(const std::optional<std::string>& value);
// `practice_area` already normalised; "non_litigation" forces that stage whatever the value.
common::Result<std::string> normalize_trial_stage(const std::optional<std::string>& value,
                                                  std::string_view practice_area);
// "manual" (any letter case) or "auto"; never fails.
std::string normalize_trial_stage_source(const std::optional<std::string>& value);
// Blank or absent gives "na".
common::Result<std::string> normalize_client_side(const std::optional<std::string>& value);
// `discipline` already normalised; blank gives the discipline's default.
common::Result<std::string> normalize_citation_style(std::string_view value,
                                                     std::string_view discipline);
// The client side of a finer party role; an unknown or blank role falls back to
// normalize_client_side(client_side). "non_litigation" always gives "na".
common::Result<std::string> derive_client_side_from_party_role(
    std::string_view party_role, const std::optional<std::string>& client_side,
    std::string_view practice_area);
// Compared exactly, without trimming; "gbt7714" for anything not listed.
std::string default_citation_style_for_discipline(std::string_view discipline);

}  // namespace db

// Bounds on the free text that settings and compute plans store: a length per field and no
// control or bidirectional-override characters. A refused field changes nothing (every later
// save rewrites the whole settings file, so one oversized field would slow every save after it).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "state/settings.h"

namespace state {

// The kinds of a compute plan's refusals; `plan_error` makes their Chinese texts.
enum class PlanError {
  kEmptyName,         // a blank plan name
  kBadBaseUrl,        // not an http(s) address with a host
  kEmptyVisionModel,  // a blank vision model name
  kNotFound,          // "id"
  kKeepOne,           // the last plan is not deleted
  kFieldTooLong,      // "field" (the request's key), "limit" (characters)
  kFieldControl,      // "field": a control or text-direction character in it
};

std::string_view error_kind_name(PlanError kind);

// The error of `kind`, its text made from `fields` (the parts the kind's comment names).
common::Error plan_error(PlanError kind, common::ErrorFields fields = {});

inline constexpr std::size_t kMaxPlanNameChars = 100;
inline constexpr std::size_t kMaxPlanIdChars = 64;
inline constexpr std::size_t kMaxWordChars = 64;  // provider, mode, tile grid, thinking
inline constexpr std::size_t kMaxModelChars = 256;
inline constexpr std::size_t kMaxUrlChars = 2048;
inline constexpr std::size_t kMaxKeyChars = 4096;
inline constexpr std::size_t kMaxCardFieldChars = 256;
inline constexpr std::size_t kMaxPathChars = 4096;

// "{label}过长（最多 {N} 个字符）" or "{label}不能包含控制字符或文字方向控制字符", or none when
// `text` (as it will be stored, trimmed) is acceptable.
std::optional<std::string> field_refusal(std::string_view label, std::string_view text,
                                         std::size_t max_chars);

// The first refusal among the fields of a plan edit.
common::Status check_plan_fields(const UpsertProfilePayload& payload);
// The first refusal among the text fields of a settings update (`db_path` included: it must be
// an absolute path; the model and speech Base URLs must be HTTP addresses), of a SettingsError
// kind.
common::Status check_settings_fields(const UpdateSettingsPayload& payload);

// The kinds of a settings update's refusals; `settings_error` makes their Chinese texts. "field"
// is the request's key (the business card's fields are "lawyer_profile"); the value the user gave
// stands on the text's detail line.
enum class SettingsError {
  kFieldTooLong,    // "field", "limit" (characters)
  kFieldControl,    // "field": a control or text-direction character in it
  kNotHttpAddress,  // "field", "url": a model or speech Base URL that is no http(s) address
  kRelativeDbPath,  // "path": the database path is not absolute
  kSaveFailed,      // "detail": the system's words on why the settings file was not written
  kUnreadableKept,  // the old settings file can neither be read nor set aside, so it is kept
};

std::string_view error_kind_name(SettingsError kind);
common::Error settings_error(SettingsError kind, common::ErrorFields fields = {});

}  // namespace state

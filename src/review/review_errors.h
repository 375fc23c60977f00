// The kinds of the review records' refusals and the review calls' failures, and the one place
// their Chinese texts are made.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace review {

enum class ReviewErrorKind {
  kPersonNotFound,      // field "id": no person of this project has it
  kBlankPersonName,     // the person's name is empty or only blanks
  kUnknownRole,         // field "role": not one of the roles a person may be given
  kBadAnomalyStatus,    // field "status": not open, confirmed or dismissed
  kAnomalyNotFound,     // field "id"
  kPartyRefreshFailed,  // field "detail": why the roster could not be refreshed
  kExportFailed,        // ... the report could not be exported
  kProfileFailed,       // ... the project's profile could not be read
  kGraphFailed,         // ... the project's knowledge graph could not be made
};

std::string_view error_kind_name(ReviewErrorKind kind);

// The error of `kind`, its text made from `fields`; a call's failure reads
// "{what failed}: {detail}".
common::Error review_error(ReviewErrorKind kind, common::ErrorFields fields = {});

}  // namespace review

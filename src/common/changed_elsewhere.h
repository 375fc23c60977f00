// The refusal of a write made from an older copy of what it changes: another window, tab or
// client changed (or deleted) the same thing since this one read it. Nothing was written; the
// user reloads and edits the current version.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace common {

enum class EditError {
  kChangedElsewhere,  // fields "what" (project, page, deliverable, plan) and "field"
};

inline std::string_view error_kind_name(EditError kind) {
  switch (kind) {
    case EditError::kChangedElsewhere:
      return "edits.changed_elsewhere";
  }
  return "";
}

inline Error edit_error(EditError kind, ErrorFields fields) {
  std::string text;
  switch (kind) {
    case EditError::kChangedElsewhere:
      text = "已在别处更改 — 请重新载入后再修改";
      break;
  }
  return kinded_error(kind, std::move(text), std::move(fields));
}

// `what` changed elsewhere; `field` names the field that differs ("" when the whole record is
// gone or differs).
inline Error changed_elsewhere(std::string what, std::string field = {}) {
  return edit_error(EditError::kChangedElsewhere,
                    {{"what", std::move(what)}, {"field", std::move(field)}});
}

}  // namespace common

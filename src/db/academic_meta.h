// The academic fields of a project: discipline lens, research question and citation style.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "db/cases.h"

namespace db {

struct AcademicMetaEdit {
  std::optional<std::string> discipline{};
  std::optional<std::string> research_question{};
  std::optional<std::string> citation_style{};
};

// Fields not given keep their stored values; the stored discipline and citation style are
// normalised again and written back. While the style is still the general default "gbt7714",
// a new discipline brings its own default style.
common::Result<CaseSummary> update_case_academic_meta(const std::filesystem::path& db_path,
                                                      const std::string& case_id,
                                                      const AcademicMetaEdit& edit);

}  // namespace db

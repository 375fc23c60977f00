// Handlers of the project-folder commands: binding the source and filing folders (event-loop
// thread) and relocating the source folder (blocking pool).
#pragma once

#include <optional>
#include <string>

#include "command_args.h"
#include "common/result.h"
#include "db/cases.h"
#include "mirror/relocate.h"
#include "state/app_state.h"

namespace app::folders {

// `set_case_source_dir`: checks the folder and binds it; none answers the project unchanged.
common::Result<db::CaseSummary> set_case_source_dir(state::AppState& state,
                                                    const SetCaseSourceDirArgs& args);

// `set_case_filing_dir`: stores the folder as received (trimmed); none or blank clears it.
common::Result<db::CaseSummary> set_case_filing_dir(state::AppState& state,
                                                    const SetCaseFilingDirArgs& args);

// `relocate_case_source_dir` body.
common::Result<mirror::RelocationSummary> relocate_case_source_dir(
    state::AppState& state, const RelocateCaseSourceDirArgs& args);

}  // namespace app::folders

// Handlers of the batch import commands: starting a batch or a single file, and cancelling.
#pragma once

#include <functional>
#include <string>

#include "command_args.h"
#include "common/result.h"
#include "importing/batch_import.h"
#include "shell/app_handle.h"
#include "state/app_state.h"

namespace app::imports {

// Asynchronous: each answers the step that the blocking pool runs (validation, registration
// and the start of the job thread); the job itself runs on a thread of its own.
std::function<common::Result<importing::BatchJobStarted>()> start_batch_import(
    shell::AppHandle& app, importing::BatchImportRequest req);
std::function<common::Result<std::string>()> start_import_pdf(shell::AppHandle& app,
                                                              importing::ImportPdfRequest req);

// Synchronous: true when a job of that id is registered (its flag is set and its child killed).
bool cancel_import_job(state::AppState& state, const CancelImportJobArgs& args);

// The batches cut off before they ended (a crash, a kill, a quit while importing), oldest
// first, each as importing::to_json(RecordedBatch) with the project's name as case_name, for
// the projects that exist; those of deleted projects are forgotten on the way.
common::Result<common::OJson> list_interrupted_imports(state::AppState& state);
// Forgets an interrupted batch: true, or false when it is no interrupted batch (it runs again,
// or it is gone).
bool dismiss_interrupted_import(state::AppState& state, const DismissInterruptedImportArgs& args);

// Synchronous: what the project's imports left for the user to see to (importing/import_outcomes.h),
// oldest first; dismissing forgets all of them.
common::Result<common::OJson> list_import_outcomes(state::AppState& state,
                                                   const ListImportOutcomesArgs& args);
common::Result<std::nullptr_t> dismiss_import_outcomes(state::AppState& state,
                                                       const DismissImportOutcomesArgs& args);

}  // namespace app::imports

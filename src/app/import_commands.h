// Handlers of the batch import commands: starting a batch or a single file, and cancelling.
#pragma once

#include <functional>
#include <string>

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
bool cancel_import_job(state::AppState& state, const std::string& job_id);

}  // namespace app::imports

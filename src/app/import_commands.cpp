#include "app/import_commands.h"

#include <utility>

namespace app::imports {

std::function<common::Result<importing::BatchJobStarted>()> start_batch_import(
    shell::AppHandle& app, importing::BatchImportRequest req) {
  // The shell's handle lives for the process, so the step and the job may keep it.
  return [&app, req = std::move(req)] {
    return importing::spawn_batch_import(app, app.app_state(), req);
  };
}

std::function<common::Result<std::string>()> start_import_pdf(shell::AppHandle& app,
                                                              importing::ImportPdfRequest req) {
  return [&app, req = std::move(req)] {
    return importing::spawn_import_pdf(app, app.app_state(), req);
  };
}

bool cancel_import_job(state::AppState& state, const std::string& job_id) {
  return state.cancel_job(job_id);
}

}  // namespace app::imports

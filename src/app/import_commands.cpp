/*
 * Serves the import requests of the interface by passing them to the importing module. The two
 * start functions only build a step; when it runs, it sets up an observer for the project's import
 * outcomes, gives it to the job as its event sink and drops it again if the job does not start.
 * The other handlers do their work at once: they read or forget recorded outcomes, cancel a job by
 * its id, and list or dismiss interrupted batches.
 */
#include "app/import_commands.h"

#include <map>
#include <utility>

#include "db/cases.h"
#include "db/connection.h"
#include "importing/batch_record.h"
#include "importing/import_outcomes.h"

namespace app::imports {

std::function<common::Result<importing::BatchJobStarted>()> start_batch_import(
    shell::AppHandle& app, importing::BatchImportRequest req) {
  // The shell's handle lives for the process, so the step and the job may keep it. The job
  // reports through a handle that notes each item's end in the project's import outcomes.
  return [&app, req = std::move(req)] {
    // Set up before the spawn, because the job needs it as its sink: an item may end on the job's
    // thread before the spawn has returned.
    common::EventSink& observed =
        importing::observe_outcomes(app, app.app_state().get_db_path(), req);
    auto started = importing::spawn_batch_import(observed, app.app_state(), req);
    // Without a job nothing will report through the observer, so it is dropped here; after a good
    // start it stays for the running job.
    if (!started) importing::drop_observer(observed);
    return started;
  };
}

std::function<common::Result<std::string>()> start_import_pdf(shell::AppHandle& app,
                                                              importing::ImportPdfRequest req) {
  return [&app, req = std::move(req)] {
    // The one file as the batch the core makes of it (its id made by the core).
    importing::BatchImportRequest batch;
    batch.case_id = req.case_id;
    // This batch serves the observer alone; the job below is started from req itself.
    batch.items.push_back(importing::BatchImportItemInput{
        .item_id = std::nullopt, .pdf_path = req.pdf_path, .pages = req.pages,
        .replace = req.replace, .provenance = {}});
    common::EventSink& observed =
        importing::observe_outcomes(app, app.app_state().get_db_path(), batch);
    auto started = importing::spawn_import_pdf(observed, app.app_state(), req);
    if (!started) importing::drop_observer(observed);
    return started;
  };
}

common::Result<common::OJson> list_import_outcomes(state::AppState& state,
                                                   const ListImportOutcomesArgs& args) {
  const auto db_path = state.get_db_path();
  if (auto st = db::ensure_schema_once(db_path, state.vault_root()); !st) return st.failure();
  auto outcomes = importing::list_import_outcomes(db_path, args.case_id);
  if (!outcomes) return outcomes.failure();
  common::OJson out = common::OJson::array();
  for (const auto& o : *outcomes) out.push_back(importing::to_json(o));
  return out;
}

common::Result<std::nullptr_t> dismiss_import_outcomes(state::AppState& state,
                                                       const DismissImportOutcomesArgs& args) {
  const auto db_path = state.get_db_path();
  if (auto st = db::ensure_schema_once(db_path, state.vault_root()); !st) return st.failure();
  if (auto st = importing::forget_import_outcomes(db_path, args.case_id); !st) return st.failure();
  return nullptr;
}

bool cancel_import_job(state::AppState& state, const CancelImportJobArgs& args) {
  return state.cancel_job(args.job_id);
}

common::Result<common::OJson> list_interrupted_imports(state::AppState& state) {
  const auto db_path = state.get_db_path();
  (void)db::ensure_schema_once(db_path, state.vault_root());
  auto cases = db::list_cases(db_path);
  // Must not go on with an empty id list: the listing below forgets batches whose project is not
  // among the ids.
  if (!cases) return cases.failure();
  std::map<std::string, std::string> names;
  std::vector<std::string> ids;
  for (const auto& c : *cases) {
    names[c.id] = c.name;
    ids.push_back(c.id);
  }
  common::OJson out = common::OJson::array();
  for (const auto& b : importing::list_interrupted_batches(db_path, ids)) {
    common::OJson j = importing::to_json(b);
    // The map was filled from the same ids the batches were asked for; operator[] would give any
    // other id an empty name.
    j["case_name"] = names[b.case_id];
    out.push_back(std::move(j));
  }
  return out;
}

bool dismiss_interrupted_import(state::AppState& state, const DismissInterruptedImportArgs& args) {
  return importing::dismiss_interrupted_batch(state.get_db_path(), args.job_id);
}

}  // namespace app::imports

#include "app/import_commands.h"

#include <map>
#include <utility>

#include "db/cases.h"
#include "db/connection.h"
#include "importing/batch_record.h"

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

bool cancel_import_job(state::AppState& state, const CancelImportJobArgs& args) {
  const std::string& job_id = args.job_id;
  return state.cancel_job(job_id);
}

common::Result<common::OJson> list_interrupted_imports(state::AppState& state) {
  const auto db_path = state.get_db_path();
  (void)db::ensure_schema_once(db_path, state.vault_root());
  auto cases = db::list_cases(db_path);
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
    j["case_name"] = names[b.case_id];
    out.push_back(std::move(j));
  }
  return out;
}

bool dismiss_interrupted_import(state::AppState& state, const DismissInterruptedImportArgs& args) {
  const std::string& job_id = args.job_id;
  return importing::dismiss_interrupted_batch(state.get_db_path(), job_id);
}

}  // namespace app::imports

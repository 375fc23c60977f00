// The batch import job: a list of files brought into one project on a thread of its own,
// reporting by "import-progress" events (importing/batch_job.h runs it). The start validates the
// whole request, registers the job and answers at once with the job id and the item ids.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.h"
#include "common/json.h"
#include "common/result.h"
#include "importing/import_item.h"
#include "state/app_state.h"

namespace importing {

struct BatchImportItemInput {
  std::optional<std::string> item_id;
  std::string pdf_path;
  std::optional<std::string> pages;
  std::optional<bool> replace;  // absent: true
  ItemProvenanceMeta provenance;
};

struct BatchImportRequest {
  std::string case_id;
  std::vector<BatchImportItemInput> items;
  std::optional<bool> resume;  // absent: true
  // The job id of an interrupted batch (importing/batch_record.h) this batch goes on with: its
  // record goes once this batch is recorded.
  std::optional<std::string> continues;
};

// The refusals of a start that the interface words itself.
enum class ImportErrorKind {
  kContinuedElsewhere,  // the interrupted batch to go on with runs again elsewhere, or is gone
  kQueueEmpty,          // a batch of no files
  kRunnerMissing,       // field "path": the import engine's script is not installed there
  kFileMissing,         // field "path": a chosen file is not there (nor a cloud placeholder)
  kUnsafeCaseId,        // field "case_id": the project's id cannot name its import folders
};
std::string_view error_kind_name(ImportErrorKind kind);
// The refusal of `kind`, its Chinese text made from `fields`.
common::Error import_error(ImportErrorKind kind, common::ErrorFields fields = {});

struct ImportPdfRequest {
  std::string case_id;
  std::string pdf_path;
  std::optional<std::string> pages;
  std::optional<bool> replace;
};

struct BatchItemDescriptor {
  std::string item_id;
  std::string pdf_path;
  std::string file_name;
};

struct BatchJobStarted {
  std::string job_id;
  std::string case_id;
  std::vector<BatchItemDescriptor> items;
};

common::OJson to_json(const BatchItemDescriptor& d);
common::OJson to_json(const BatchJobStarted& s);

// Readers of the requests (snake_case keys, unknown keys ignored, null = absent for optional
// fields); the error is the reason the value was refused.
common::Result<BatchImportRequest> read_batch_import_request(const common::Json& value);
common::Result<ImportPdfRequest> read_import_pdf_request(const common::Json& value);

// Starts the interpreter of the next batch import, with the settings as they are (or `workers`
// as the settings now say), so that the batch does not wait for it (the window's page loaded,
// the settings changed); nothing where the one prepared already serves such a batch.
void prepare_batch_interpreter(state::AppState& state);
void prepare_batch_interpreter(state::AppState& state, std::uint32_t workers);

// Validates the request (project, model endpoint, engine script, every file), registers the
// job and starts its thread. `app` must outlive the job (it is the shell's).
common::Result<BatchJobStarted> spawn_batch_import(common::EventSink& app, state::AppState& state,
                                                   const BatchImportRequest& request);
// One file with a generated item id and resume on; answers the job id.
common::Result<std::string> spawn_import_pdf(common::EventSink& app, state::AppState& state,
                                             const ImportPdfRequest& request);

}  // namespace importing

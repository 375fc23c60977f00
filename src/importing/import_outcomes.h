// What a project's imports left for the user to see to, kept in the vault's database
// (case_import_outcomes) so that every window and every core on the vault shows it until the user
// dismisses it: a file whose last import failed (with the failure's kind and fields), one stored
// without its content (its final note), one stored with pages to review (its quality check). A
// file imported again cleanly drops its outcome; a cancelled import leaves it as it was.
//
// The core notes them itself, from the events of every batch it runs (observe_outcomes), so
// they are kept whether or not a window follows the batch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/event_sink.h"
#include "common/json.h"
#include "common/result.h"
#include "importing/batch_import.h"

namespace importing {

struct ImportOutcome {
  std::string case_id;
  std::string pdf_path;
  std::string file_name;
  std::optional<std::string> pages;
  // "failed", "needs_attention" (stored without its content) or "review" (pages to check).
  std::string state;
  std::string failure_code;  // the failed event's `event` (an engine's code, "cloud_hydrate_timeout", …)
  std::string error_kind;    // the failure's kind, when it has one
  common::Json error_fields = common::Json::object();
  std::string message;  // the core's line, for the details line
  common::Json quality;      // the quality check, or null
  common::Json final_note;   // the final note of a stored item, or null
  std::string job_id;
  std::int64_t ended_at = 0;  // seconds since the Unix epoch
};

// Keys: pdf_path, file_name, pages (or null), state, failure_code, error_kind, error_fields,
// message, quality, final_note, job_id, ended_at.
common::OJson to_json(const ImportOutcome& o);

// The project's outcomes, oldest first.
common::Result<std::vector<ImportOutcome>> list_import_outcomes(const std::filesystem::path& db_path,
                                                                const std::string& case_id);

// Keeps the outcome of a file (one per file of a project: the last one stands).
common::Status remember_import_outcome(const std::filesystem::path& db_path,
                                       const ImportOutcome& outcome);

// Forgets the outcome of one file of a project, or of all of them (no path).
common::Status forget_import_outcomes(const std::filesystem::path& db_path,
                                      const std::string& case_id,
                                      const std::optional<std::string>& pdf_path = std::nullopt);

// What an "import-progress" event says of its item for the outcomes: one to keep, one to forget
// (an item imported cleanly), or nothing (a step on the way, a cancellation, a batch's line).
struct OutcomeChange {
  bool forget = false;
  ImportOutcome outcome;  // its case_id and pdf_path name the file either way
};
std::optional<OutcomeChange> outcome_of_event(const common::Json& event,
                                              const BatchImportRequest& request);

// Where the batch of `request` is to report: every event goes on to `app` unchanged, and each
// item's end is noted in the outcomes of the database at `db_path` (with a "data-mutated"
// announcement naming the project, so that every page of the core shows it). It lives as long as
// the process.
common::EventSink& observe_outcomes(common::EventSink& app, const std::filesystem::path& db_path,
                                    const BatchImportRequest& request);
// Lets go of the sink of a batch whose start was refused (nothing reports through it).
void drop_observer(common::EventSink& observer);

}  // namespace importing

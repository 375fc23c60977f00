// The running batch import (within the importing module): its items are read side by side on
// lanes, as many as the settings' `workers`, taken in item order; each item is stored by the
// job's thread as soon as its reading ends, in the order the readings end, so that no item's
// store waits for another item's reading. The batch's record keeps the items in their order for
// its summary. A cancel stops the readings under way and the items not yet taken; every item
// whose reading had ended is stored.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/event_sink.h"
#include "importing/batch_record.h"
#include "importing/import_item.h"
#include "state/app_state.h"

namespace importing {

// One item of the job, as prepared at start.
struct JobItem {
  std::string item_id;
  std::filesystem::path input;
  std::string display_name;
  std::string stem;
  std::optional<std::string> pages;
  bool replace = true;
  ItemProvenanceMeta provenance;
};

// What the job thread holds for the job's whole life.
struct Job {
  common::EventSink* app = nullptr;
  state::AppState* state = nullptr;
  std::shared_ptr<state::JobControl> control;
  std::vector<JobItem> items;
  std::string job_id;
  std::string case_id;
  std::filesystem::path vault_root;
  std::filesystem::path python;
  std::filesystem::path db_path;
  std::string config;
  std::string compute_mode;
  std::string provider;
  std::string model;
  std::string security_level;
  bool resume = true;
  // How many documents are read side by side, and how many tools all of their engines run at
  // once (the settings' `workers`; the tools no more than the processors the process may use).
  std::size_t workers = 1;
  bool telemetry_enabled = false;
  bool cn_compliance_lock = false;
  // The batch's trace on disk while it runs; none when it could not be written.
  std::optional<BatchRecord> record;
};

// The connections of the interpreter of a batch of `items` read at `workers`: one per document
// read side by side, and one per store thread (with one document at a time, the job thread
// stores through one of its own).
std::size_t warm_connections(std::size_t workers, std::size_t items);

// Runs the job to its end on the calling thread: every item read and stored, or ended with its
// outcome, the job removed from the registry and its end event sent. Never throws.
void run_batch_job(Job job);

}  // namespace importing

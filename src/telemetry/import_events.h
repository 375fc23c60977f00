// Diagnostics of batch imports: the one door through which the import job hands its events
// to the diagnostics spool (sanitised; the project's name and its documents' names stripped).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>
#include <string>

#include "common/json.h"

namespace telemetry {

struct ImportDiagnostic {
  // Whether the user allows diagnostics, the compliance lock, and the project's level
  // ("local_only" and "on_premise" projects never send).
  bool telemetry_enabled = false;
  bool cn_compliance_lock = false;
  std::string security_level;

  std::string severity;  // "info", "warn", "error"
  std::string category;  // "transcribe"
  std::string event_name;
  std::string error_code;
  std::string message;
  common::Json detail = common::Json::object();
  std::string compute_mode;
  std::string provider;
  std::string model;
  std::string file_ext;
  std::optional<std::uint32_t> page_count;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> input_tokens;
  // Where the project's names are looked up, so that none of them is sent.
  std::filesystem::path db_path;
  std::string case_id;
  // Names of the files of this import, which the database may not hold yet.
  std::vector<std::string> file_names;
  // Start one upload of the queued events after this one (the end of a batch).
  bool flush_after = false;
};

// Never fails and never blocks on the network.
void report_import_event(const ImportDiagnostic& event);

}  // namespace telemetry

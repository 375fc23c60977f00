// Diagnostic events: the record, how one is built, and the door through which producers queue
// one (filtered by the diagnostics switch and the project's confidentiality, then sanitised).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "telemetry/sanitize.h"

namespace telemetry {

struct TelemetryEvent {
  std::string severity{};
  std::string category{};
  std::string event_name{};
  std::string error_code{};
  std::string compute_mode{};
  std::string provider{};
  std::string model{};
  std::string file_ext{};
  std::optional<std::uint32_t> page_count{};
  std::optional<std::uint64_t> duration_ms{};
  std::optional<std::uint64_t> input_tokens{};
  std::optional<std::uint64_t> output_tokens{};
  std::string message{};
  common::Json detail_json = common::Json::object();
  std::string client_ts{};
};

// Fields in the spool's order.
common::OJson to_json(const TelemetryEvent& event);

// The event with its time stamped now (client_ts); the fields are as given, by name.
TelemetryEvent make_event(TelemetryEvent fields);

// Drops the event when diagnostics are off or the level is "local_only"/"on_premise";
// otherwise sanitises it (with the names, when given) and appends it to the spool.
void enqueue_diagnostic_event(bool enabled, const std::optional<std::string>& level,
                              TelemetryEvent event, const SensitiveNames* names = nullptr);

}  // namespace telemetry

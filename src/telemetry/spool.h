// The diagnostics spool: compact JSON events, one a line, oldest first, at most 200 lines, in
// `~/.vantrel/telemetry_spool.jsonl`.
#pragma once

#include <filesystem>
#include <mutex>

#include "common/json.h"

namespace telemetry {

inline constexpr std::size_t kSpoolMaxLines = 200;

// `telemetry_spool.jsonl` in the per-user data directory `.vantrel` of the home folder.
std::filesystem::path spool_path();

// Held around every read and rewrite of the spool. Timed, so that a crash raised while the
// same thread holds it cannot hang the crash hook.
std::timed_mutex& spool_lock();

// Appends one event; keeps the newest 200 lines. Failures are ignored (the event is lost).
void append_to_spool_path(const std::filesystem::path& path, const common::OJson& event);

// "YYYY-MM-DDTHH:MM:SSZ" for the current time.
std::string utc_iso_now();

}  // namespace telemetry

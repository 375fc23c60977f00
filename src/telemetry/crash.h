// Crash reporting: a failure that escapes a thread, or a job body that fails without returning,
// leaves a fatal event in the diagnostics spool before the process handles it further.
#pragma once

#include <string>

namespace telemetry {

// Installed first thing at start-up: an exception that escapes any thread (std::terminate)
// spools a crash event, then the handling installed before runs.
void install_panic_hook();

// Appends a fatal crash event (message, source location, thread name) to the spool.
void record_crash(const std::string& message, const std::string& location,
                  const std::string& thread_name);

// The calling thread's name, "unnamed" when it has none.
std::string current_thread_name();

// Uploads spooled diagnostics when enabled; returns at once when `telemetry_enabled` is false.
void flush_spool_once(bool telemetry_enabled, bool cn_compliance_lock);

}  // namespace telemetry

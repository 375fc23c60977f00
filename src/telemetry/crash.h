// Crash reporting: a failure that escapes a thread, a job body that fails without returning,
// or a fatal signal leaves a fatal event in the diagnostics spool before the process handles
// it further. Crash events are spooled whatever the diagnostics switch says; the upload holds
// them back while diagnostics are off.
#pragma once

#include <string>

#include "telemetry/upload.h"

namespace telemetry {

// Installed first thing at start-up: an exception that escapes any thread (std::terminate)
// and the signals SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT spool a crash event, then the
// handling installed before runs.
void install_panic_hook();

// Appends a fatal crash event (message, source location, thread name) to the spool.
void record_crash(const std::string& message, const std::string& location,
                  const std::string& thread_name);

// The calling thread's name, "unnamed" when it has none.
std::string current_thread_name();

}  // namespace telemetry

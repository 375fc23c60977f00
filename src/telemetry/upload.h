// Sending spooled diagnostics to the maker's service in batches of at most 25.
#pragma once

namespace telemetry {

// One attempt: the oldest 25 spooled events, removed from the spool only after a 2xx reply.
// Does nothing when diagnostics are off, or once the process has begun to exit (exit ends a
// transfer under way and waits for it, at most a few seconds).
void flush_spool_once(bool telemetry_enabled, bool cn_compliance_lock);

// The same on a thread of its own; returns at once.
void trigger_flush_async(bool telemetry_enabled, bool cn_compliance_lock);

}  // namespace telemetry

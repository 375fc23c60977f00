/*
 * Turns one import diagnostic into an event, gathers the names to strip from it and queues it, and
 * only then starts an upload if asked, so the event is queued before the flush begins.
 */
#include "telemetry/import_events.h"

#include "telemetry/events.h"
#include "telemetry/names.h"
#include "telemetry/upload.h"

namespace telemetry {

void report_import_event(const ImportDiagnostic& d) {
  try {
    TelemetryEvent e =
        make_event({.severity = d.severity,
                    .category = d.category,
                    .event_name = d.event_name,
                    .error_code = d.error_code,
                    .compute_mode = d.compute_mode,
                    .provider = d.provider,
                    .model = d.model,
                    .file_ext = d.file_ext,
                    .page_count = d.page_count,
                    .duration_ms = d.duration_ms,
                    .input_tokens = d.input_tokens,
                    .message = d.message,
                    .detail_json = d.detail.is_null() ? common::Json::object() : d.detail});
    std::optional<std::string> level;
    // An empty level is passed on as no level at all, not as an empty string.
    if (!d.security_level.empty()) level = d.security_level;
    if (d.telemetry_enabled) {
      // An empty case_id widens the lookup to the names of every project rather than to none.
      SensitiveNames names = collect_sensitive_names(
          d.db_path, d.case_id.empty() ? std::nullopt : std::optional<std::string>(d.case_id));
      names.docs.insert(names.docs.end(), d.file_names.begin(), d.file_names.end());
      enqueue_diagnostic_event(true, level, std::move(e), &names);
    }
    // This also runs with diagnostics off; the switch is handed on instead of tested here.
    if (d.flush_after) trigger_flush_async(d.telemetry_enabled, d.cn_compliance_lock);
  } catch (...) {
    // Diagnostics never disturb an import.
  }
}

}  // namespace telemetry

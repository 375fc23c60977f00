/*
 * Prepares diagnostic events and appends them to the spool as JSON. An event passes the switch and
 * the confidentiality level first, then is cleaned, and is turned into JSON last, so a refused
 * event is neither cleaned nor written.
 */
#include "telemetry/events.h"
#include "common/json_parse.h"
#include "common/text.h"

#include "common/utf8.h"
#include "state/host_scope.h"
#include "telemetry/spool.h"

namespace telemetry {
namespace {

}  // namespace

// Keys keep the order of assignment; the prepared line in crash.cpp follows the same order.
common::OJson to_json(const TelemetryEvent& e) {
  common::OJson j;
  j["severity"] = e.severity;
  j["category"] = e.category;
  j["event_name"] = e.event_name;
  j["error_code"] = e.error_code;
  j["compute_mode"] = e.compute_mode;
  j["provider"] = e.provider;
  j["model"] = e.model;
  j["file_ext"] = e.file_ext;
  j["page_count"] = common::or_null(e.page_count);
  j["duration_ms"] = common::or_null(e.duration_ms);
  j["input_tokens"] = common::or_null(e.input_tokens);
  j["output_tokens"] = common::or_null(e.output_tokens);
  j["message"] = e.message;
  // Dumped and parsed again to move it into the ordered type. Invalid UTF-8 is replaced, where the
  // default handling would throw.
  j["detail_json"] = common::parse_ordered_json(
      e.detail_json.dump(-1, ' ', false, common::Json::error_handler_t::replace));
  j["client_ts"] = e.client_ts;
  return j;
}

TelemetryEvent make_event(TelemetryEvent fields) {
  // Overwrites a time already set, unlike enqueue_diagnostic_event, which fills in an empty one.
  fields.client_ts = utc_iso_now();
  return fields;
}

void enqueue_diagnostic_event(bool enabled, const std::optional<std::string>& level,
                              TelemetryEvent event, const SensitiveNames* names) {
  try {
    if (!enabled) return;
    if (level) {
      // Trimmed and lowercased, so stray spaces or capitals cannot get a private level past the
      // comparison. Without a level this check is skipped.
      const std::string l = common::ascii_lower(std::string(common::utf8::trim(*level)));
      if (state::level_keeps_data_private(l)) return;
    }
    event.message = sanitize_log_text(event.message, 1000, names);
    event.detail_json = sanitize_json_value(event.detail_json, names);
    if (event.client_ts.empty()) event.client_ts = utc_iso_now();
    // " .PDF " becomes "pdf": spaces go first, since a leading one would hide the dot from the
    // loop.
    std::string ext(common::utf8::trim(event.file_ext));
    while (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    event.file_ext = take_ascii_alnum(common::ascii_lower(ext), 10);
    // Other texts of the event (codes, names of models) can still carry invalid bytes.
    for (std::string* f : {&event.severity, &event.category, &event.event_name, &event.error_code,
                           &event.compute_mode, &event.provider, &event.model})
      *f = common::utf8::lossy(*f);
    append_to_spool_path(spool_path(), to_json(event));
  } catch (...) {
    // Diagnostics never fail their caller.
  }
}

}  // namespace telemetry

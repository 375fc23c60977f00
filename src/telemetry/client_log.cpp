/*
 * Reads the interface's failure report from a JSON object into a FrontendLogPayload, or returns
 * the first failure met.
 */
#include "telemetry/client_log.h"

#include "state/json_read.h"

namespace telemetry {
using namespace state::fields;

common::Result<FrontendLogPayload> read_frontend_log_payload(const common::Json& j) {
  if (!j.is_object()) return common::Error{"invalid type: expected struct FrontendLogPayload"};
  FrontendLogPayload p;
  // The list is built before the loop starts, so the six reads run in order; if severity and
  // message are both bad, severity's failure is returned.
  for (auto s : {read_opt_text(j, "case_id", p.case_id), read_text(j, "severity", p.severity),
                 read_text(j, "category", p.category), read_text(j, "event_name", p.event_name),
                 read_opt_text(j, "error_code", p.error_code), read_text(j, "message", p.message)})
    if (!s.ok()) return s.failure();
  if (auto it = j.find("detail_json"); it != j.end()) p.detail_json = *it;
  return p;
}

}  // namespace telemetry

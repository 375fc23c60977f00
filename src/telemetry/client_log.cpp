#include "telemetry/client_log.h"

namespace telemetry {
namespace {

common::Status read_text(const common::Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null())
    return common::Error{std::string("missing field `") + key + "`"};
  if (!it->is_string())
    return common::Error{std::string("invalid type for field `") + key + "`: expected a string"};
  out = it->get<std::string>();
  return common::ok_status();
}

common::Status read_opt_text(const common::Json& j, const char* key,
                             std::optional<std::string>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return common::ok_status();
  if (!it->is_string())
    return common::Error{std::string("invalid type for field `") + key + "`: expected a string"};
  out = it->get<std::string>();
  return common::ok_status();
}

}  // namespace

common::Result<FrontendLogPayload> read_frontend_log_payload(const common::Json& j) {
  if (!j.is_object()) return common::Error{"invalid type: expected struct FrontendLogPayload"};
  FrontendLogPayload p;
  for (auto s : {read_opt_text(j, "case_id", p.case_id), read_text(j, "severity", p.severity),
                 read_text(j, "category", p.category), read_text(j, "event_name", p.event_name),
                 read_opt_text(j, "error_code", p.error_code), read_text(j, "message", p.message)})
    if (!s.ok()) return s.failure();
  if (auto it = j.find("detail_json"); it != j.end()) p.detail_json = *it;
  return p;
}

}  // namespace telemetry

// What the interface reports of its own failures (`report_client_log`).
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace telemetry {

struct FrontendLogPayload {
  std::optional<std::string> case_id;
  std::string severity;
  std::string category;
  std::string event_name;
  std::optional<std::string> error_code;
  std::string message;
  common::Json detail_json = nullptr;
};

common::Result<FrontendLogPayload> read_frontend_log_payload(const common::Json& value);

}  // namespace telemetry

#include "app/answer.h"

#include <exception>

#include "telemetry/crash.h"

namespace app {

std::string conversion_failed_text(std::string_view command, std::string_view reason) {
  std::string s = "failed to convert the answer of command `";
  s.append(command).append("` to JSON: ").append(reason);
  return s;
}

std::string unexpected_failure_text(std::string_view command, std::string_view reason) {
  std::string s = "command `";
  s.append(command).append("` failed unexpectedly: ").append(reason);
  return s;
}

void detail::on_unexpected(std::string_view command, const shell::Reply& reply,
                           std::exception_ptr ep) {
  std::string reason;
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "unknown failure";
  }
  try {
    telemetry::record_crash(reason, std::string("command ").append(command),
                            telemetry::current_thread_name());
  } catch (...) {
  }
  reply.reject(unexpected_failure_text(command, reason));
}

}  // namespace app

/*
 * Builds the command layer's own failure texts and turns an exception that escaped a command into
 * a rejection. The texts and the rejection share one builder, which is told whether the handler or
 * the answer's conversion failed.
 */
#include "app/answer.h"

#include <exception>

#include "telemetry/crash.h"

namespace app {

std::string conversion_failed_text(std::string_view command, std::string_view reason) {
  return shell::unexpected_failure(shell::FailedAt::kAnswer, command, reason).text;
}

std::string unexpected_failure_text(std::string_view command, std::string_view reason) {
  return shell::unexpected_failure(shell::FailedAt::kHandler, command, reason).text;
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
  // A failure to record the crash is swallowed so that the rejection below is still reached.
  try {
    telemetry::record_crash(reason, std::string("command ").append(command),
                            telemetry::current_thread_name());
  } catch (...) {
  }
  reply.reject(shell::unexpected_failure(shell::FailedAt::kHandler, command, reason));
}

}  // namespace app

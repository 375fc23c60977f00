/*
 * Builds the errors of an engine call, each with a kind, a readable text and named fields that
 * carry the same facts separately. Where a cause of a failed start or an unreadable reply already
 * has a kind, only its words are extended, so callers can still tell it by that kind.
 */
#include "sidecar/engine_errors.h"

#include <utility>

namespace sidecar {

std::string_view error_kind_name(EngineError kind) {
  switch (kind) {
    case EngineError::kUnreadableReply:
      return "engine.unreadable_reply";
    case EngineError::kTimedOut:
      return "engine.timed_out";
    case EngineError::kStartFailed:
      return "engine.start_failed";
    case EngineError::kFailed:
      return "engine.failed";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new kind is not handled.
  return "engine.unreadable_reply";
}

common::Error unreadable_reply(std::string_view step, std::string detail) {
  // Composed first, because `detail` is moved into the fields below.
  std::string text = std::string(step) + ": " + detail;
  return common::kinded_error(EngineError::kUnreadableReply, std::move(text),
                              {{"step", std::string(step)}, {"detail", std::move(detail)}});
}

common::Error unreadable_reply(std::string_view step, const common::Error& why,
                               std::string_view after) {
  if (!why.kind.name.empty())
    return common::with_words_after(common::with_words(std::string(step) + ": ", why), after);
  return unreadable_reply(step, why.text + std::string(after));
}

common::Error start_failed(std::string_view step, const common::Error& why) {
  // A starter's refusal that has a kind of its own keeps it, under the step's words.
  if (!why.kind.name.empty()) return common::with_words(std::string(step) + ": ", why);
  return common::kinded_error(EngineError::kStartFailed, std::string(step) + ": " + why.text,
                              {{"step", std::string(step)}, {"detail", why.text}});
}

common::Error engine_failed(std::string_view step, std::string text) {
  std::string_view detail = text;
  const std::string head = std::string(step) + ": ";
  if (!step.empty() && detail.starts_with(head)) detail.remove_prefix(head.size());
  // For step "export", "export: disk full" leaves "disk full"; text without that prefix stays
  // whole. The copy is needed because `detail` is a view into `text`, which is moved next.
  std::string d(detail);
  return common::kinded_error(EngineError::kFailed, std::move(text),
                              {{"step", std::string(step)}, {"detail", std::move(d)}});
}

common::Error timed_out(std::string_view step, std::chrono::seconds bound) {
  const auto s = bound.count();
  // Whole minutes are worded as minutes: 1800 gives "30 分钟", but 90 gives "90 秒".
  const std::string span =
      s % 60 == 0 ? std::to_string(s / 60) + " 分钟" : std::to_string(s) + " 秒";
  return common::kinded_error(EngineError::kTimedOut,
                              std::string(step) + ": 超过 " + span + "仍未完成，已停止",
                              {{"step", std::string(step)}, {"seconds", std::to_string(s)}});
}

}  // namespace sidecar

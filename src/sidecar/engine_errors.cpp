#include "sidecar/engine_errors.h"

#include <utility>

namespace sidecar {

std::string_view error_kind_name(EngineError kind) {
  switch (kind) {
    case EngineError::kUnreadableReply:
      return "engine.unreadable_reply";
  }
  return "engine.unreadable_reply";
}

common::Error unreadable_reply(std::string_view step, std::string detail) {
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

}  // namespace sidecar

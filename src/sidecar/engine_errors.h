// The failures of an engine's answer as a whole: what the core could not read of it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"

namespace sidecar {

enum class EngineError {
  // "{step}: {detail}": the answer of the step named `step` (its words as the core writes them)
  // could not be read; `detail` is the reader's description, with the answer quoted where the
  // caller quotes it.
  kUnreadableReply,
  // "{step}: 超过 {n} 分钟（或秒）仍未完成，已停止": the call named `step` ran past its time
  // bound (field "seconds") and was ended with everything it had started.
  kTimedOut,
  // "{step}: {detail}": the child of the step named `step` could not be started at all (`detail`
  // is the system's text, e.g. "Argument list too long"); nothing ran.
  kStartFailed,
  // "{step}: {detail}": the child of the call named `step` ended in failure; `detail` is what it
  // said (its standard error, as the call reads it). A caller that words its own failures gives
  // them its kind instead (kinded_failure).
  kFailed,
};
// How long a one-shot call of the sidecar may run unless its caller says otherwise: far beyond
// what any export, restore, scan or report of the largest project takes.
inline constexpr std::chrono::seconds kDefaultCallBound{30 * 60};

std::string_view error_kind_name(EngineError kind);

// The unreadable answer of `step`: "{step}: {detail}", of kind engine.unreadable_reply with
// the fields "step" and "detail".
common::Error unreadable_reply(std::string_view step, std::string detail);

// The same for a reader's failure `why` (its text is the description): a failure that already
// has a kind of its own keeps it, under the step's words.
common::Error unreadable_reply(std::string_view step, const common::Error& why,
                               std::string_view after = {});

// The child of the call named `step` could not be started; `why` is the starter's failure.
common::Error start_failed(std::string_view step, const common::Error& why);

// The child of the call named `step` ended in failure with `text` ("{step}: {what it said}", or
// other words of the caller's); `detail` is what follows "{step}: " in it, else all of it.
common::Error engine_failed(std::string_view step, std::string text);

// Whether a failure has a kind of its own that a caller wording its failures keeps (a busy
// database, an output place refused): any kind but the engine's failure as such.
inline bool has_own_kind(const common::Error& failure) {
  return !failure.kind.name.empty() && !common::is_kind(failure, EngineError::kFailed);
}

// The call named `step` ran past `bound` and was ended.
common::Error timed_out(std::string_view step, std::chrono::seconds bound);

}  // namespace sidecar

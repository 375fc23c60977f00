// The failures of an engine's answer as a whole: what the core could not read of it.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace sidecar {

enum class EngineError {
  // "{step}: {detail}": the answer of the step named `step` (its words as the core writes them)
  // could not be read; `detail` is the reader's description, with the answer quoted where the
  // caller quotes it.
  kUnreadableReply,
};

std::string_view error_kind_name(EngineError kind);

// The unreadable answer of `step`: "{step}: {detail}", of kind engine.unreadable_reply with
// the fields "step" and "detail".
common::Error unreadable_reply(std::string_view step, std::string detail);

// The same for a reader's failure `why` (its text is the description): a failure that already
// has a kind of its own keeps it, under the step's words.
common::Error unreadable_reply(std::string_view step, const common::Error& why,
                               std::string_view after = {});

}  // namespace sidecar

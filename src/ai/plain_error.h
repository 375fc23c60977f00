// A model call that got no reply, in words a user understands and in the interface's language.
//
// The words and the raw library texts they stand for come from runtime/core/plain_errors.json,
// the one table the sidecar reads for the research chat and the core compiles in for its own
// model calls.
#pragma once

#include <string>
#include <string_view>

#include "state/endpoint.h"

namespace ai {

// What a failed request's library text means: "refused", "no_host", "unreachable", "timeout",
// "read_failed", or "" for a failure the table does not know.
std::string transport_failure_kind(std::string_view raw);

// First what happened and what to do, naming the plan and its address (a plan on this computer
// that refuses the connection is "not running"); then, on a line of its own, the raw text as a
// detail. `lang` is the interface language ("zh", "en" or "ja"; anything else counts as "zh").
std::string explain_transport_failure(std::string_view raw, const state::ResolvedEndpoint& endpoint,
                                      std::string_view lang, long timeout_seconds);

}  // namespace ai

// Identifiers of background jobs: a prefix and the leading digits of a random UUID.
#pragma once

#include <string>
#include <string_view>

namespace sidecar {

// `prefix` followed by the first ten of the 32 lower-case hexadecimal digits (no hyphens) of a
// new random version-4 UUID: "anm_3f9c0a1b2d", "chat_0c4e5d6f7a".
std::string new_job_id(std::string_view prefix);

}  // namespace sidecar

// Unicode lower-casing as the sidecar's Python does it: the full default mapping, locale
// independent, with the final form of capital sigma. The tables come from that interpreter.
#pragma once

#include <string>
#include <string_view>

namespace search {

// The lower-case form of UTF-8 text; a malformed sequence becomes U+FFFD.
std::string to_lower_full(std::string_view text);

}  // namespace search

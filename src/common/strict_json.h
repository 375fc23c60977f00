// Reading JSON that another program wrote, strictly: one value with nothing but white space
// after it, and no object that names a key twice.
#pragma once

#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace common {

// The value, or the reader's description of the fault ("duplicate field `x`" for a repeated
// key). With `quote_input` false the description never repeats any of the input's text (the
// parser's "last read: '…'" is left out), for input that may hold confidential text.
Result<Json> parse_strict_json(std::string_view text, bool quote_input = true);

}  // namespace common

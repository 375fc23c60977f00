// An error's fields as the JSON object the interface reads beside its kind.
#pragma once

#include "common/json.h"
#include "common/result.h"

namespace common {

// {"<field>": "<value>", ...} in the order the fields were written.
OJson error_fields_json(const ErrorFields& fields);

}  // namespace common

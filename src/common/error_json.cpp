/*
 * Builds the object field by field; a repeated key keeps its last value.
 */
#include "common/error_json.h"

namespace common {

OJson error_fields_json(const ErrorFields& fields) {
  OJson out = OJson::object();
  for (const auto& [key, value] : fields) out[key] = value;
  return out;
}

}  // namespace common

// JSON types used across the core.
// Json keeps object keys sorted by byte order (what readers and the settings file rely on);
// OJson keeps insertion order (answers whose members have a fixed order).
#pragma once

#include <nlohmann/json.hpp>

namespace common {
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
}  // namespace common

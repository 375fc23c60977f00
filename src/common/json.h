// JSON types used across the core.
// Json keeps object keys sorted by byte order (what readers and the settings file rely on);
// OJson keeps insertion order (answers whose members have a fixed order).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>

namespace common {
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// An optional field of an answer: its value, or null when absent.
template <class T>
OJson or_null(const std::optional<T>& v) {
  return v ? OJson(*v) : OJson(nullptr);
}
}  // namespace common

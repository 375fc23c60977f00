// Typed reads of JSON values with clear refusal reasons ("invalid type: string \"300\",
// expected u32 at key `dpi`"), shared by the readers of the settings records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace state {

// How a value is named in a refusal: `string "x"`, `integer `-1``, `floating point `1.5``,
// `boolean `true``, `null`, `map`, `sequence`.
std::string describe_json_value(const common::Json& v);
// "invalid type: <found>, expected <expected>[ at key `<key>`]".
common::Error type_error(const common::Json& found, std::string_view expected,
                         std::string_view key);

common::Result<std::string> read_json_string(const common::Json& v, std::string_view key);
// An integer written without fraction or exponent, 0 to 4294967295.
common::Result<std::uint32_t> read_json_u32(const common::Json& v, std::string_view key);
// Any number; an integer is taken as the equal floating-point value.
common::Result<double> read_json_f64(const common::Json& v, std::string_view key);
common::Result<bool> read_json_bool(const common::Json& v, std::string_view key);

// The reads of a record's fields by name, for every reader of requests and answers. An absent
// field is "missing field `key`", where an optional one is left as it was; a present field of
// another type is the type error, null included, except that an optional field may be null.
namespace fields {

// The field's value, or nullptr when it is absent.
const common::Json* field(const common::Json& obj, std::string_view key);
common::Error missing(std::string_view key);

common::Status read_text(const common::Json& obj, std::string_view key, std::string& out);
common::Status read_opt_text(const common::Json& obj, std::string_view key,
                             std::optional<std::string>& out);
common::Status read_opt_bool(const common::Json& obj, std::string_view key,
                             std::optional<bool>& out);
// An integer written without fraction or exponent, 0 or more.
common::Status read_u64(const common::Json& obj, std::string_view key, std::uint64_t& out);

}  // namespace fields

}  // namespace state

/*
 * Checks the type of a JSON value before converting it, and turns a mismatch into an error text
 * that names what was found, what was expected and, when given, the key. The read_json functions
 * take one value; those in fields first look a member up by name, and treat its absence as an
 * error or, in the optional reads, leave the output alone. An output argument is written after its
 * value has passed, so a refused read leaves it as it was.
 */
#include "state/json_read.h"

namespace state {
namespace {

std::string at_key(std::string_view key) {
  return key.empty() ? std::string() : " at key `" + std::string(key) + "`";
}

}  // namespace

std::string describe_json_value(const common::Json& v) {
  switch (v.type()) {
    case common::Json::value_t::null:
      return "null";
    case common::Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case common::Json::value_t::string:
      // The dump adds the quotes and escapes. The replace handler substitutes a character for
      // invalid UTF-8, where the default handler would throw while the error text is being built.
      return "string " + v.dump(-1, ' ', false, common::Json::error_handler_t::replace);
    case common::Json::value_t::number_integer:
    case common::Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case common::Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case common::Json::value_t::object:
      return "map";
    case common::Json::value_t::array:
      return "sequence";
    default:
      return "value";
  }
}

common::Error type_error(const common::Json& found, std::string_view expected,
                         std::string_view key) {
  return common::Error{"invalid type: " + describe_json_value(found) + ", expected " +
                       std::string(expected) + at_key(key)};
}

common::Result<std::string> read_json_string(const common::Json& v, std::string_view key) {
  if (!v.is_string()) return type_error(v, "a string", key);
  return v.get<std::string>();
}

common::Result<std::uint32_t> read_json_u32(const common::Json& v, std::string_view key) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > 0xFFFFFFFFull)
      return common::Error{"invalid value: integer `" + v.dump() + "`, expected u32" + at_key(key)};
    return static_cast<std::uint32_t>(n);
  }
  // Parsed text without a minus sign is stored as unsigned, so a parsed integer that gets here had
  // one: -1 is refused for its value, not its type. A float such as 300.0 drops through to the
  // type error.
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0)
      return common::Error{"invalid value: integer `" + v.dump() + "`, expected u32" + at_key(key)};
    return static_cast<std::uint32_t>(n);  // "-0"
  }
  return type_error(v, "u32", key);
}

common::Result<double> read_json_f64(const common::Json& v, std::string_view key) {
  if (!v.is_number()) return type_error(v, "f64", key);
  return v.get<double>();
}

common::Result<bool> read_json_bool(const common::Json& v, std::string_view key) {
  if (!v.is_boolean()) return type_error(v, "a boolean", key);
  return v.get<bool>();
}

namespace fields {

// The pointer refers into obj, so it is good only while obj lives and keeps that member. On a
// value that is not an object, find gives end and the result is nullptr.
const common::Json* field(const common::Json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

common::Error missing(std::string_view key) {
  return common::Error{"missing field `" + std::string(key) + "`"};
}

common::Status read_text(const common::Json& obj, std::string_view key, std::string& out) {
  const common::Json* v = field(obj, key);
  if (!v) return missing(key);
  auto r = read_json_string(*v, key);
  if (!r) return r.failure();
  out = std::move(r.value());
  return common::ok_status();
}

common::Status read_opt_text(const common::Json& obj, std::string_view key,
                             std::optional<std::string>& out) {
  const common::Json* v = field(obj, key);
  if (!v || v->is_null()) return common::ok_status();
  auto r = read_json_string(*v, key);
  if (!r) return r.failure();
  out = std::move(r.value());
  return common::ok_status();
}

common::Status read_opt_bool(const common::Json& obj, std::string_view key,
                             std::optional<bool>& out) {
  const common::Json* v = field(obj, key);
  if (!v || v->is_null()) return common::ok_status();
  auto r = read_json_bool(*v, key);
  if (!r) return r.failure();
  out = r.value();
  return common::ok_status();
}

common::Status read_u64(const common::Json& obj, std::string_view key, std::uint64_t& out) {
  const common::Json* v = field(obj, key);
  if (!v) return missing(key);
  // A parsed negative is stored as signed and so fails here as a wrong type: -1 gives "invalid
  // type", where read_json_u32 says "invalid value".
  if (!v->is_number_unsigned()) return type_error(*v, "u64", key);
  out = v->get<std::uint64_t>();
  return common::ok_status();
}

}  // namespace fields

}  // namespace state

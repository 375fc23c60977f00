/*
 * Reads typed fields out of a JSON record that may be an object or a positional array. Fields::of
 * checks the outer shape once; each getter then finds its value through get() and either converts
 * it or returns a refusal. Getters for optional fields accept an absent or null value, the others
 * refuse both.
 */
#include "ai/record_read.h"

#include "state/json_read.h"

namespace ai::rec {

std::optional<std::int64_t> as_i64(const common::Json& v) {
  // Unsigned numbers are handled first because is_number_integer() is true for them as well, and a
  // plain conversion would wrap. 9223372036854775807 is returned, while 9223372036854775808 gives
  // none.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> as_u64(const common::Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // An integer may be held as signed even when it is not negative, for example when built from an
  // int in code, so 5 is accepted in that form and -5 is not.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

common::Result<Fields> Fields::of(const common::Json& value, std::string_view expected,
                                  const std::vector<std::string_view>& names) {
  if (!value.is_object() && !value.is_array()) return state::type_error(value, expected, "");
  // Only a too long array is refused here. A shorter one passes, and the gap shows up when a
  // getter asks for a field beyond its end.
  if (value.is_array() && value.size() > names.size()) {
    return common::Error{"invalid length " + std::to_string(value.size()) + ", expected " +
                         std::string(expected) + " with " + std::to_string(names.size()) +
                         " elements"};
  }
  Fields f;
  // Only a pointer to the value is kept, and the names are views, so the JSON value and the names'
  // text must both outlive the Fields object.
  f.value_ = &value;
  f.expected_ = std::string(expected);
  f.names_ = names;
  return f;
}

const common::Json* Fields::get(std::string_view name) const {
  if (value_->is_object()) {
    auto it = value_->find(std::string(name));
    return it == value_->end() ? nullptr : &*it;
  }
  // A field's place in names_ is its index in the array. With names role and content, ["user"]
  // gives "user" for role and nullptr for content.
  for (std::size_t i = 0; i < names_.size() && i < value_->size(); ++i)
    if (names_[i] == name) return &(*value_)[i];
  return nullptr;
}

common::Error Fields::missing(std::string_view name) const {
  // An array has no keys to name, so the refusal gives its length: the example above reports
  // length 1 where 2 elements were expected.
  if (value_->is_array()) {
    return common::Error{"invalid length " + std::to_string(value_->size()) + ", expected " +
                         expected_ + " with " + std::to_string(names_.size()) + " elements"};
  }
  return common::Error{"missing field `" + std::string(name) + "`"};
}

common::Result<std::string> Fields::text(std::string_view name) const {
  const common::Json* v = get(name);
  if (v == nullptr) return missing(name);
  return state::read_json_string(*v, name);
}

common::Result<std::optional<std::string>> Fields::opt_text(std::string_view name) const {
  const common::Json* v = get(name);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  auto r = state::read_json_string(*v, name);
  if (!r) return r.failure();
  return std::optional<std::string>(std::move(*r));
}

common::Result<std::int64_t> Fields::i64(std::string_view name) const {
  const common::Json* v = get(name);
  if (v == nullptr) return missing(name);
  // A value such as 3.0 is stored as floating point, so it is refused as a type error and not
  // rounded.
  if (auto n = as_i64(*v)) return *n;
  return state::type_error(*v, "i64", name);
}

common::Result<std::optional<std::int64_t>> Fields::opt_i64(std::string_view name) const {
  const common::Json* v = get(name);
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>();
  if (auto n = as_i64(*v)) return std::optional<std::int64_t>(*n);
  return state::type_error(*v, "i64", name);
}

common::Result<std::uint64_t> Fields::u64(std::string_view name) const {
  const common::Json* v = get(name);
  if (v == nullptr) return missing(name);
  if (auto n = as_u64(*v)) return *n;
  return state::type_error(*v, "u64", name);
}

common::Result<std::optional<bool>> Fields::opt_bool(std::string_view name) const {
  const common::Json* v = get(name);
  if (v == nullptr || v->is_null()) return std::optional<bool>();
  auto r = state::read_json_bool(*v, name);
  if (!r) return r.failure();
  return std::optional<bool>(*r);
}

}  // namespace ai::rec

/*
 * Reads single arguments out of a command's JSON object. Each reader looks its key up with `find`,
 * checks the JSON type without converting between types, and returns the value or an error naming
 * command and key. Required readers fail on an absent key, while the optional ones give an empty
 * optional for an absent key and for null alike. The integer readers share two templates over
 * `read_int`, and the id and page readers add their rule on top of the plain text and integer
 * readers.
 */
#include "app/args.h"

#include <limits>

namespace app::args {

// Goes through `invalid`, so an absent key gives the same kind of error as an unreadable value and
// differs only in its reason.
common::Error missing(std::string_view command, std::string_view key) {
  std::string reason = "command ";
  reason.append(command).append(" missing required key ").append(key);
  return invalid(command, key, reason);
}

common::Error invalid(std::string_view command, std::string_view key, std::string_view reason) {
  return shell::invalid_args(command, key, reason);
}

std::string missing_text(std::string_view command, std::string_view key) {
  return missing(command, key).text;
}

std::string invalid_text(std::string_view command, std::string_view key, std::string_view reason) {
  return invalid(command, key, reason).text;
}

// The pointer leads into `args` and is good only while that object lives unchanged. A key holding
// null is found: the result is then a pointer to a null value, not nullptr, which is why the
// optional readers test for both.
const common::Json* find(const common::Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

namespace {

using common::Error;
using common::Json;
using common::Result;

// What the reader found instead of what it expected.
std::string found(const Json& v) {
  // The library's type name is "number" for integers and floats alike, so a refused 3.0 would read
  // "expected a signed 64-bit integer, found number". Adding the kind and the value shows why it
  // was refused.
  if (v.is_number_float()) return "floating point number " + v.dump();
  return v.type_name();
}

std::string mismatch(std::string_view expected, const Json& v) {
  std::string s = "expected ";
  s.append(expected).append(", found ").append(found(v));
  return s;
}

// An integral JSON number within [lo, hi]; floats (3.0 included) and texts are refused.
template <class T>
Result<T> read_int(const Json& v, std::string_view command, std::string_view key,
                   std::string_view expected) {
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  // Unsigned must be tested first, because `is_number_integer` is also true for unsigned values.
  // Reading those as int64 would turn anything above the int64 maximum into a negative number.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // A value that is too large does not return here but falls through to the range error at the
    // end: for a 16-bit read, 65535 is returned and 70000 goes on.
    if (n <= static_cast<std::uint64_t>(hi)) return static_cast<T>(n);
  } else if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // The `n < 0` test keeps a negative number away from the unsigned comparison, where -5 would
    // become a huge value and be refused even for a signed type. For unsigned types `lo` is 0, so
    // -1 already fails the first half.
    if (n >= static_cast<std::int64_t>(lo) &&
        (n < 0 || static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(hi)))
      return static_cast<T>(n);
  } else {
    return invalid(command, key, mismatch(expected, v));
  }
  // Only integral numbers that do not fit arrive here. For 70000 read as 16 bits the reason is
  // "expected an unsigned 16-bit integer, found 70000, which is out of range".
  std::string reason = "expected ";
  reason.append(expected).append(", found ").append(v.dump()).append(", which is out of range");
  return invalid(command, key, reason);
}

// Null counts as present here, so it is refused by `read_int` as a wrong type and not reported as
// a missing key.
template <class T>
Result<T> required_int(const Json& args, std::string_view command, std::string_view key,
                       std::string_view expected) {
  const Json* v = find(args, key);
  if (v == nullptr) return missing(command, key);
  return read_int<T>(*v, command, key, expected);
}

template <class T>
Result<std::optional<T>> optional_int(const Json& args, std::string_view command,
                                      std::string_view key, std::string_view expected) {
  const Json* v = find(args, key);
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  // Only absence and null give an empty optional; a value that is present but unreadable is still
  // an error, never taken as not given.
  auto r = read_int<T>(*v, command, key, expected);
  if (!r.ok()) return r.failure();
  return std::optional<T>{r.value()};
}

// These complete the sentence "expected ..., found ...", so each carries its article.
constexpr std::string_view kString = "a string";
constexpr std::string_view kBool = "a boolean";
constexpr std::string_view kI64 = "a signed 64-bit integer";
constexpr std::string_view kU32 = "an unsigned 32-bit integer";
constexpr std::string_view kU16 = "an unsigned 16-bit integer";
constexpr std::string_view kTexts = "an array of strings";
constexpr std::string_view kArray = "an array";

std::string page_reason(const Json& v) {
  return "expected a page number (1 or more), found " + v.dump();
}

}  // namespace

Result<std::string> text(const Json& args, std::string_view command, std::string_view key) {
  const Json* v = find(args, key);
  if (v == nullptr) return missing(command, key);
  if (!v->is_string()) return invalid(command, key, mismatch(kString, *v));
  return v->get<std::string>();
}

Result<std::optional<std::string>> opt_text(const Json& args, std::string_view command,
                                            std::string_view key) {
  const Json* v = find(args, key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return invalid(command, key, mismatch(kString, *v));
  return std::optional<std::string>{v->get<std::string>()};
}

namespace {

// Why `value` cannot be an id of ours, or "" when it can.
std::string id_problem(std::string_view value) {
  // The limit counts bytes, not characters: 256 bytes pass and 257 do not, so 86 characters of
  // three UTF-8 bytes each (258) are already too long.
  if (value.size() > kMaxIdBytes)
    return "longer than " + std::to_string(kMaxIdBytes) + " bytes, so no id";
  // Read as unsigned char because the bytes of non-ASCII UTF-8 text are 0x80 and above; as signed
  // chars they would be negative, fall below 0x20 and be refused as control characters. An empty
  // text has no byte to refuse and passes.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) return "holds a control character, so no id";
  }
  return "";
}

}  // namespace

Result<std::string> id(const Json& args, std::string_view command, std::string_view key) {
  auto value = text(args, command, key);
  // A missing key or a wrong type keeps the error that `text` gave; the id rule is applied only to
  // a text that was read.
  if (!value) return value;
  if (auto why = id_problem(*value); !why.empty()) return invalid(command, key, why);
  return value;
}

Result<std::optional<std::string>> opt_id(const Json& args, std::string_view command,
                                          std::string_view key) {
  auto value = opt_text(args, command, key);
  // The first test is for a failed read, the second for an id that was not given. Both return as
  // they are, and only after them is the double dereference below valid.
  if (!value || !*value) return value;
  if (auto why = id_problem(**value); !why.empty()) return invalid(command, key, why);
  return value;
}

Result<bool> boolean(const Json& args, std::string_view command, std::string_view key) {
  const Json* v = find(args, key);
  if (v == nullptr) return missing(command, key);
  if (!v->is_boolean()) return invalid(command, key, mismatch(kBool, *v));
  return v->get<bool>();
}

Result<std::optional<bool>> opt_boolean(const Json& args, std::string_view command,
                                        std::string_view key) {
  const Json* v = find(args, key);
  if (v == nullptr || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return invalid(command, key, mismatch(kBool, *v));
  return std::optional<bool>{v->get<bool>()};
}

Result<std::int64_t> i64(const Json& args, std::string_view command, std::string_view key) {
  return required_int<std::int64_t>(args, command, key, kI64);
}
Result<std::optional<std::int64_t>> opt_i64(const Json& args, std::string_view command,
                                            std::string_view key) {
  return optional_int<std::int64_t>(args, command, key, kI64);
}
Result<std::int64_t> page_no(const Json& args, std::string_view command, std::string_view key) {
  auto n = i64(args, command, key);
  // Looking the key up again cannot give nullptr, since the integer was just read from it. The
  // second lookup fetches the JSON value for the message, so 0 gives "expected a page number (1 or
  // more), found 0".
  if (n.ok() && *n < 1) return invalid(command, key, page_reason(*find(args, key)));
  return n;
}
Result<std::optional<std::int64_t>> opt_page_no(const Json& args, std::string_view command,
                                                std::string_view key) {
  auto n = opt_i64(args, command, key);
  // The three tests depend on their order: the read succeeded, a number was given, and only then
  // is it compared. An absent page is therefore returned as none and not refused.
  if (n.ok() && *n && **n < 1) {
    return invalid(command, key, page_reason(*find(args, key)));
  }
  return n;
}
Result<std::uint32_t> u32(const Json& args, std::string_view command, std::string_view key) {
  return required_int<std::uint32_t>(args, command, key, kU32);
}
Result<std::optional<std::uint32_t>> opt_u32(const Json& args, std::string_view command,
                                             std::string_view key) {
  return optional_int<std::uint32_t>(args, command, key, kU32);
}
Result<std::uint16_t> u16(const Json& args, std::string_view command, std::string_view key) {
  return required_int<std::uint16_t>(args, command, key, kU16);
}
Result<std::optional<std::uint16_t>> opt_u16(const Json& args, std::string_view command,
                                             std::string_view key) {
  return optional_int<std::uint16_t>(args, command, key, kU16);
}

Result<std::vector<std::string>> text_list(const Json& args, std::string_view command,
                                           std::string_view key) {
  const Json* v = find(args, key);
  if (v == nullptr) return missing(command, key);
  if (!v->is_array()) return invalid(command, key, mismatch(kTexts, *v));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (std::size_t i = 0; i < v->size(); ++i) {
    const Json& e = (*v)[i];
    // One element of another type refuses the whole list, so a caller never gets a shortened one.
    // For ["a", 5] the reason is "expected an array of strings, found number at index 1". An empty
    // array is a valid, empty list.
    if (!e.is_string()) {
      return invalid(command, key, mismatch(kTexts, e) + " at index " + std::to_string(i));
    }
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<Json> json(const Json& args, std::string_view command, std::string_view key) {
  const Json* v = find(args, key);
  if (v == nullptr) return missing(command, key);
  // Returns a copy, so the result does not depend on the lifetime of `args`.
  return *v;
}

Result<std::optional<Json>> opt_json(const Json& args, std::string_view command,
                                     std::string_view key) {
  const Json* v = find(args, key);
  // Null becomes an empty optional here, whereas `json` hands it on as a value. A command that
  // must tell null from an absent key cannot do so with this reader.
  if (v == nullptr || v->is_null()) return std::optional<Json>{};
  return std::optional<Json>{*v};
}

Result<Json> json_list(const Json& args, std::string_view command, std::string_view key) {
  const Json* v = find(args, key);
  if (v == nullptr) return missing(command, key);
  // Only the outer type is checked. The elements may be of any type, null included, so whoever
  // uses the list has to check them.
  if (!v->is_array()) return invalid(command, key, mismatch(kArray, *v));
  return *v;
}

Result<std::optional<Json>> opt_json_list(const Json& args, std::string_view command,
                                          std::string_view key) {
  const Json* v = find(args, key);
  // An empty array is not the same as none: it comes back as an optional holding an array of no
  // elements.
  if (v == nullptr || v->is_null()) return std::optional<Json>{};
  if (!v->is_array()) return invalid(command, key, mismatch(kArray, *v));
  return std::optional<Json>{*v};
}

}  // namespace app::args

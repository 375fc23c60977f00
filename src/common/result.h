// A value or the user-facing error: how every operation answers. An error is its text (in
// Chinese, what the user reads) and, where something decides on it or words it in another
// language, its kind: the stable name of one entry of its subsystem's error enum, with the
// variable parts the text was made from.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace common {

// The named variable parts of an error's text ("url", "detail", ...), in the order written.
using ErrorFields = std::vector<std::pair<std::string, std::string>>;

// The field named `key`, or an empty text.
inline std::string error_field(const ErrorFields& fields, std::string_view key) {
  for (const auto& [k, v] : fields)
    if (k == key) return v;
  return {};
}

struct ErrorKind {
  std::string name;  // "<subsystem>.<kind>"; empty for an error that has no kind
  ErrorFields fields;
};

struct Error {
  std::string text;
  ErrorKind kind = {};
};

// An error of a subsystem's kind: `error_kind_name(kind)` (found by argument-dependent lookup
// beside the subsystem's enum) names it on the wire.
template <class Kind>
requires std::is_enum_v<Kind> Error kinded_error(Kind kind, std::string text,
                                                 ErrorFields fields = {}) {
  return Error{std::move(text), ErrorKind{std::string(error_kind_name(kind)), std::move(fields)}};
}

// Whether `error` is of the subsystem's `kind`: decisions compare kinds, never names written out.
template <class Kind>
requires std::is_enum_v<Kind>
bool is_kind(const Error& error, Kind kind) { return error.kind.name == error_kind_name(kind); }

// The same failure with the caller's words before its text ("删除文献失败: " …); its kind and
// fields stay, so the interface still words it by its kind.
inline Error with_words(std::string_view words, Error error) {
  error.text.insert(0, words);
  return error;
}

// The same failure with the caller's words after its text (" (标准输出 12 字节…)"); kind and
// fields stay.
inline Error with_words_after(Error error, std::string_view words) {
  error.text.append(words);
  return error;
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  // The whole error, kind included: what is passed on when a failure is handed up unchanged.
  const Error& failure() const { return std::get<1>(v_); }
  const std::string& error_kind() const { return std::get<1>(v_).kind.name; }

 private:
  std::variant<T, Error> v_;
};

// An operation that answers nothing or an error.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace common

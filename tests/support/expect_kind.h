// Asserting a failure by its kind and the fields that matter, not by its sentence:
//   EXPECT_KIND(r, "db.no_rows");
//   EXPECT_KIND(r, "output.relative", {{"path", "m.json"}});
// The failure may be a Result or Status, a common::Error, or anything carrying an ErrorKind
// (`kind.name`, `kind.fields`) or a kind name beside its fields (`kind`, `fields`), as the
// dispatcher's answers do. The fields named must be there with those values; others may be too.
// When it differs, the whole failure is printed: text, kind and every field.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/result.h"

namespace kind_check {

struct Seen {
  bool failed = false;
  std::string text;
  std::string kind;
  common::ErrorFields fields;
};

template <class F>
Seen seen(const F& f) {
  Seen s;
  if constexpr (requires {
                  f.failure();
                  f.ok();
                }) {
    if (f.ok()) return s;
    return seen(f.failure());
  } else if constexpr (requires {
                         f.kind.name;
                         f.kind.fields;
                       }) {
    s.failed = true;
    if constexpr (requires { bool(f.ok); }) s.failed = !f.ok;
    if constexpr (requires { f.text; })
      s.text = f.text;
    else
      s.text = f.message;
    s.kind = f.kind.name;
    s.fields = f.kind.fields;
  } else {
    s.failed = !f.ok;
    s.text = f.text;
    s.kind = f.kind;
    s.fields = f.fields;
  }
  return s;
}

inline std::string describe(const Seen& s) {
  if (!s.failed) return "it did not fail";
  std::string out = "kind \"" + s.kind + "\", fields {";
  for (const auto& [k, v] : s.fields) out += " " + k + "=\"" + v + "\"";
  return out + " }, text \"" + s.text + "\"";
}

template <class F>
::testing::AssertionResult matches(const F& failure, std::string_view kind,
                                   const common::ErrorFields& want = {}) {
  const Seen s = seen(failure);
  bool same = s.failed && s.kind == kind;
  for (const auto& [key, value] : want) {
    bool found = false;
    for (const auto& [k, v] : s.fields) found = found || (k == key && v == value);
    same = same && found;
  }
  if (same) return ::testing::AssertionSuccess();
  std::string wanted = "kind \"" + std::string(kind) + "\"";
  for (const auto& [k, v] : want) wanted += " " + k + "=\"" + v + "\"";
  return ::testing::AssertionFailure() << "wanted " << wanted << "; got " << describe(s);
}

}  // namespace kind_check

#define EXPECT_KIND(failure, ...) EXPECT_TRUE(::kind_check::matches(failure, __VA_ARGS__))
#define ASSERT_KIND(failure, ...) ASSERT_TRUE(::kind_check::matches(failure, __VA_ARGS__))

// The table of error kinds the interface words itself (tests/data/error_kinds.json): each kind's
// sample fields and the core's Chinese text made from them, and the check of a subsystem's kinds
// against it. The kinds of an error enum are its generated list (error_kind_lists.h), so a kind
// added to an enum is checked with the others.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>

#include "common/json.h"
#include "common/result.h"
#include "error_kind_lists.h"

struct ErrorKindSample {
  common::ErrorFields fields;
  std::string zh;
};

// `file` and `list` name another table of the same form (the import log's lines).
inline std::map<std::string, ErrorKindSample> error_kinds_table(
    const char* file = "tests/data/error_kinds.json", const char* list = "kinds") {
  std::ifstream in(std::filesystem::path(VT_SOURCE_DIR) / file);
  std::stringstream text;
  text << in.rdbuf();
  const common::OJson doc = common::OJson::parse(text.str());
  std::map<std::string, ErrorKindSample> out;
  for (const auto& entry : doc.at(list)) {
    ErrorKindSample s;
    for (const auto& [key, value] : entry.at("fields").items())
      s.fields.emplace_back(key, value.get<std::string>());
    s.zh = entry.at("zh").get<std::string>();
    out.emplace(entry.at("kind").get<std::string>(), std::move(s));
  }
  return out;
}

// `kind` is in the table, and `make` builds its kind, fields and text from the sample; the kind
// checked is taken out of `left`.
template <class Kind, class Make>
void check_error_kind(Kind kind, Make& make, std::map<std::string, ErrorKindSample>& left) {
  const std::string name(error_kind_name(kind));
  auto it = left.find(name);
  ASSERT_NE(it, left.end()) << name << " is not in the table the interface words";
  const common::Error e = make(kind, it->second.fields);
  EXPECT_EQ(e.kind.name, name);
  EXPECT_EQ(e.kind.fields, it->second.fields) << name;
  EXPECT_EQ(e.text, it->second.zh) << name;
  left.erase(it);
}

// Each of `kinds` is in the table, made by `make` (a function that makes some kinds of an enum).
template <class Kind, class Make>
void check_error_kinds(std::initializer_list<Kind> kinds, Make make,
                       std::map<std::string, ErrorKindSample>& left) {
  for (Kind kind : kinds) check_error_kind(kind, make, left);
}

// The kind type a maker `(Kind, const common::ErrorFields&) -> common::Error` takes.
template <class F>
struct ErrorMakerKind;
template <class C, class R, class K, class... Rest>
struct ErrorMakerKind<R (C::*)(K, Rest...) const> {
  using type = std::decay_t<K>;
};
template <class Make>
using error_maker_kind_t = typename ErrorMakerKind<decltype(&Make::operator())>::type;

// Every kind of the enum `make` takes (its generated list) is in the table, made by `make`. A kind
// checked elsewhere (one the core makes in one place rather than from its fields: the test of that
// place checks it with expect_table_sample) or that is no refusal the interface words is named in
// `apart`, with the reason at the call.
template <class Make>
void check_error_kinds(Make make, std::map<std::string, ErrorKindSample>& left,
                       std::initializer_list<error_maker_kind_t<Make>> apart = {}) {
  using Kind = error_maker_kind_t<Make>;
  for (Kind kind : error_kinds::AllOf<Kind>::kKinds) {
    bool skipped = false;
    for (Kind a : apart) skipped = skipped || a == kind;
    if (!skipped) check_error_kind(kind, make, left);
  }
}

// A kind the core makes in one place rather than from its fields: the failure a test met there
// is in the table with the sample's fields and the sample's text.
inline void expect_table_sample(const common::Error& e) {
  const auto table = error_kinds_table();
  const auto it = table.find(e.kind.name);
  ASSERT_NE(it, table.end()) << e.kind.name << " is not in the table the interface words";
  EXPECT_EQ(e.kind.fields, it->second.fields) << e.kind.name;
  EXPECT_EQ(e.text, it->second.zh) << e.kind.name;
}

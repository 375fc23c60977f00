// The table of error kinds the interface words itself (tests/data/error_kinds.json): each kind's
// sample fields and the core's Chinese text made from them, and the check of a subsystem's kinds
// against it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>

#include "common/json.h"
#include "common/result.h"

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

// Each of `kinds` is in the table, and `make` builds its kind, fields and text from the sample;
// the kinds checked are taken out of `left`.
template <class Kind, class Make>
void check_error_kinds(std::initializer_list<Kind> kinds, Make make,
                       std::map<std::string, ErrorKindSample>& left) {
  for (Kind kind : kinds) {
    const std::string name(error_kind_name(kind));
    auto it = left.find(name);
    ASSERT_NE(it, left.end()) << name << " is not in the table the interface words";
    const common::Error e = make(kind, it->second.fields);
    EXPECT_EQ(e.kind.name, name);
    EXPECT_EQ(e.kind.fields, it->second.fields) << name;
    EXPECT_EQ(e.text, it->second.zh) << name;
    left.erase(it);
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

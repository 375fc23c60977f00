// Test helpers for the database layer: a temporary vault holding the shipped base schema, and
// small readers of a database's layout.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/sqlite.h"

namespace db_test {

namespace fs = std::filesystem;

// A fresh temporary folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ =
        fs::temp_directory_path() / ("vt_db_test_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A vault root with core/schema.sql copied from the source tree.
struct Vault {
  TempDir dir;
  fs::path root = dir.path() / "vault";
  fs::path db = root / "out" / "vault" / "vantrel.db";

  Vault() {
    fs::create_directories(root / "core");
    fs::copy_file(fs::path(VT_SOURCE_DIR) / "runtime" / "core" / "schema.sql",
                  root / "core" / "schema.sql");
  }
};

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline db::Connection open(const fs::path& db_path) {
  auto c = db::open_conn(db_path);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
  return std::move(c).value();
}

inline void exec(db::Connection& c, const std::string& sql) {
  auto st = c.exec(sql);
  ASSERT_TRUE(st.ok()) << st.error() << "\n" << sql;
}

// First column of the first row, as text ("" without a row).
inline std::string scalar(db::Connection& c, const std::string& sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
  if (!st.ok()) return {};
  auto r = st->step();
  if (!r.ok() || !*r) return {};
  return st->column_text(0);
}

inline std::vector<std::string> table_names(db::Connection& c) {
  std::vector<std::string> names;
  auto st = c.prepare("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  while (st.ok()) {
    auto r = st->step();
    if (!r.ok() || !*r) break;
    names.push_back(st->column_text(0));
  }
  return names;
}

// "cid|name|type|notnull|dflt_value|pk" for every column of every table.
inline std::map<std::string, std::vector<std::string>> layout(db::Connection& c) {
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& t : table_names(c)) {
    auto st = c.prepare("PRAGMA table_info(\"" + t + "\")");
    while (st.ok()) {
      auto r = st->step();
      if (!r.ok() || !*r) break;
      std::string row;
      for (int i = 0; i < 6; ++i) {
        if (i) row += '|';
        row += st->column_is_null(i) ? "NULL" : st->column_text(i);
      }
      out[t].push_back(row);
    }
  }
  return out;
}

}  // namespace db_test

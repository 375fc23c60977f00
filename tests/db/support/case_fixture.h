// A vault with a freshly built project database, and small writers of rows that the case
// store counts and lists.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "db_test_env.h"

namespace db_test {

struct CaseDb {
  Vault vault;
  CaseDb() {
    auto st = db::ensure_schema(vault.db, vault.root);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
  }
  const fs::path& path() const { return vault.db; }
  db::Connection conn() const { return open(vault.db); }
  void exec(const std::string& sql) const {
    auto c = conn();
    db_test::exec(c, sql);
  }
  std::string scalar(const std::string& sql) const {
    auto c = conn();
    return db_test::scalar(c, sql);
  }
  // A project row with the given id and creation time (other columns at their defaults).
  void add_case(const std::string& id, const std::string& created_at = "2026-01-01 00:00:00",
                const std::string& name = "课题") const {
    exec("INSERT INTO cases (id, name, security_level, mcp_enabled, created_at) VALUES ('" + id +
         "', '" + name + "', 'saas', 1, '" + created_at + "')");
  }
  void add_document(const std::string& case_id, const std::string& doc_id,
                    const std::string& title = "文献") const {
    exec("INSERT INTO documents (id, case_id, doc_title) VALUES ('" + doc_id + "', '" + case_id +
         "', '" + title + "')");
  }
};

}  // namespace db_test

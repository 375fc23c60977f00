// Statements kept with a connection that is itself kept and used again (a pooled search
// connection), by their text, so that what runs on it prepares each statement once per
// connection rather than once per use.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/result.h"
#include "db/sqlite.h"

namespace db {

struct KeptStatements {
  sqlite3* db = nullptr;
  std::unordered_map<std::string, Statement> by_text;
};

// The statement of `sql` on `conn`: one kept for the work running on this thread, reset, or one
// prepared into `own` where the connection keeps none (or no more).
common::Result<Statement*> prepare_kept(Connection& conn, const std::string& sql,
                                        std::optional<Statement>& own);

// Makes a connection's kept statements those of this thread's work while it lives; when it ends
// every one is reset, so that none holds a read snapshot past it (declare it after a read
// transaction it spans).
class KeepStatements {
 public:
  KeepStatements(KeptStatements& kept, Connection& conn);
  ~KeepStatements();
  KeepStatements(const KeepStatements&) = delete;
  KeepStatements& operator=(const KeepStatements&) = delete;

 private:
  KeptStatements& kept_;
  KeptStatements* outer_;
};

}  // namespace db

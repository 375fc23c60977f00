// Statements kept with a pooled search connection between searches, by their text, so that a
// search's statements are prepared once per connection rather than once per search.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/result.h"
#include "db/sqlite.h"

namespace search {

struct KeptStatements {
  sqlite3* db = nullptr;
  std::unordered_map<std::string, db::Statement> by_text;
};

// The statement of `sql` on `conn`: one kept for the search running on this thread, reset, or
// one prepared into `own` where the connection keeps none (or no more).
common::Result<db::Statement*> prepare_kept(db::Connection& conn, const std::string& sql,
                                            std::optional<db::Statement>& own);

// Makes a connection's kept statements those of this thread's search while it lives; when it
// ends every one is reset, so that none holds the search's snapshot past it (declare it after
// the search's read transaction).
class KeepStatements {
 public:
  KeepStatements(KeptStatements& kept, db::Connection& conn);
  ~KeepStatements();
  KeepStatements(const KeepStatements&) = delete;
  KeepStatements& operator=(const KeepStatements&) = delete;

 private:
  KeptStatements& kept_;
  KeptStatements* outer_;
};

}  // namespace search

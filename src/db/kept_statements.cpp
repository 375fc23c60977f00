/*
 * Reuses prepared statements by their SQL text, for the connection that the innermost live
 * KeepStatements set on this thread. On another connection, or once the limit is reached,
 * prepare_kept puts a new statement into the caller's `own`, which must then outlive the returned
 * pointer.
 */
#include "db/kept_statements.h"

namespace db {
namespace {

constexpr std::size_t kMaxKeptStatements = 32;
// Those of the work running on this thread (KeepStatements).
thread_local KeptStatements* t_kept = nullptr;

}  // namespace

common::Result<Statement*> prepare_kept(Connection& conn, const std::string& sql,
                                        std::optional<Statement>& own) {
  KeptStatements* kept = t_kept != nullptr && t_kept->db == conn.raw() ? t_kept : nullptr;
  if (kept) {
    if (auto it = kept->by_text.find(sql); it != kept->by_text.end()) {
      it->second.reset();
      return &it->second;
    }
  }
  auto st = conn.prepare(sql);
  if (!st) return st.failure();
  // An unordered_map does not move its elements when it grows, so pointers handed out earlier stay
  // valid.
  if (kept && kept->by_text.size() < kMaxKeptStatements)
    return &kept->by_text.emplace(sql, std::move(*st)).first->second;
  own = std::move(*st);
  return &*own;
}

KeepStatements::KeepStatements(KeptStatements& kept, Connection& conn)
    : kept_(kept), outer_(t_kept) {
  kept_.db = conn.raw();
  t_kept = &kept_;
}

KeepStatements::~KeepStatements() {
  for (auto& [sql, st] : kept_.by_text) st.reset();
  t_kept = outer_;
}

}  // namespace db

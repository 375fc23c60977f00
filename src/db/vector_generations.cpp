#include "db/vector_generations.h"

#include <string>

namespace db {
namespace {

// Each trigger raises the generation of the projects whose vectors a change touches: the vector
// row's own project (of_row), or the projects of the vectors of the blocks that changed
// (of_blocks). Within a WHERE, an upsert's ON CONFLICT cannot be read as a join's ON.
std::string raise(const std::string& projects) {
  return "  INSERT INTO block_vector_generations(case_id, generation) " + projects +
         "\n    ON CONFLICT(case_id) DO UPDATE SET generation = generation + 1;\n";
}
std::string of_row(const char* row) { return std::string("VALUES (") + row + ".case_id, 1)"; }
std::string of_blocks(const char* ids) {
  return std::string("SELECT case_id, 1 FROM block_vectors WHERE block_id IN (") + ids + ")";
}
std::string trigger(const char* name, const char* when, const std::string& body) {
  return std::string("CREATE TRIGGER IF NOT EXISTS ") + name + " " + when + " BEGIN\n" + body +
         "END;\n";
}

// The triggers' names, as an SQL list.
constexpr const char* kTriggerNames =
    "'block_vectors_generation_insert', 'block_vectors_generation_update', "
    "'block_vectors_generation_delete', 'blocks_vector_generation_insert', "
    "'blocks_vector_generation_update', 'blocks_vector_generation_delete'";
constexpr int kTriggers = 6;

std::string generations_ddl() {
  return "CREATE TABLE IF NOT EXISTS block_vector_generations (\n"
         "  case_id TEXT PRIMARY KEY,\n"
         "  generation INTEGER NOT NULL DEFAULT 0\n"
         ");\n" +
         trigger("block_vectors_generation_insert", "AFTER INSERT ON block_vectors",
                 raise(of_row("new"))) +
         trigger("block_vectors_generation_update", "AFTER UPDATE ON block_vectors",
                 raise(of_row("old")) + raise(of_row("new"))) +
         trigger("block_vectors_generation_delete", "AFTER DELETE ON block_vectors",
                 raise(of_row("old"))) +
         trigger("blocks_vector_generation_insert", "AFTER INSERT ON blocks",
                 raise(of_blocks("new.id"))) +
         trigger("blocks_vector_generation_update",
                 "AFTER UPDATE OF id, doc_id, section_key, content_text ON blocks",
                 raise(of_blocks("old.id, new.id"))) +
         // Before the block goes, while its vectors (removed with it) are still there.
         trigger("blocks_vector_generation_delete", "BEFORE DELETE ON blocks",
                 raise(of_blocks("old.id")));
}

// How many of the named tables (an SQL list of quoted names) the database holds.
common::Result<int> tables_present(Connection& conn, const char* names) {
  auto st = conn.prepare(std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                                     "name IN (") +
                         names + ")");
  if (!st) return common::Error{st.error()};
  if (auto r = st->step_row(); !r) return common::Error{r.error()};
  return static_cast<int>(st->column_int64(0));
}

// Whether the database holds the table and every trigger.
common::Result<bool> has_generations(Connection& conn) {
  auto st = conn.prepare(std::string("SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND "
                                     "name = 'block_vector_generations') OR (type = 'trigger' AND "
                                     "name IN (") +
                         kTriggerNames + "))");
  if (!st) return common::Error{st.error()};
  if (auto r = st->step_row(); !r) return common::Error{r.error()};
  return st->column_int64(0) == kTriggers + 1;
}

// Where any part was missing, changes may have gone uncounted: every project's generation starts
// again from the present time in microseconds, which no count kept before can equal.
constexpr const char* kRestart =
    "INSERT INTO block_vector_generations(case_id, generation) "
    "SELECT id, CAST((julianday('now') - 2440587.5) * 86400000000.0 AS INTEGER) FROM "
    "(SELECT id FROM cases UNION SELECT case_id FROM block_vectors) WHERE true "
    "ON CONFLICT(case_id) DO UPDATE SET generation = MAX(excluded.generation, generation + 1)";

}  // namespace

common::Status ensure_vector_generations(Connection& conn) {
  auto has = has_generations(conn);
  if (!has) return common::Error{has.error()};
  if (*has) return common::ok_status();
  auto tables = tables_present(conn, "'blocks', 'block_vectors'");
  if (!tables) return common::Error{tables.error()};
  if (*tables < 2) return common::ok_status();
  auto tx = Transaction::begin(conn, Transaction::Kind::kImmediate);
  if (!tx) return common::Error{tx.error()};
  // Another connection may have made it while this one waited for the write lock.
  has = has_generations(conn);
  if (!has) return common::Error{has.error()};
  if (*has) return common::ok_status();
  if (auto st = conn.exec(generations_ddl()); !st) return st;
  auto cases = tables_present(conn, "'cases'");
  if (!cases) return common::Error{cases.error()};
  if (*cases == 1) {
    if (auto st = conn.exec(kRestart); !st) return st;
  }
  return tx->commit();
}

common::Result<Statement> prepare_vector_generation(Connection& conn) {
  return conn.prepare(std::string("SELECT CASE WHEN (SELECT COUNT(*) FROM sqlite_master WHERE type "
                                  "= 'trigger' AND name IN (") +
                      kTriggerNames + ")) = " + std::to_string(kTriggers) +
                      " THEN COALESCE((SELECT generation FROM block_vector_generations WHERE "
                      "case_id = ?1), 0) END");
}

}  // namespace db

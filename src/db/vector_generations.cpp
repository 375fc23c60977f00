#include "db/vector_generations.h"

#include <string>

#include "db/schema_source.h"

namespace db {
namespace {

// The triggers' names, as an SQL list.
constexpr const char* kTriggerNames =
    "'block_vectors_generation_insert', 'block_vectors_generation_update', "
    "'block_vectors_generation_delete', 'blocks_vector_generation_insert', "
    "'blocks_vector_generation_update', 'blocks_vector_generation_delete', "
    "'block_vectors_change_insert', 'block_vectors_change_update', 'block_vectors_change_delete', "
    "'blocks_vector_change_insert', 'blocks_vector_change_update', 'blocks_vector_change_delete'";
constexpr int kTriggers = 12;
// The tables beside the triggers.
constexpr const char* kTableNames =
    "'block_vector_generations', 'block_vector_changes', 'block_vector_change_floors'";
constexpr int kTables = 3;

// The table and its triggers, as the schema writes them.
common::Status create_generations(Connection& conn) {
  for (const char* name :
       {"block_vector_generations", "block_vectors_generation_insert",
        "block_vectors_generation_update", "block_vectors_generation_delete",
        "blocks_vector_generation_insert", "blocks_vector_generation_update",
        "blocks_vector_generation_delete", "block_vector_changes", "block_vector_change_floors",
        "block_vectors_change_insert", "block_vectors_change_update", "block_vectors_change_delete",
        "blocks_vector_change_insert", "blocks_vector_change_update",
        "blocks_vector_change_delete"}) {
    const SchemaObject* obj = schema_object(name);
    if (!obj) return common::Error{std::string("no such object in the schema: ") + name};
    if (auto st = conn.exec(obj->sql); !st) return st;
  }
  return common::ok_status();
}

// How many of the named tables (an SQL list of quoted names) the database holds.
common::Result<int> tables_present(Connection& conn, const char* names) {
  auto st = conn.prepare(std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                                     "name IN (") +
                         names + ")");
  if (!st) return st.failure();
  if (auto r = st->step_row(); !r) return r.failure();
  return static_cast<int>(st->column_int64(0));
}

// Whether the database holds the table and every trigger.
common::Result<bool> has_generations(Connection& conn) {
  auto st =
      conn.prepare(std::string("SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND "
                               "name IN (") +
                   kTableNames + ")) OR (type = 'trigger' AND name IN (" + kTriggerNames + "))");
  if (!st) return st.failure();
  if (auto r = st->step_row(); !r) return r.failure();
  return st->column_int64(0) == kTriggers + kTables;
}

// Where any part was missing, changes may have gone uncounted: every project's generation starts
// again from the present time in microseconds, which no count kept before can equal.
constexpr const char* kRestart =
    "INSERT INTO block_vector_generations(case_id, generation) "
    "SELECT id, CAST((julianday('now') - 2440587.5) * 86400000000.0 AS INTEGER) FROM "
    "(SELECT id FROM cases UNION SELECT case_id FROM block_vectors) WHERE true "
    "ON CONFLICT(case_id) DO UPDATE SET generation = MAX(excluded.generation, generation + 1)";

constexpr const char* kFloors =
    "INSERT INTO block_vector_change_floors(case_id, generation) "
    "SELECT case_id, generation FROM block_vector_generations WHERE true "
    "ON CONFLICT(case_id) DO UPDATE SET generation = MAX(excluded.generation, generation)";

}  // namespace

common::Status ensure_vector_generations(Connection& conn) {
  auto has = has_generations(conn);
  if (!has) return has.failure();
  if (*has) return common::ok_status();
  auto tables = tables_present(conn, "'blocks', 'block_vectors'");
  if (!tables) return tables.failure();
  if (*tables < 2) return common::ok_status();
  auto tx = Transaction::begin(conn, Transaction::Kind::kImmediate);
  if (!tx) return tx.failure();
  // Another connection may have made it while this one waited for the write lock.
  has = has_generations(conn);
  if (!has) return has.failure();
  if (*has) return common::ok_status();
  if (auto st = create_generations(conn); !st) return st;
  auto cases = tables_present(conn, "'cases'");
  if (!cases) return cases.failure();
  if (*cases == 1) {
    if (auto st = conn.exec(kRestart); !st) return st;
  }
  // The list of changed rows starts here: a copy of an older count cannot be brought up to date
  // from it.
  if (auto st = conn.exec(kFloors); !st) return st;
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

#include "db/block_grams.h"

#include <string_view>

namespace db {
namespace {

// As in core/schema.sql, statement for statement, so new and migrated databases hold the same
// definitions.
constexpr std::string_view kGramIndexDdl = R"SQL(
CREATE VIEW IF NOT EXISTS blocks_grams_text(block_rowid, grams) AS
  SELECT b.rowid, (
    SELECT group_concat(hex(lower(substr(s.t, j.key + 1, 1))) || ' ' || hex(lower(substr(s.t, j.key + 1, 2))), ' ')
    FROM (SELECT CAST(b.content_text AS TEXT) AS t) s,
      json_each('[' || substr(replace(hex(zeroblob(length(s.t))), '00', '0,'), 1, 2 * length(s.t) - 1) || ']') j)
  FROM blocks b;
CREATE VIRTUAL TABLE IF NOT EXISTS blocks_grams USING fts5(
  grams, content='', tokenize='ascii', detail='none', columnsize=0);
CREATE TRIGGER IF NOT EXISTS blocks_grams_after_insert AFTER INSERT ON blocks BEGIN
  INSERT INTO blocks_grams(rowid, grams)
    SELECT block_rowid, grams FROM blocks_grams_text WHERE block_rowid = new.rowid;
END;
CREATE TRIGGER IF NOT EXISTS blocks_grams_before_delete BEFORE DELETE ON blocks BEGIN
  INSERT INTO blocks_grams(blocks_grams, rowid, grams)
    SELECT 'delete', block_rowid, grams FROM blocks_grams_text WHERE block_rowid = old.rowid;
END;
CREATE TRIGGER IF NOT EXISTS blocks_grams_before_update BEFORE UPDATE ON blocks
  WHEN old.content_text IS NOT new.content_text OR old.rowid IS NOT new.rowid BEGIN
  INSERT INTO blocks_grams(blocks_grams, rowid, grams)
    SELECT 'delete', block_rowid, grams FROM blocks_grams_text WHERE block_rowid = old.rowid;
END;
CREATE TRIGGER IF NOT EXISTS blocks_grams_after_update AFTER UPDATE ON blocks
  WHEN old.content_text IS NOT new.content_text OR old.rowid IS NOT new.rowid BEGIN
  INSERT INTO blocks_grams(rowid, grams)
    SELECT block_rowid, grams FROM blocks_grams_text WHERE block_rowid = new.rowid;
END;
)SQL";

constexpr std::string_view kGramFill =
    "INSERT INTO blocks_grams(rowid, grams) SELECT block_rowid, grams FROM blocks_grams_text";

common::Result<bool> table_exists(Connection& conn, std::string_view name) {
  auto st = conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!st) return common::Error{st.error()};
  st->bind(1, name);
  if (auto r = st->step_row(); !r) return common::Error{r.error()};
  return st->column_int64(0) != 0;
}

}  // namespace

common::Result<bool> has_block_grams(Connection& conn) {
  return table_exists(conn, "blocks_grams");
}

common::Status ensure_block_grams(Connection& conn) {
  auto built = has_block_grams(conn);
  if (!built) return common::Error{built.error()};
  if (*built) return common::ok_status();
  auto blocks = table_exists(conn, "blocks");
  if (!blocks) return common::Error{blocks.error()};
  if (!*blocks) return common::ok_status();  // nothing to index yet

  auto tx = Transaction::begin(conn, Transaction::Kind::kImmediate);
  if (!tx) return common::Error{tx.error()};
  // Another connection may have built it while this one waited for the write lock.
  built = has_block_grams(conn);
  if (!built) return common::Error{built.error()};
  if (*built) return common::ok_status();
  if (auto st = conn.exec(kGramIndexDdl); !st) return st;
  if (auto st = conn.exec(kGramFill); !st) return st;
  return tx->commit();
}

}  // namespace db

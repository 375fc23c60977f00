#include "db/block_grams.h"

#include <string>
#include <string_view>
#include <vector>

#include "db/schema_source.h"

namespace db {
namespace {

struct TextIndex {
  std::string_view name;
  // Fills the index from the blocks, whatever it held before.
  std::string_view rebuild;
};

constexpr TextIndex kTextIndexes[] = {
    {"blocks_fts", "INSERT INTO blocks_fts(blocks_fts) VALUES ('rebuild')"},
    // Contentless: emptied, then filled from the view that defines its terms.
    {"blocks_grams",
     "INSERT INTO blocks_grams(blocks_grams) VALUES ('delete-all');"
     "INSERT INTO blocks_grams(rowid, grams) SELECT block_rowid, grams FROM blocks_grams_text"},
};

common::Result<bool> object_exists(Connection& conn, std::string_view name) {
  auto st = conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = ?1");
  if (!st) return st.failure();
  st->bind(1, name);
  if (auto r = st->step_row(); !r) return r.failure();
  return st->column_int64(0) != 0;
}

// The index's statements in the schema, in order: its table, and the views and triggers named
// after it.
common::Result<std::vector<const SchemaObject*>> parts_of(std::string_view index) {
  const auto& objects = schema_objects();
  if (!objects) return objects.failure();
  std::vector<const SchemaObject*> parts;
  const std::string prefix = std::string(index) + "_";
  for (const SchemaObject& obj : *objects) {
    bool named_after = (obj.kind == SchemaKind::kView || obj.kind == SchemaKind::kTrigger) &&
                       obj.name.rfind(prefix, 0) == 0;
    if (obj.name == index || named_after) parts.push_back(&obj);
  }
  return parts;
}

common::Result<bool> all_present(Connection& conn, const std::vector<const SchemaObject*>& parts) {
  for (const SchemaObject* part : parts) {
    auto have = object_exists(conn, part->name);
    if (!have) return have;
    if (!*have) return false;
  }
  return true;
}

common::Status ensure_text_index(Connection& conn, const TextIndex& index) {
  auto parts = parts_of(index.name);
  if (!parts) return parts.failure();
  auto complete = all_present(conn, *parts);
  if (!complete) return complete.failure();
  if (*complete) return common::ok_status();
  auto blocks = object_exists(conn, "blocks");
  if (!blocks) return blocks.failure();
  if (!*blocks) return common::ok_status();  // nothing to index yet

  auto tx = Transaction::begin(conn, Transaction::Kind::kImmediate);
  if (!tx) return tx.failure();
  // Another connection may have built it while this one waited for the write lock.
  complete = all_present(conn, *parts);
  if (!complete) return complete.failure();
  if (*complete) return common::ok_status();
  for (const SchemaObject* part : *parts) {
    if (auto st = conn.exec(part->sql); !st) return st;
  }
  if (auto st = conn.exec(index.rebuild); !st) return st;
  return tx->commit();
}

}  // namespace

common::Result<bool> has_block_grams(Connection& conn) {
  return object_exists(conn, "blocks_grams");
}

common::Status ensure_block_text_indexes(Connection& conn) {
  common::Status first = common::ok_status();
  for (const TextIndex& index : kTextIndexes) {
    auto st = ensure_text_index(conn, index);
    if (!st && first) first = st;
  }
  return first;
}

}  // namespace db

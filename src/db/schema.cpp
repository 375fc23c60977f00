#include "db/schema.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "db/block_grams.h"
#include "db/connection.h"
#include "db/repairs.h"
#include "db/schema_source.h"
#include "db/vector_generations.h"

namespace db {

namespace fs = std::filesystem;

namespace {

// --- bringing an existing database up to the schema ------------------------------

// Data that a newly added column needs beyond its default. A back-fill runs only in the check
// that added its column; its failure is ignored.
struct Backfill {
  std::string_view table;
  std::string_view column;
  std::string_view statement;
};

constexpr Backfill kBackfills[] = {
    {"cases", "trial_stage",
     "UPDATE cases SET trial_stage = CASE "
     "WHEN practice_area = 'non_litigation' THEN 'non_litigation' "
     "WHEN client_side IN ('claimant', 'respondent') AND practice_area = 'administrative' "
     "THEN 'admin_review' "
     "WHEN client_side IN ('claimant', 'respondent') THEN 'arbitration' "
     "ELSE 'first_instance' END"},
    {"cases", "client_party_role",
     "UPDATE cases SET client_party_role = CASE WHEN client_side = 'na' THEN '' ELSE "
     "client_side END WHERE client_party_role = ''"},
};

// Adds the table's missing columns in the schema's order, each with its definition there; a
// failed addition stops with its message.
common::Status add_missing_columns(Connection& conn, const SchemaObject& table) {
  auto existing = conn.column_names(table.name);
  if (!existing)
    return common::with_words("读取 " + table.name + " 表结构失败: ", existing.failure());
  std::set<std::string> have(existing->begin(), existing->end());
  for (const SchemaColumn& col : table.columns) {
    if (have.count(col.name) != 0) continue;
    if (auto st = conn.exec("ALTER TABLE " + table.name + " ADD COLUMN " + col.definition); !st) {
      return common::with_words("迁移 " + table.name + "." + col.name + " 列失败: ", st.failure());
    }
    have.insert(col.name);
    for (const Backfill& b : kBackfills) {
      if (b.table == table.name && b.column == col.name) (void)conn.exec(b.statement);
    }
  }
  return common::ok_status();
}

common::Result<std::unordered_set<std::string>> object_names(Connection& conn) {
  std::unordered_set<std::string> names;
  auto st = conn.prepare("SELECT name FROM sqlite_master");
  if (!st) return common::with_words("读取数据库表列表失败: ", st.failure());
  while (true) {
    auto row = st->step();
    if (!row) return common::with_words("读取数据库表列表失败: ", row.failure());
    if (!*row) break;
    names.insert(st->column_text(0));
  }
  return names;
}

common::Status create_from_schema(Connection& conn) {
  if (auto st = conn.exec(schema_text()); !st) {
    return common::with_words("初始化数据库 Schema 失败: ", st.failure());
  }
  return common::ok_status();
}

// Brings the database up to the schema: missing tables as the schema writes them, missing
// columns with their definitions there, then missing indexes, then the text indexes with their
// views and triggers. Every step tests what exists first.
common::Status migrate(Connection& conn) {
  const auto& objects = schema_objects();
  if (!objects) return common::with_words("读取内置数据库结构失败: ", objects.failure());
  auto present = object_names(conn);
  if (!present) return present.failure();

  // The tables and indexes of the text indexes are made with the rest of their index, built from
  // the blocks (prepare_block_text_indexes below): one made empty here would be taken as built.
  for (const SchemaObject& obj : *objects) {
    if (obj.kind != SchemaKind::kTable || is_text_index_part(obj.name)) continue;
    if (present->count(obj.name) == 0) {
      if (auto st = conn.exec(obj.sql); !st) {
        return common::with_words("迁移 " + obj.name + " 表失败: ", st.failure());
      }
    } else if (auto st = add_missing_columns(conn, obj); !st) {
      return st;
    }
  }
  for (const SchemaObject& obj : *objects) {
    if (obj.kind != SchemaKind::kIndex || present->count(obj.name) != 0 ||
        is_text_index_part(obj.name))
      continue;
    if (auto st = conn.exec(obj.sql); !st) {
      return common::with_words("迁移 " + obj.name + " 索引失败: ", st.failure());
    }
  }
  // The list of changes the sidecar's rules extraction keeps (its triggers, named "rules_..."):
  // a missing one is created as the schema writes it. Until every one is there, the extraction
  // reads the whole project and makes any still missing itself, so a failure here fails nothing.
  for (const SchemaObject& obj : *objects) {
    if (obj.kind != SchemaKind::kTrigger || obj.name.rfind("rules_", 0) != 0 ||
        present->count(obj.name) != 0)
      continue;
    (void)conn.exec(obj.sql);
  }
  // A text index missing a part, or of an earlier definition, is rebuilt beside the one in use
  // by the rebuild in steps that runs beside the commands (app/background_fold.h); here it only
  // begins, in one short transaction. Until then searches use what the database has, and short
  // query words without the character-gram index are found by scanning, with the same hits. A
  // failure (a writer holding the lock too long, a full disk) is met again at the next check.
  (void)prepare_block_text_indexes(conn);
  // Block texts written without their search form since the last fold: one batch here, as a
  // search folds, so that the check stays short; the rest stay found as written until later
  // searches or fold_pending_in_steps fold them.
  (void)fold_pending_search_text(conn, kBusyTimeoutMs, kSearchFoldBatch);
  // Without the counter of vector changes, any change of the database reloads the copies of the
  // vectors that searches keep; a failed step is tried again at the next check.
  (void)ensure_vector_generations(conn);
  return common::ok_status();
}

// None of the repairs may fail the check.
void run_repairs(Connection& conn, const fs::path& db_path, const fs::path& vault_root) {
  try {
    std::error_code ec;
    fs::path canonical_vault = fs::canonical(vault_root, ec);
    if (!ec) {
      fs::path db_dir = db_path.parent_path();
      fs::path copies = (db_dir.empty() ? vault_root : db_dir) / "sources";
      heal_external_sources_and_page_images(conn, vault_root, canonical_vault, copies);
    }
  } catch (...) {
  }
  try {
    heal_bundle_provenance_and_tail_misattribution(conn);
  } catch (...) {
  }
  try {
    heal_perforation_stamp_false_positives(conn);
  } catch (...) {
  }
  try {
    heal_legacy_filing_dir_bindings(conn);
  } catch (...) {
  }
}

// --- the process-wide record --------------------------------------------------------

struct Registry {
  std::mutex mu;
  std::unordered_set<std::string> ensured;
  // One lock per database path, so two first checks of one file never race each other's
  // ALTER TABLE statements.
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> check_locks;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: used until the process ends
  return *r;
}

// The key of a path that may not exist yet: canonical as far as it exists.
std::string lock_key(const fs::path& db_path) {
  std::error_code ec;
  fs::path p = fs::canonical(db_path, ec);
  if (ec) {
    ec.clear();
    fs::path abs = fs::absolute(db_path, ec);
    if (ec) return db_path.string();
    p = fs::weakly_canonical(abs, ec);
    if (ec) p = abs.lexically_normal();
  }
  return p.string();
}

std::shared_ptr<std::mutex> check_lock_for(const fs::path& db_path) {
  std::string key = lock_key(db_path);
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  auto& slot = r.check_locks[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

void record(const fs::path& db_path) {
  std::error_code ec;
  fs::path canon = fs::canonical(db_path, ec);
  if (ec) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  r.ensured.insert(canon.string());
}

common::Status full_check(const fs::path& db_path, const fs::path& vault_root) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();

  std::int64_t has_cases = 0;
  {
    auto st =
        conn->prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='cases'");
    if (!st) return st.failure();
    if (auto r = st->step_row(); !r) return r;
    has_cases = st->column_int64(0);
  }
  if (has_cases == 0) {
    if (auto st = create_from_schema(*conn); !st) return st;
  }
  if (auto st = migrate(*conn); !st) return st;

  run_repairs(*conn, db_path, vault_root);
  record(db_path);
  return common::ok_status();
}

}  // namespace

common::Status ensure_schema(const fs::path& db_path, const fs::path& vault_root) {
  try {
    std::shared_ptr<std::mutex> lock = check_lock_for(db_path);
    std::lock_guard<std::mutex> g(*lock);
    return full_check(db_path, vault_root);
  } catch (const std::exception& e) {
    return common::Error{e.what()};
  } catch (...) {
    return common::Error{"schema check failed"};
  }
}

bool schema_recorded(const fs::path& canonical_db_path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  return r.ensured.count(canonical_db_path.string()) != 0;
}

}  // namespace db

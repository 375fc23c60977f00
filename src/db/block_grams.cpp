#include "db/block_grams.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text_fold.h"
#include "db/connection.h"
#include "db/kept_statements.h"
#include "db/schema_source.h"

namespace db {
namespace {

// Blocks folded between two reports of a rebuild's progress.
constexpr std::int64_t kProgressStep = 2000;
// Pending texts read and folded at a time.
constexpr std::int64_t kPendingBatch = 2000;

struct ProgressSink {
  std::mutex mu;
  SearchIndexProgressSink sink;
};

ProgressSink& progress_sink() {
  static ProgressSink* s = new ProgressSink();  // used until the process ends
  return *s;
}

// Under the sink's lock: once the sink is replaced, no report reaches the one before.
void send(const SearchIndexProgress& progress) {
  std::lock_guard lock(progress_sink().mu);
  if (!progress_sink().sink) return;
  try {
    progress_sink().sink(progress);
  } catch (...) {
    // A report that fails never fails the rebuild.
  }
}

// The reports of one rebuild or fold. Once it has reported, it ends with "done" or "failed", so
// that whoever shows the progress learns the end and need not guess it from the silence.
class ProgressRun {
 public:
  ProgressRun() = default;
  ProgressRun(const ProgressRun&) = delete;
  ProgressRun& operator=(const ProgressRun&) = delete;
  ~ProgressRun() {
    if (begun_) send(SearchIndexProgress{"failed", done_, total_, {}});
  }

  void report(std::string_view stage, std::int64_t done, std::int64_t total) {
    begun_ = true;
    done_ = done;
    total_ = total;
    send(SearchIndexProgress{stage, done, total, {}});
  }

  // The work's outcome: its last report when it has reported.
  template <class T>
  const common::Result<T>& end(const common::Result<T>& outcome) {
    if (!begun_) return outcome;
    begun_ = false;
    if (outcome) {
      send(SearchIndexProgress{"done", total_, total_, {}});
    } else {
      send(SearchIndexProgress{"failed", done_, total_, outcome.error_kind()});
    }
    return outcome;
  }

 private:
  bool begun_ = false;
  std::int64_t done_ = 0;
  std::int64_t total_ = 0;
};

common::Result<std::int64_t> count_blocks(Connection& conn) {
  auto st = conn.prepare("SELECT COUNT(*) FROM blocks");
  if (!st) return st.failure();
  if (auto r = st->step_row(); !r) return r.failure();
  return st->column_int64(0);
}

// Fills blocks_search with the search form of every block.
common::Status rebuild_search_text(Connection& conn, ProgressRun& run) {
  if (auto st = conn.exec("DELETE FROM blocks_search"); !st) return st;
  auto total = count_blocks(conn);
  if (!total) return total.failure();
  auto read = conn.prepare("SELECT rowid, content_text FROM blocks");
  if (!read) return read.failure();
  auto write = conn.prepare(
      "INSERT INTO blocks_search(block_rowid, search_text, folded) VALUES (?1, ?2, 1)");
  if (!write) return write.failure();
  std::int64_t done = 0;
  run.report("fold", 0, *total);
  while (true) {
    auto more = read->step();
    if (!more) return more.failure();
    if (!*more) break;
    write->reset();
    write->bind(1, read->column_int64(0));
    write->bind(2, common::fold_text(read->column_text(1)));
    if (auto st = write->run(); !st) return st;
    if (++done % kProgressStep == 0) run.report("fold", done, *total);
  }
  run.report("fold", done, *total);
  return common::ok_status();
}

common::Status rebuild_trigram(Connection& conn, ProgressRun& run) {
  if (auto st = conn.exec("INSERT INTO blocks_fts(blocks_fts) VALUES ('rebuild')"); !st) return st;
  auto total = count_blocks(conn);
  if (total) run.report("trigram", *total, *total);
  return common::ok_status();
}

// Contentless: emptied, then filled from the view that defines its terms.
common::Status rebuild_grams(Connection& conn, ProgressRun& run) {
  if (auto st = conn.exec("INSERT INTO blocks_grams(blocks_grams) VALUES ('delete-all');"
                          "INSERT INTO blocks_grams(rowid, grams) SELECT block_rowid, grams FROM "
                          "blocks_grams_text");
      !st) {
    return st;
  }
  auto total = count_blocks(conn);
  if (total) run.report("grams", *total, *total);
  return common::ok_status();
}

struct TextIndex {
  std::string_view name;
  // Fills the index from the blocks, whatever it held before.
  common::Status (*rebuild)(Connection&, ProgressRun&);
};

// In this order: each index reads the one before.
constexpr TextIndex kTextIndexes[] = {
    {"blocks_search", rebuild_search_text},
    {"blocks_fts", rebuild_trigram},
    {"blocks_grams", rebuild_grams},
};

// The statement as the engine keeps it in its catalogue: without "IF NOT EXISTS", with every
// run of white space as one space.
std::string canonical_sql(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  bool space = false;
  for (char c : sql) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  const std::string_view marker = "IF NOT EXISTS ";
  if (auto at = out.find(marker); at != std::string::npos && at < 32) out.erase(at, marker.size());
  return out;
}

common::Result<bool> object_exists(Connection& conn, std::string_view name) {
  auto st = conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = ?1");
  if (!st) return st.failure();
  st->bind(1, name);
  if (auto r = st->step_row(); !r) return r.failure();
  return st->column_int64(0) != 0;
}

// The index's statements in the schema, in order: its table, and the indexes, views and
// triggers named after it.
common::Result<std::vector<const SchemaObject*>> parts_of(std::string_view index) {
  const auto& objects = schema_objects();
  if (!objects) return objects.failure();
  std::vector<const SchemaObject*> parts;
  const std::string prefix = std::string(index) + "_";
  for (const SchemaObject& obj : *objects) {
    bool named_after = (obj.kind == SchemaKind::kView || obj.kind == SchemaKind::kTrigger ||
                        obj.kind == SchemaKind::kIndex) &&
                       obj.name.rfind(prefix, 0) == 0;
    if (obj.name == index || named_after) parts.push_back(&obj);
  }
  return parts;
}

// Whether every part is present as the schema defines it.
common::Result<bool> all_current(Connection& conn, const std::vector<const SchemaObject*>& parts) {
  auto st = conn.prepare("SELECT sql FROM sqlite_master WHERE name = ?1");
  if (!st) return st.failure();
  for (const SchemaObject* part : parts) {
    st->reset();
    st->bind(1, part->name);
    auto row = st->step();
    if (!row) return row.failure();
    if (!*row) return false;
    if (canonical_sql(st->column_text(0)) != canonical_sql(part->sql)) return false;
  }
  return true;
}

// Drops the parts the database has under the names of the index's parts, the table last (its
// triggers and indexes go with it).
common::Status drop_parts(Connection& conn, const std::vector<const SchemaObject*>& parts) {
  auto st = conn.prepare("SELECT type FROM sqlite_master WHERE name = ?1");
  if (!st) return st.failure();
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    st->reset();
    st->bind(1, (*it)->name);
    auto row = st->step();
    if (!row) return row.failure();
    if (!*row) continue;
    const std::string type = st->column_text(0);
    st->reset();
    std::string kind;
    if (type == "trigger") {
      kind = "TRIGGER";
    } else if (type == "view") {
      kind = "VIEW";
    } else if (type == "index") {
      kind = "INDEX";
    } else if (type == "table") {
      kind = "TABLE";
    } else {
      continue;
    }
    // The names are the schema's own, never user text.
    if (auto dropped = conn.exec("DROP " + kind + " IF EXISTS \"" + (*it)->name + "\""); !dropped) {
      return dropped;
    }
  }
  return common::ok_status();
}

// Earlier definitions of triggers whose rows are the same as the current ones': a database that
// holds one has its triggers replaced and keeps its index. These wrote every new or changed block
// text as it is, to be folded afterwards, and computed every block's character terms; the current
// ones take the search form and the terms a writer gives.
struct EarlierTrigger {
  std::string_view name;
  std::string_view sql;
};
constexpr EarlierTrigger kEarlierTriggers[] = {
    {"blocks_search_after_insert",
     "CREATE TRIGGER blocks_search_after_insert AFTER INSERT ON blocks BEGIN DELETE FROM "
     "blocks_search WHERE block_rowid = new.rowid; INSERT INTO blocks_search(block_rowid, "
     "search_text, folded) VALUES (new.rowid, coalesce(new.content_text, ''), 0); END"},
    {"blocks_search_after_update",
     "CREATE TRIGGER blocks_search_after_update AFTER UPDATE ON blocks WHEN old.content_text IS "
     "NOT new.content_text OR old.rowid IS NOT new.rowid BEGIN DELETE FROM blocks_search WHERE "
     "block_rowid = old.rowid OR block_rowid = new.rowid; INSERT INTO blocks_search(block_rowid, "
     "search_text, folded) VALUES (new.rowid, coalesce(new.content_text, ''), 0); END"},
    {"blocks_grams_after_insert",
     "CREATE TRIGGER blocks_grams_after_insert AFTER INSERT ON blocks_search BEGIN INSERT INTO "
     "blocks_grams(rowid, grams) SELECT block_rowid, grams FROM blocks_grams_text WHERE "
     "block_rowid = new.block_rowid; END"},
};

bool earlier_trigger(std::string_view name, const std::string& canonical) {
  return std::any_of(std::begin(kEarlierTriggers), std::end(kEarlierTriggers),
                     [&](const EarlierTrigger& t) { return t.name == name && t.sql == canonical; });
}

// The parts that differ from the schema when each of them is a trigger in an earlier definition
// listed above (replacing them is all the index needs); nullopt when any other part differs or is
// missing.
common::Result<std::optional<std::vector<const SchemaObject*>>> earlier_triggers_only(
    Connection& conn, const std::vector<const SchemaObject*>& parts) {
  auto st = conn.prepare("SELECT sql FROM sqlite_master WHERE name = ?1");
  if (!st) return st.failure();
  std::vector<const SchemaObject*> stale;
  for (const SchemaObject* part : parts) {
    st->reset();
    st->bind(1, part->name);
    auto row = st->step();
    if (!row) return row.failure();
    if (!*row) return std::optional<std::vector<const SchemaObject*>>();
    const std::string have = canonical_sql(st->column_text(0));
    if (have == canonical_sql(part->sql)) continue;
    if (part->kind != SchemaKind::kTrigger || !earlier_trigger(part->name, have)) {
      return std::optional<std::vector<const SchemaObject*>>();
    }
    stale.push_back(part);
  }
  return std::optional<std::vector<const SchemaObject*>>(std::move(stale));
}

common::Status ensure_text_index(Connection& conn, const TextIndex& index, ProgressRun& run) {
  auto parts = parts_of(index.name);
  if (!parts) return parts.failure();
  auto current = all_current(conn, *parts);
  if (!current) return current.failure();
  if (*current) return common::ok_status();
  auto blocks = object_exists(conn, "blocks");
  if (!blocks) return blocks.failure();
  if (!*blocks) return common::ok_status();  // nothing to index yet

  auto tx = Transaction::begin(conn, Transaction::Kind::kImmediate);
  if (!tx) return tx.failure();
  // Another connection may have built it while this one waited for the write lock.
  current = all_current(conn, *parts);
  if (!current) return current.failure();
  if (*current) return common::ok_status();
  auto triggers = earlier_triggers_only(conn, *parts);
  if (!triggers) return triggers.failure();
  if (*triggers) {
    if (auto st = drop_parts(conn, **triggers); !st) return st;
    for (const SchemaObject* part : **triggers) {
      if (auto st = conn.exec(part->sql); !st) return st;
    }
    return tx->commit();
  }
  if (auto st = drop_parts(conn, *parts); !st) return st;
  for (const SchemaObject* part : *parts) {
    if (auto st = conn.exec(part->sql); !st) return st;
  }
  if (auto st = index.rebuild(conn, run); !st) return st;
  return tx->commit();
}

// Restores the connection's usual wait for a lock when it goes.
class ShortWait {
 public:
  ShortWait(Connection& conn, int ms) : conn_(conn) { (void)conn_.set_busy_timeout_ms(ms); }
  ~ShortWait() { (void)conn_.set_busy_timeout_ms(kBusyTimeoutMs); }
  ShortWait(const ShortWait&) = delete;
  ShortWait& operator=(const ShortWait&) = delete;

 private:
  Connection& conn_;
};

// Folds pending texts in batches until `at_most` are folded or none is left, then commits;
// `folded` hears the count after each batch.
common::Result<std::int64_t> fold_in(Connection& conn, Transaction& tx, std::int64_t at_most,
                                     const std::function<void(std::int64_t)>& folded) {
  auto read =
      conn.prepare("SELECT block_rowid, search_text FROM blocks_search WHERE folded = 0 LIMIT ?1");
  if (!read) return read.failure();
  auto write =
      conn.prepare("UPDATE blocks_search SET search_text = ?2, folded = 1 WHERE block_rowid = ?1");
  if (!write) return write.failure();
  std::int64_t done = 0;
  while (done < at_most) {
    std::vector<std::pair<std::int64_t, std::string>> batch;
    read->reset();
    read->bind(1, std::min<std::int64_t>(kPendingBatch, at_most - done));
    while (true) {
      auto more = read->step();
      if (!more) return more.failure();
      if (!*more) break;
      batch.emplace_back(read->column_int64(0), read->column_text(1));
    }
    read->reset();
    if (batch.empty()) break;
    for (const auto& [rowid, text] : batch) {
      write->reset();
      write->bind(1, rowid);
      write->bind(2, common::fold_text(text));
      if (auto st = write->run(); !st) return st.failure();
    }
    done += static_cast<std::int64_t>(batch.size());
    folded(done);
  }
  if (auto st = tx.commit(); !st) return st.failure();
  return done;
}

// One fold of at most `at_most` pending texts (all without), or what stopped it.
struct FoldOutcome {
  std::int64_t folded = 0;
  // The lock was not had within the wait: another writer holds it.
  bool held = false;
};

// A write transaction that cannot begin for another reason than a held lock (a database that
// cannot be written) is an error: a fold in steps would otherwise try again, forever.
common::Result<FoldOutcome> fold_some(Connection& conn, int wait_ms,
                                      std::optional<std::int64_t> at_most) {
  // One statement in the usual case (a search finds nothing to fold).
  auto pending = any_pending_search_text(conn);
  if (!pending) {
    auto table = object_exists(conn, "blocks_search");
    if (!table) return table.failure();
    if (!*table) return FoldOutcome{};
    return pending.failure();
  }
  if (!*pending) return FoldOutcome{};

  std::optional<Transaction> tx;
  {
    const ShortWait wait(conn, wait_ms);
    auto began = Transaction::begin(conn, Transaction::Kind::kImmediate);
    if (!began) {
      // Another writer has the lock: folded next time.
      if (began.error_kind() == error_kind_name(DbErrorKind::kBusy)) return FoldOutcome{0, true};
      return began.failure();
    }
    tx.emplace(std::move(*began));
  }
  // A bounded fold (a search's, a step's) needs no count: only a whole fold reports progress.
  std::int64_t total = at_most.value_or(0);
  if (!at_most) {
    auto count = conn.prepare("SELECT COUNT(*) FROM blocks_search WHERE folded = 0");
    if (!count) return count.failure();
    if (auto r = count->step_row(); !r) return r.failure();
    total = count->column_int64(0);
  }
  ProgressRun run;
  const bool reported = !at_most && total >= kProgressStep;
  auto folded = run.end(fold_in(conn, *tx, total, [&](std::int64_t done) {
    if (reported) run.report("fold", done, total);
  }));
  if (!folded) return folded.failure();
  return FoldOutcome{*folded, false};
}

// Pauses of a fold in steps between two tries for a held lock: doubling, up to a bound; a stop
// ends a pause at once.
class LockWait {
 public:
  explicit LockWait(std::stop_token stop) : stop_(std::move(stop)) {}

  // Pauses before the next try; false when a stop was asked for.
  bool pause() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, stop_, std::chrono::milliseconds(pause_ms_), [] { return false; });
    pause_ms_ = std::min(pause_ms_ * 2, kWaitPauseMostMs);
    return !stop_.stop_requested();
  }
  void reset() { pause_ms_ = kWaitPauseFirstMs; }

 private:
  std::stop_token stop_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  int pause_ms_ = kWaitPauseFirstMs;
};

}  // namespace

common::Result<bool> any_pending_search_text(Connection& conn) {
  static const std::string sql = "SELECT 1 FROM blocks_search WHERE folded = 0 LIMIT 1";
  std::optional<Statement> own;
  auto st = prepare_kept(conn, sql, own);
  if (!st) return st.failure();
  auto row = (*st)->step();
  // Reset at once: a kept statement left on its row would hold the connection's read snapshot.
  (*st)->reset();
  if (!row) return row.failure();
  return *row;
}

common::OJson to_json(const SearchIndexProgress& p) {
  common::OJson j = common::OJson::object();
  j["stage"] = std::string(p.stage);
  j["done"] = p.done;
  j["total"] = p.total;
  if (p.stage == "failed") j["kind"] = p.kind;
  return j;
}

void set_search_index_progress(SearchIndexProgressSink sink) {
  std::lock_guard lock(progress_sink().mu);
  progress_sink().sink = std::move(sink);
}

common::Result<std::int64_t> fold_pending_in_steps(const std::filesystem::path& db_path,
                                                   std::stop_token stop) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  // The question asked before each step is prepared once (after the connection: finalized first).
  KeptStatements kept;
  const KeepStatements keep(kept, *conn);
  auto pending = any_pending_search_text(*conn);
  if (!pending || !*pending) return std::int64_t{0};  // nothing to fold, or no such table
  std::int64_t total = 0;
  {
    auto count = conn->prepare("SELECT COUNT(*) FROM blocks_search WHERE folded = 0");
    if (!count) return count.failure();
    if (auto r = count->step_row(); !r) return r.failure();
    total = count->column_int64(0);
  }
  ProgressRun run;
  run.report("fold", 0, total);
  std::int64_t done = 0;
  LockWait wait(stop);
  std::optional<std::chrono::steady_clock::time_point> waiting_said;
  const auto stopped = [&] {
    return run.end(common::Result<std::int64_t>(common::Error{"fold stopped"}));
  };
  while (true) {
    if (stop.stop_requested()) return stopped();
    // A short wait for the lock each time, so that a stop is heard soon.
    auto step = fold_some(*conn, kStepLockTryMs, kSearchFoldBatch);
    if (!step) return run.end(common::Result<std::int64_t>(step.failure()));
    if (step->held) {
      const auto now = std::chrono::steady_clock::now();
      if (!waiting_said ||
          now - *waiting_said >= std::chrono::milliseconds(kWaitingReportIntervalMs)) {
        run.report("waiting", done, total);
        waiting_said = now;
      }
      if (!wait.pause()) return stopped();
      continue;
    }
    wait.reset();
    if (step->folded == 0) break;  // none left
    waiting_said.reset();
    done += step->folded;
    total = std::max(total, done);
    run.report("fold", done, total);
  }
  total = std::max(total, done);
  run.report("fold", done, total);
  return run.end(common::Result<std::int64_t>(done));
}

void give_search_text(Connection& conn, std::string_view block_id, std::string_view text) {
  (void)conn.execute(
      "INSERT OR REPLACE INTO blocks_search_given(block_id, content_text, search_text) "
      "VALUES (?1, ?2, ?3)",
      block_id, text, common::fold_text(text));
}

void drop_unused_search_text(Connection& conn) {
  (void)conn.execute("DELETE FROM blocks_search_given");
}

common::Result<bool> has_block_grams(Connection& conn) {
  return object_exists(conn, "blocks_grams");
}

common::Status ensure_block_text_indexes(Connection& conn) {
  ProgressRun run;
  common::Status first = common::ok_status();
  for (const TextIndex& index : kTextIndexes) {
    auto st = ensure_text_index(conn, index, run);
    if (!st && first) first = st;
  }
  return run.end(first);
}

common::Result<std::int64_t> fold_pending_search_text(Connection& conn, int wait_ms,
                                                      std::optional<std::int64_t> at_most) {
  auto folded = fold_some(conn, wait_ms, at_most);
  if (!folded) return folded.failure();
  return folded->folded;
}

}  // namespace db

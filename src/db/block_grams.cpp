#include "db/block_grams.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text_fold.h"
#include "db/connection.h"
#include "db/index_work.h"
#include "db/kept_statements.h"

namespace db {
namespace {

using index_work::LockWait;
using index_work::ProgressRun;
using index_work::ShortWait;
using index_work::WaitingReports;

// Pending texts read and folded at a time; a whole fold of at least this many reports its progress.
constexpr std::int64_t kPendingBatch = 2000;

struct ProgressSink {
  std::mutex mu;
  SearchIndexProgressSink sink;
};

ProgressSink& progress_sink() {
  static ProgressSink* s = new ProgressSink();  // used until the process ends
  return *s;
}

}  // namespace

// Under the sink's lock: once the sink is replaced, no report reaches the one before.
void index_work::send(const SearchIndexProgress& progress) {
  std::lock_guard lock(progress_sink().mu);
  if (!progress_sink().sink) return;
  try {
    progress_sink().sink(progress);
  } catch (...) {
    // A report that fails never fails the rebuild.
  }
}

common::Result<bool> index_work::object_exists(Connection& conn, std::string_view name) {
  auto st = conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = ?1");
  if (!st) return st.failure();
  st->bind(1, name);
  if (auto r = st->step_row(); !r) return r.failure();
  return st->column_int64(0) != 0;
}

namespace {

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
    auto table = index_work::object_exists(conn, "blocks_search");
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
      if (index_work::held_by_another(began.failure())) return FoldOutcome{0, true};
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
  const bool reported = !at_most && total >= kPendingBatch;
  auto folded = run.end(fold_in(conn, *tx, total, [&](std::int64_t done) {
    if (reported) run.report("fold", done, total);
  }));
  if (!folded) return folded.failure();
  return FoldOutcome{*folded, false};
}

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
  WaitingReports waiting;
  const auto stopped = [&] {
    return run.end(common::Result<std::int64_t>(common::Error{"fold stopped"}));
  };
  while (true) {
    if (stop.stop_requested()) return stopped();
    // A short wait for the lock each time, so that a stop is heard soon.
    auto step = fold_some(*conn, kStepLockTryMs, kSearchFoldBatch);
    if (!step) return run.end(common::Result<std::int64_t>(step.failure()));
    if (step->held) {
      waiting.held(run, done, total);
      if (!wait.pause()) return stopped();
      continue;
    }
    wait.reset();
    if (step->folded == 0) break;  // none left
    waiting.going_on();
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
  return index_work::object_exists(conn, "blocks_grams");
}

common::Result<std::int64_t> fold_pending_search_text(Connection& conn, int wait_ms,
                                                      std::optional<std::int64_t> at_most) {
  auto folded = fold_some(conn, wait_ms, at_most);
  if (!folded) return folded.failure();
  return folded->folded;
}

}  // namespace db

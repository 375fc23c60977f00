// What the search benches share about the project they measure: whether any block still waits
// for its search form (a search folds a batch of them, so a bench of such a project writes to the
// database in its rounds), the fold of every one through the core's own fold, as the background
// fold leaves a user's project, and the size of the write-ahead log before and after the rounds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "db/block_grams.h"
#include "db/connection.h"

namespace bench {

// Blocks whose search form is not written yet (0 for a database without the table).
inline std::int64_t blocks_to_fold(const std::filesystem::path& db) {
  auto conn = db::open_conn(db);
  if (!conn) return 0;
  auto has = db::any_pending_search_text(*conn);
  if (!has || !*has) return 0;
  auto st = conn->prepare("SELECT COUNT(*) FROM blocks_search WHERE folded = 0");
  if (!st || !st->step_row()) return 0;
  return st->column_int64(0);
}

// Folds every waiting block in one write transaction and empties the log, so that the rounds
// start from the stored form a user's project has and write nothing. Answers how many it folded.
inline std::int64_t fold_every_block(const std::filesystem::path& db) {
  auto conn = db::open_conn(db);
  if (!conn) {
    std::fprintf(stderr, "cannot open %s: %s\n", db.c_str(), conn.error().c_str());
    std::exit(1);
  }
  auto folded = db::fold_pending_search_text(*conn, db::kBusyTimeoutMs);
  if (!folded) {
    std::fprintf(stderr, "the fold of %s failed: %s\n", db.c_str(), folded.error().c_str());
    std::exit(1);
  }
  if (auto st = conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"); !st) {
    std::fprintf(stderr, "the checkpoint of %s failed: %s\n", db.c_str(), st.error().c_str());
    std::exit(1);
  }
  return *folded;
}

// Folds what waits, saying so; a bench calls it once before its rounds (search_bench folds as it
// brings the text indexes up to date).
inline void fold_before_rounds(const std::filesystem::path& db) {
  const auto waiting = blocks_to_fold(db);
  if (waiting == 0) return;
  std::printf("folding the search form of %lld blocks of %s before the rounds\n",
              static_cast<long long>(waiting), db.c_str());
  fold_every_block(db);
}

inline std::uintmax_t wal_bytes(const std::filesystem::path& db) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(db.string() + "-wal", ec);
  return ec ? 0 : n;
}

// The log's size when made and when `print` is called: a bench whose searches write shows it.
class WalWatch {
 public:
  explicit WalWatch(std::filesystem::path db) : db_(std::move(db)), before_(wal_bytes(db_)) {}
  void print(const char* indent = "  ") const {
    std::printf("%swrite-ahead log across the rounds: %ju -> %ju bytes\n", indent, before_,
                wal_bytes(db_));
  }

 private:
  std::filesystem::path db_;
  std::uintmax_t before_;
};

}  // namespace bench

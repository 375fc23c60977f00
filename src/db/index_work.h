// What the fold of pending block texts and the rebuild of the text indexes share, inside the
// database layer: their progress reports (db/block_grams.h) and their waits for the write lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "db/block_grams.h"
#include "db/connection.h"
#include "db/sqlite.h"

namespace db::index_work {

// Sends one report to the process's sink, if one is set.
void send(const SearchIndexProgress& progress);

// Whether the database has an object (table, index, view, trigger) of this name.
common::Result<bool> object_exists(Connection& conn, std::string_view name);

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

// Whether a failure is another writer holding the lock.
inline bool held_by_another(const common::Error& e) {
  return common::is_kind(e, DbErrorKind::kBusy);
}

// Pauses of work in steps between two tries for a held lock: doubling, up to a bound; a stop
// ends a pause at once.
class LockWait {
 public:
  explicit LockWait(std::stop_token stop) : stop_(std::move(stop)) {}

  // Pauses before the next try; false when a stop was asked for.
  bool pause() {
    const bool going_on = pause_for(std::chrono::milliseconds(pause_ms_));
    pause_ms_ = std::min(pause_ms_ * 2, kWaitPauseMostMs);
    return going_on;
  }
  // Pauses this long; false when a stop was asked for.
  bool pause_for(std::chrono::milliseconds how_long) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, stop_, how_long, [] { return false; });
    return !stop_.stop_requested();
  }
  void reset() { pause_ms_ = kWaitPauseFirstMs; }

 private:
  std::stop_token stop_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  int pause_ms_ = kWaitPauseFirstMs;
};

// "waiting" while another writer holds the lock: at the first held try, then once every
// kWaitingReportIntervalMs.
class WaitingReports {
 public:
  void held(ProgressRun& run, std::int64_t done, std::int64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (!said_ || now - said_at_ >= std::chrono::milliseconds(kWaitingReportIntervalMs)) {
      run.report("waiting", done, total);
      said_ = true;
      said_at_ = now;
    }
  }
  void going_on() { said_ = false; }

 private:
  bool said_ = false;
  std::chrono::steady_clock::time_point said_at_{};
};

}  // namespace db::index_work

// The rebuild of the text indexes and the fold of pending search texts that run beside the
// commands (db::rebuild_text_indexes_in_steps, then db::fold_pending_in_steps), for the database
// in use: the one open at start-up, then each one opened later, one at a time. An older project
// needs its indexes built again, which the check at opening only begins, or holds its texts
// unfolded by the thousand, of which the check folds one batch; this does the rest, reporting
// through the search index progress.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <thread>

namespace app {

class BackgroundFold {
 public:
  BackgroundFold() = default;
  // As stop().
  ~BackgroundFold();
  BackgroundFold(const BackgroundFold&) = delete;
  BackgroundFold& operator=(const BackgroundFold&) = delete;

  // Rebuilds the text indexes and folds the pending texts of the database at `db_path` from now
  // on, on this object's own thread; returns at once. A fold of another database is told to stop
  // before its next step, and the new one begins when it has ended: no two folds run at once, and
  // none goes on writing a database that is no longer in use. The database followed last (the same
  // file by another path included) is left to the fold it has. Call it once the database's schema
  // check has run.
  void follow(const std::filesystem::path& db_path);

  // Stops the fold under way before its next step, waits for it to end, and folds nothing more.
  void stop();

 private:
  void work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::filesystem::path path_;  // the database followed last, as given
  std::filesystem::path file_;  // the same, resolved: what tells two databases apart
  std::uint64_t followed_ = 0;  // counts the changes of database
  std::uint64_t taken_ = 0;     // the last change the worker has taken up
  bool stopping_ = false;
  std::stop_source running_;  // of the fold under way
  std::thread thread_;        // started by the first follow
};

// The process's fold, told of the database each time the database path changes; none unless
// set (start-up sets it for the life of the event loop, and clears it before the fold goes).
void set_background_fold(BackgroundFold* fold);
// Tells the process's fold, if one is set, of the database now in use.
void follow_database(const std::filesystem::path& db_path);

}  // namespace app

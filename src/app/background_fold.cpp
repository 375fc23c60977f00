#include "app/background_fold.h"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "db/block_grams.h"

namespace app {
namespace {

// The file a path names, so that two paths of one database are one database.
std::filesystem::path resolved(const std::filesystem::path& p) {
  std::error_code ec;
  auto file = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : file;
}

struct ProcessFold {
  std::mutex mu;
  BackgroundFold* fold = nullptr;
};

ProcessFold& process_fold() {
  static ProcessFold* p = new ProcessFold();  // used until the process ends
  return *p;
}

}  // namespace

BackgroundFold::~BackgroundFold() { stop(); }

void BackgroundFold::follow(const std::filesystem::path& db_path) {
  const std::filesystem::path file = resolved(db_path);
  std::lock_guard lock(mu_);
  if (stopping_ || (followed_ > 0 && file == file_)) return;
  path_ = db_path;
  file_ = file;
  ++followed_;
  running_.request_stop();
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { work(); });
    } catch (...) {
      // No thread: the searches and the next opening fold what is left.
      return;
    }
  }
  cv_.notify_one();
}

void BackgroundFold::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    running_.request_stop();
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void BackgroundFold::work() {
  pthread_setname_np(pthread_self(), "vt-search-fold");
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [this] { return stopping_ || taken_ != followed_; });
    if (stopping_) return;
    taken_ = followed_;
    const std::filesystem::path db = path_;
    running_ = std::stop_source();
    const std::stop_token stop = running_.get_token();
    lock.unlock();
    try {
      // A rebuild of the text indexes first: the texts it copies are folded as it copies them,
      // and what is written meanwhile is folded after it.
      (void)db::rebuild_text_indexes_in_steps(db, stop);
      if (!stop.stop_requested()) (void)db::fold_pending_in_steps(db, stop);
    } catch (...) {
      // Nothing escapes the thread; what is left is done by later searches and openings.
    }
    lock.lock();
  }
}

void set_background_fold(BackgroundFold* fold) {
  std::lock_guard lock(process_fold().mu);
  process_fold().fold = fold;
}

void follow_database(const std::filesystem::path& db_path) {
  std::lock_guard lock(process_fold().mu);
  if (process_fold().fold != nullptr) process_fold().fold->follow(db_path);
}

}  // namespace app

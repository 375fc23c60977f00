// The core's work at start-up that the window's first frame does not need: the sweeps of what
// earlier runs left behind and the database's check, after which the background fold follows the
// database. It begins once the page has loaded (shell::Builder::after_page_load), or at the first
// command if one comes sooner (every command waits for the check, as when the check came first),
// so that it does not take the processor from the window while the window starts.
#pragma once

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app/background_fold.h"

namespace app {

class StartupWork {
 public:
  struct Paths {
    std::filesystem::path db;
    std::filesystem::path vault;
  };
  StartupWork(Paths paths, BackgroundFold& folding);
  // As close().
  ~StartupWork();
  StartupWork(const StartupWork&) = delete;
  StartupWork& operator=(const StartupWork&) = delete;

  // Begins the work, the first time only; from any thread. The sweeps run detached; the check
  // on a thread of its own (inline when no thread can be made).
  void begin();
  // Waits until the database's check has ended, beginning the work first when it has not begun.
  void wait_for_check();
  // From now on nothing begins; a check under way is waited for. A command that waits for a check
  // that never began goes on without it (its own one-time check meets the database).
  void close();

 private:
  const Paths paths_;
  BackgroundFold& folding_;
  std::mutex mu_;
  bool begun_ = false;
  bool closed_ = false;
  std::promise<void> checked_;
  std::shared_future<void> checked_future_;
  std::thread check_thread_;
};

}  // namespace app

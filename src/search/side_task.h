// Work a search hands to one kept worker thread so that it runs beside the search's own reading
// of the database. The search takes the work back and does it itself when the worker has not
// begun it by the time its result is needed (the worker busy with another search, or not yet
// given a core), so a search never waits for a worker that has not started.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace search {

class SideTask {
 public:
  // `fn` must not touch a database connection: the caller keeps using its own meanwhile.
  explicit SideTask(std::function<void()> fn);
  // Waits for the work when the worker has begun it; drops it when not.
  ~SideTask();
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;

  // Hands the work to the worker thread (started on first use).
  void start();
  // Afterwards the work is done, on the worker or here; what it threw is thrown here.
  void join();
  // Whether the worker thread did the work (after join).
  bool ran_beside() const { return beside_; }

  struct State;

 private:
  std::shared_ptr<State> state_;
  bool beside_ = false;
};

}  // namespace search

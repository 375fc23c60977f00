// Work a search hands to one kept worker thread so that it runs beside the search's own reading
// of the database. The search takes the work back and does it itself when the worker has not
// begun it by the time its result is needed (the worker busy with another search, or not yet
// given a core), so a search never waits for a worker that has not started.
#pragma once

#include <functional>
#include <memory>

namespace search {

class SideTask {
 public:
  // `fn` must not touch the caller's database connection: the caller keeps using it meanwhile.
  explicit SideTask(std::function<void()> fn);
  // Waits for the work when the worker has begun it; drops it when not.
  ~SideTask();
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;

  // Hands the work to the worker thread (started on first use).
  void start();
  // Afterwards the work is done, on the worker or here; what it threw is thrown here.
  void join();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace search

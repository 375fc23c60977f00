/*
 * Hands closures from other threads to the one thread inside run(); a single mutex guards the
 * deque, the stop flag and the loop's thread id. Stopping is final: nothing resets the flag, so a
 * later run() returns at once.
 */
#include "shell/task_queue.h"

namespace shell {

bool TaskQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void TaskQueue::run() {
  {
    std::lock_guard lock(mu_);
    loop_thread_ = std::this_thread::get_id();
  }
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopped_ || !tasks_.empty(); });
      if (stopped_) {
        tasks_.clear();
        loop_thread_ = {};
        return;
      }
      // Taken out under the lock but run after its release, so a task may itself call post() or
      // stop() without deadlock.
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A failing task must not end the event loop.
    }
  }
}

void TaskQueue::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

bool TaskQueue::stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

bool TaskQueue::on_loop_thread() const {
  std::lock_guard lock(mu_);
  return loop_thread_ == std::this_thread::get_id();
}

}  // namespace shell

// The browser bridge's event loop: tasks run one at a time, in posting order, on the thread that
// called run().
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace shell {

class TaskQueue {
 public:
  // False (task dropped) once stopped.
  bool post(std::function<void()> task);
  // Runs tasks until stop(); tasks still queued then are dropped.
  void run();
  void stop();
  bool stopped() const;
  bool on_loop_thread() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopped_ = false;
  std::thread::id loop_thread_;
};

}  // namespace shell

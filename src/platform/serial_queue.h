// One worker thread that runs work items one at a time, in order: at once, after a delay, or
// synchronously for the caller. Delayed items can be cancelled until they start. The clock is
// real time, or a manual clock that only moves when told to, so that timing rules can be
// tested without waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace platform {

// A unit of work that can be cancelled before it runs; running a cancelled item does nothing.
class WorkItem {
 public:
  explicit WorkItem(std::function<void()> fn) : fn_(std::move(fn)) {}
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }
  void perform() {
    if (!cancelled()) fn_();
  }

 private:
  std::function<void()> fn_;
  std::atomic<bool> cancelled_{false};
};

class SerialQueue {
 public:
  enum class ClockKind { real_time, manual };
  using Duration = std::chrono::nanoseconds;

  explicit SerialQueue(std::string label, ClockKind clock = ClockKind::real_time);
  // Drops the items not yet run and joins the worker.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  void async(std::function<void()> fn);
  void after(Duration delay, std::shared_ptr<WorkItem> item);
  // Runs `fn` on the worker and returns when it has finished; on the worker itself it runs at
  // once (waiting there would wait forever).
  void sync(const std::function<void()>& fn);
  bool on_queue() const;

  // Manual clock only: time since the queue was made, and moving it on. `advance` runs every
  // item that falls due, at its own time, in time order, and returns when the worker is idle.
  Duration now() const;
  void advance(Duration by);
  // Waits until no item is due and none is running (manual clock).
  void wait_idle();

 private:
  struct Key {
    std::int64_t due;
    std::uint64_t seq;
    bool operator<(const Key& o) const { return due != o.due ? due < o.due : seq < o.seq; }
  };

  std::int64_t clock_now_locked() const;
  void enqueue(std::int64_t due, std::shared_ptr<WorkItem> item);
  void run();
  bool idle_locked() const;

  const std::string label_;
  const ClockKind clock_;
  const std::chrono::steady_clock::time_point epoch_;
  mutable std::mutex mu_;
  std::condition_variable cv_;       // the worker waits here
  std::condition_variable idle_cv_;  // wait_idle and advance wait here
  std::map<Key, std::shared_ptr<WorkItem>> items_;
  std::uint64_t next_seq_ = 0;
  std::int64_t manual_now_ = 0;
  bool running_item_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace platform

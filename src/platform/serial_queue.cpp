/*
 * Keeps work in a map ordered by due time and runs it on one worker thread. async, after and sync
 * go through enqueue, which wakes the worker; run takes the first due item, unlocks, performs it
 * and looks again. mu_ guards the map, the manual clock and the two flags; cv_ wakes the worker,
 * and idle_cv_ tells waiters that nothing is due.
 */
#include "platform/serial_queue.h"

#include <exception>
#include <future>

namespace platform {

SerialQueue::SerialQueue(std::string label, ClockKind clock)
    : label_(std::move(label)), clock_(clock), epoch_(std::chrono::steady_clock::now()) {
  worker_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) {
    if (std::this_thread::get_id() == worker_.get_id())
      worker_.detach();
    else
      worker_.join();
  }
}

std::int64_t SerialQueue::clock_now_locked() const {
  if (clock_ == ClockKind::manual) return manual_now_;
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - epoch_).count();
}

// Items with the same due time run in the order they were added, as seq breaks the tie. Once
// stopping_ is set, new items are dropped.
void SerialQueue::enqueue(std::int64_t due, std::shared_ptr<WorkItem> item) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    items_.emplace(Key{due, next_seq_++}, std::move(item));
  }
  cv_.notify_all();
}

void SerialQueue::async(std::function<void()> fn) {
  std::int64_t now;
  {
    std::lock_guard lock(mu_);
    now = clock_now_locked();
  }
  enqueue(now, std::make_shared<WorkItem>(std::move(fn)));
}

void SerialQueue::after(Duration delay, std::shared_ptr<WorkItem> item) {
  std::int64_t now;
  {
    std::lock_guard lock(mu_);
    now = clock_now_locked();
  }
  enqueue(now + delay.count(), std::move(item));
}

bool SerialQueue::on_queue() const { return std::this_thread::get_id() == worker_.get_id(); }

void SerialQueue::sync(const std::function<void()>& fn) {
  if (on_queue()) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  // fn can be captured by reference because this frame waits for it. Its exception is swallowed so
  // that set_value is still reached; otherwise the caller would wait forever.
  async([&fn, done] {
    try {
      fn();
    } catch (...) {
    }
    done->set_value();
  });
  future.wait();
}

SerialQueue::Duration SerialQueue::now() const {
  std::lock_guard lock(mu_);
  return Duration(clock_now_locked());
}

bool SerialQueue::idle_locked() const {
  if (running_item_) return false;
  return items_.empty() || items_.begin()->first.due > clock_now_locked();
}

void SerialQueue::wait_idle() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [this] { return stopping_ || idle_locked(); });
}

void SerialQueue::advance(Duration by) {
  std::unique_lock lock(mu_);
  const std::int64_t target = manual_now_ + by.count();
  // The clock goes from one due time to the next, so work sees its own time and may add more. From
  // 0 with items due at 10 and 30, advance(20) stops at 10, runs that item, then ends at 20; if it
  // added one due 5 later, that runs at 15 too.
  for (;;) {
    idle_cv_.wait(lock, [this] { return stopping_ || idle_locked(); });
    if (stopping_) return;
    // Cancelled items still count as due: running them is a no-op.
    if (items_.empty() || items_.begin()->first.due > target) break;
    manual_now_ = std::max(manual_now_, items_.begin()->first.due);
    cv_.notify_all();
  }
  manual_now_ = target;
  cv_.notify_all();
  idle_cv_.wait(lock, [this] { return stopping_ || idle_locked(); });
}

void SerialQueue::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (stopping_) break;
    if (items_.empty()) {
      idle_cv_.notify_all();
      cv_.wait(lock);
      continue;
    }
    auto first = items_.begin();
    const std::int64_t now = clock_now_locked();
    if (first->first.due > now) {
      idle_cv_.notify_all();
      if (clock_ == ClockKind::manual) {
        cv_.wait(lock);
      } else {
        cv_.wait_for(lock, Duration(first->first.due - now));
      }
      continue;
    }
    std::shared_ptr<WorkItem> item = std::move(first->second);
    items_.erase(first);
    // Keeps idle_locked false while the lock is released, when the map may already be empty.
    running_item_ = true;
    lock.unlock();
    try {
      item->perform();
    } catch (...) {
      // A work item's failure must not end the worker.
    }
    // Dropped before locking again, since destroying its captures may run code that calls this
    // queue.
    item.reset();
    lock.lock();
    running_item_ = false;
  }
  idle_cv_.notify_all();
}

}  // namespace platform

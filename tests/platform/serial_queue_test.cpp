// The serial worker: order, delays on a manual clock, cancellation and synchronous calls.
#include "platform/serial_queue.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using namespace std::chrono_literals;
using platform::SerialQueue;
using platform::WorkItem;

// On the manual clock no item runs until advance is called, which makes the order and the times
// exact.
TEST(SerialQueue, runs_items_in_time_order_and_skips_cancelled_ones) {
  SerialQueue q("t", SerialQueue::ClockKind::manual);
  std::mutex mu;
  std::vector<std::string> log;
  // Records the item's name with the queue's time at the moment it runs, such as b@100.
  auto note = [&](std::string s) {
    return [&, s] {
      std::lock_guard lock(mu);
      log.push_back(s + "@" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(q.now()).count()));
    };
  };
  q.after(300ms, std::make_shared<WorkItem>(note("c")));
  auto cancelled = std::make_shared<WorkItem>(note("x"));
  q.after(200ms, cancelled);
  q.after(100ms, std::make_shared<WorkItem>([&] {
    note("b")();
    q.after(50ms, std::make_shared<WorkItem>(note("b2")));  // scheduled from a running item
  }));
  // Queued last but due at once, so it comes before the delayed items.
  q.async(note("a"));
  cancelled->cancel();
  // Advancing by zero runs what is already due and leaves the clock where it is.
  q.advance(0ms);
  EXPECT_EQ(log, (std::vector<std::string>{"a@0"}));
  q.advance(1000ms);
  // One advance stops at each due time on the way: b runs at 100 and schedules b2 for 100 + 50 =
  // 150, which still comes before c at 300.
  EXPECT_EQ(log, (std::vector<std::string>{"a@0", "b@100", "b2@150", "c@300"}));
  EXPECT_EQ(q.now(), 1000ms);
}

TEST(SerialQueue, sync_waits_and_runs_inline_on_the_worker) {
  SerialQueue q("t");
  int n = 0;
  q.sync([&] {
    ++n;
    q.sync([&] { ++n; });  // would wait for itself if queued
    EXPECT_TRUE(q.on_queue());
  });
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(q.on_queue());
}

TEST(SerialQueue, real_time_delays_elapse) {
  SerialQueue q("t");
  std::atomic<bool> ran{false};
  const auto t0 = std::chrono::steady_clock::now();
  q.after(30ms, std::make_shared<WorkItem>([&] { ran = true; }));
  while (!ran && std::chrono::steady_clock::now() - t0 < 10s) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ran);
  // Only the lower bound is strict; the 10 s above merely keep a failure from hanging.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
}

TEST(SerialQueue, a_throwing_item_does_not_stop_the_worker) {
  SerialQueue q("t");
  q.async([] { throw std::runtime_error("boom"); });
  int n = 0;
  // sync returns only after its own item has run, so the worker must have got past the throwing
  // one.
  q.sync([&] { n = 1; });
  EXPECT_EQ(n, 1);
}

}  // namespace

// Fan-out of pushed events to the browser bridge's event-stream clients.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace shell {

struct PushedEvent {
  std::string name;
  std::string data;  // compact JSON
};

class EventHub {
 public:
  struct Subscriber {
    std::deque<PushedEvent> pending;
  };

  std::shared_ptr<Subscriber> subscribe();
  void unsubscribe(const std::shared_ptr<Subscriber>& sub);
  void publish(PushedEvent event);
  // Waits up to `timeout` for events and moves them into `out`; false once the hub is closed.
  bool wait(const std::shared_ptr<Subscriber>& sub, std::vector<PushedEvent>& out,
            std::chrono::milliseconds timeout);
  // Wakes every waiter for good (server shutdown).
  void close();
  std::size_t subscriber_count() const;

 private:
  // A client that stops reading loses its oldest events rather than growing without bound.
  static constexpr std::size_t kMaxPending = 4096;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Subscriber>> subs_;
  bool closed_ = false;
};

}  // namespace shell

/*
 * Copies each published event into every subscriber's own queue, which its reader empties through
 * wait. One mutex guards the list, the queues and the closed flag; one condition variable wakes
 * all waiters, and each checks its own queue.
 */
#include "shell/event_hub.h"

#include <algorithm>

namespace shell {

std::shared_ptr<EventHub::Subscriber> EventHub::subscribe() {
  auto sub = std::make_shared<Subscriber>();
  std::lock_guard lock(mu_);
  subs_.push_back(sub);
  return sub;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& sub) {
  std::lock_guard lock(mu_);
  subs_.erase(std::remove(subs_.begin(), subs_.end(), sub), subs_.end());
}

void EventHub::publish(PushedEvent event) {
  {
    std::lock_guard lock(mu_);
    for (auto& sub : subs_) {
      if (sub->pending.size() >= kMaxPending) sub->pending.pop_front();
      sub->pending.push_back(event);
    }
  }
  cv_.notify_all();
}

bool EventHub::wait(const std::shared_ptr<Subscriber>& sub, std::vector<PushedEvent>& out,
                    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return closed_ || !sub->pending.empty(); });
  // Closing wins over events still queued, which stay undelivered. A timeout returns true with
  // `out` unchanged.
  if (closed_) return false;
  while (!sub->pending.empty()) {
    out.push_back(std::move(sub->pending.front()));
    sub->pending.pop_front();
  }
  return true;
}

void EventHub::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::size_t EventHub::subscriber_count() const {
  std::lock_guard lock(mu_);
  return subs_.size();
}

}  // namespace shell

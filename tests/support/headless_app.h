// An application handle without a window, for tests and benchmarks: tasks for the main thread
// run at once, titles and menus do nothing, and events go to `emit`, which a test overrides to
// record them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "shell/app_handle.h"

class HeadlessApp : public shell::AppHandle {
 public:
  // Without a state, asking for it ends the test.
  explicit HeadlessApp(state::AppState* state = nullptr, bool on_main_thread = false)
      : state_(state), on_main_thread_(on_main_thread) {}

  state::AppState& app_state() override {
    if (state_ == nullptr) std::abort();
    return *state_;
  }
  live_audio::LiveAudioManager& live_audio() override { std::abort(); }
  bool has_main_window() override { return false; }
  bool set_main_window_title(const std::string&) override { return false; }
  void install_app_menu(bool, const std::string&) override {}
  void sync_app_menu(bool, const std::string&) override {}
  void emit(const std::string&, const std::string&) override {}
  void post_to_main(std::function<void()> task) override { task(); }
  bool on_main_thread() const override { return on_main_thread_; }

 private:
  state::AppState* state_;
  bool on_main_thread_;
};

// Keeps the payloads of one event name, as sent and parsed, and waits for one.
class EventLogApp : public HeadlessApp {
 public:
  EventLogApp(state::AppState* state, std::string name)
      : HeadlessApp(state), name_(std::move(name)) {}

  void emit(const std::string& event, const std::string& payload) override {
    std::lock_guard lock(mu_);
    if (event == name_) {
      raw_.push_back(payload);
      events_.push_back(common::Json::parse(payload));
    }
    cv_.notify_all();
  }
  std::vector<common::Json> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> raw() const {
    std::lock_guard lock(mu_);
    return raw_;
  }
  // Whether an event the predicate accepts arrived before the timeout.
  bool wait_for(const std::function<bool(const common::Json&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_)
        if (pred(e)) return true;
      return false;
    });
  }

 private:
  const std::string name_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<common::Json> events_;
  std::vector<std::string> raw_;
};

// An application handle without a window, for tests and benchmarks: tasks for the main thread
// run at once, titles and menus do nothing, and events go to `emit`, which a test overrides to
// record them.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>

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

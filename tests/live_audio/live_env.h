// What the live-audio tests share: an application handle with a real AppState on a temp vault
// and a log of emitted events, and the vault's stand-in sidecar (fixtures/core_cli.py).
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "live_audio/live_audio_manager.h"
#include "live_audio/native_bridge.h"
#include "shell/app_handle.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "../support/temp_dir.h"

namespace testing_support {

struct Emitted {
  std::string event;
  common::Json payload;
};

class LiveHandle : public shell::AppHandle {
 public:
  explicit LiveHandle(const std::filesystem::path& vault, std::filesystem::path python = "python3")
      : state_(std::make_unique<state::AppState>(vault, vault / "out/vault/vantrel.db",
                                                 std::move(python), state::VlmSettings::defaults())) {}
  ~LiveHandle() override { wait_quiet(); }

  state::AppState& app_state() override { return *state_; }
  live_audio::LiveAudioManager& live_audio() override { return live_; }
  bool has_main_window() override { return true; }
  bool set_main_window_title(const std::string&) override { return true; }
  void install_app_menu(bool, const std::string&) override {}
  void sync_app_menu(bool, const std::string&) override {}
  void emit(const std::string& event, const std::string& payload) override {
    {
      std::lock_guard lock(mu_);
      events_.push_back({event, common::Json::parse(payload)});
    }
    cv_.notify_all();
  }
  void post_to_main(std::function<void()> task) override { task(); }
  bool on_main_thread() const override { return true; }

  // Waits until `n` events have arrived (or the timeout passed) and answers them all.
  std::vector<Emitted> wait_events(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
    return events_;
  }
  std::vector<Emitted> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Until no utterance or error thread of the bridge is running.
  static void wait_quiet() {
    for (int i = 0; i < 3000 && live_audio::native_speech_bridge::threads_in_flight() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  std::unique_ptr<state::AppState> state_;
  live_audio::LiveAudioManager live_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Emitted> events_;
};

// A vault whose core/cli.py is the stand-in sidecar of these tests.
struct StandInVault {
  TempDir dir;
  std::filesystem::path vault = dir.path() / "vault";
  StandInVault() {
    std::filesystem::create_directories(vault / "core");
    std::filesystem::copy_file(std::filesystem::path(VT_SOURCE_DIR) / "tests/live_audio/fixtures/core_cli.py",
                               vault / "core/cli.py");
    std::ofstream(vault / "core/__init__.py");
  }
};

}  // namespace testing_support

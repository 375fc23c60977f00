// A shell::AppHandle for tests: a real AppState on a temp vault, and a log of what the command
// layer asked of the window, the menu and the event channel.
#pragma once

#include "common/json.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "live_audio/live_audio_manager.h"
#include "shell/app_handle.h"
#include "shell/reply.h"
#include "state/app_state.h"
#include "state/settings.h"

namespace testing_support {

// Writes `bytes` to `p`, making its folders.
inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The whole of a file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fresh directory under the test temp folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class FakeApp : public shell::AppHandle {
 public:
  explicit FakeApp(const std::filesystem::path& vault_root,
                   state::VlmSettings settings = state::VlmSettings::defaults());

  state::AppState& app_state() override { return *state_; }
  live_audio::LiveAudioManager& live_audio() override { return live_; }
  bool has_main_window() override { return true; }
  bool set_main_window_title(const std::string& title) override;
  void install_app_menu(bool advanced_mode, const std::string& ui_lang) override;
  void sync_app_menu(bool advanced_mode, const std::string& ui_lang) override;
  void emit(const std::string& event, const std::string& payload_json) override;
  void post_to_main(std::function<void()> task) override { task(); }
  bool on_main_thread() const override { return true; }

  // Calls in order: "title vANTREL", "install true en", "sync false zh",
  // "emit advanced-mode-changed true".
  std::vector<std::string> calls() const;
  void clear_calls();

 private:
  void log(std::string line);
  std::unique_ptr<state::AppState> state_;
  live_audio::LiveAudioManager live_;
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

struct Answer {
  bool answered = false;
  bool ok = false;
  std::string text;
  std::string kind;  // the error's kind, empty for a value or an error without one
  common::ErrorFields fields;
};

// A reply whose answer the test can wait for.
class ReplyProbe {
 public:
  ReplyProbe();
  shell::Reply reply() const { return reply_; }
  // The answer, or answered=false after the timeout.
  Answer wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool answered() const { return reply_.answered(); }

 private:
  struct Box {
    std::mutex mu;
    std::condition_variable cv;
    Answer answer;
  };
  std::shared_ptr<Box> box_;
  shell::Reply reply_;
};

// Sends one command through the real dispatcher and waits for its answer; a name the
// dispatcher does not route, or a call never answered, fails the test.
Answer call(FakeApp& app, const std::string& name, common::Json args,
            std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The diagnostics spool lines under the test's HOME.
std::vector<std::string> spool_lines();
void clear_spool();

}  // namespace testing_support

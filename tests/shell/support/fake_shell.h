// A shell stand-in for routing tests: records emitted events, the title and dialog requests.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_handle.h"
#include "shell/routing.h"

namespace shell_test {

// Calls take effect synchronously on the calling thread, so a test can inspect the recorded
// vectors and the title as soon as a route returns.
class FakeShell final : public shell::AppHandle, public shell::FacilityHost {
 public:
  // Throws, so a route that unexpectedly reaches for application state fails its test instead of
  // running on an invented one.
  state::AppState& app_state() override { throw std::logic_error("no state in this test"); }
  live_audio::LiveAudioManager& live_audio() override { throw std::logic_error("no live audio"); }
  bool has_main_window() override { return true; }
  // Writes the same field as set_window_title, so window_title reads back whichever was called
  // last.
  bool set_main_window_title(const std::string& t) override {
    title = t;
    return true;
  }
  void install_app_menu(bool, const std::string&) override {}
  void sync_app_menu(bool, const std::string&) override {}
  void emit(const std::string& event, const std::string& payload) override {
    emitted.emplace_back(event, payload);
  }
  // Runs the task before returning, which agrees with on_main_thread being true and needs no event
  // loop.
  void post_to_main(std::function<void()> task) override { task(); }
  bool on_main_thread() const override { return true; }

  std::string window_title() override { return title; }
  void set_window_title(const std::string& t) override { title = t; }
  shell::WindowState window_state() override {
    shell::WindowState w;
    w.inner_width = 1440, w.inner_height = 900, w.outer_width = 1440, w.outer_height = 900;
    return w;
  }
  // Records the request first, then answers at once with JSON null, so no caller is left waiting.
  void show_dialog(const std::string& kind, const common::Json& args, shell::Reply reply) override {
    dialogs.emplace_back(kind, args);
    reply.resolve("null");
  }

  std::string title = "vANTREL / Tamsard";
  std::vector<std::pair<std::string, std::string>> emitted;
  std::vector<std::pair<std::string, common::Json>> dialogs;
};

}  // namespace shell_test

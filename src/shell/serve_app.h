// The running shell of the browser bridge: a virtual main window (its title) and a virtual
// application menu (the advanced-mode item), the event loop's task queue and the event stream.
#pragma once

#include <mutex>
#include <string>

#include "shell/app_handle.h"
#include "shell/event_hub.h"
#include "shell/routing.h"
#include "shell/shell.h"
#include "shell/task_queue.h"

namespace shell {

struct AppMenuState {
  bool installed = false;
  bool advanced_mode = false;
  std::string label;  // the advanced-mode item's label
};

class ServeApp final : public AppHandle, public FacilityHost {
 public:
  ServeApp(Builder& builder, AppContext context, TaskQueue& queue, EventHub& hub);

  state::AppState& app_state() override;
  live_audio::LiveAudioManager& live_audio() override;
  bool has_main_window() override { return true; }
  bool set_main_window_title(const std::string& title) override;
  void install_app_menu(bool advanced_mode, const std::string& ui_lang) override;
  void sync_app_menu(bool advanced_mode, const std::string& ui_lang) override;
  void emit(const std::string& event, const std::string& payload_json) override;
  void post_to_main(std::function<void()> task) override;
  bool on_main_thread() const override;

  std::string window_title() override;
  void set_window_title(const std::string& title) override;
  WindowState window_state() override;
  void show_dialog(const std::string& kind, const common::Json& args, Reply reply) override;

  // Routes one call of the page on the event-loop thread; the file prompts' folder calls
  // (browse_folders.h) and the calls the builder runs on the caller are answered on the calling
  // thread before this returns.
  void call(const std::string& name, common::Json args, Reply reply);
  // Whether the user's desktop can show a folder (the page hides its reveal buttons otherwise).
  void set_reveal_available(bool available) { reveal_available_ = available; }
  AppMenuState app_menu() const;

 private:
  Builder& builder_;
  const AppContext context_;
  TaskQueue& queue_;
  EventHub& hub_;
  mutable std::mutex mu_;
  std::string title_;
  AppMenuState menu_;
  bool reveal_available_ = false;
};

}  // namespace shell

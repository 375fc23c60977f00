// What command handlers and start-up reach of the running shell: the shared state objects,
// the main window, the application menu, pushed events and the event-loop thread.
// The desktop window and the browser bridge each implement it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "live_audio/live_host.h"

namespace shell {

// The shared objects (app_state, live_audio) and the pushed events (emit) are the live host's.
class AppHandle : public live_audio::LiveHost {
 public:
  // Whether the window labelled "main" exists.
  virtual bool has_main_window() = 0;
  // Sets the main window's title; may be called from any thread. False when there is no window.
  virtual bool set_main_window_title(const std::string& title) = 0;

  // Installs the application menu with its advanced-mode check item (once, from the setup step).
  virtual void install_app_menu(bool advanced_mode, const std::string& ui_lang) = 0;
  // Brings the check item's mark and label in line; from any thread (queued to the main thread
  // unless called there, then applied before returning).
  virtual void sync_app_menu(bool advanced_mode, const std::string& ui_lang) = 0;

  // Runs a task on the event-loop thread: at once when already there, else queued.
  virtual void post_to_main(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;

  // Asks the process to end with `code` soon, from the event-loop thread; returns at once.
  // Nothing is left to save at that point (every command saves as it goes), so the process
  // ends without unwinding the other threads.
  virtual void exit(int code) {
    post_to_main([code] {
      std::fflush(nullptr);
      std::_Exit(code);
    });
  }
};

}  // namespace shell

// The start-up sequence and the shell handlers it registers.
#pragma once

#include <string>

#include "shell/app_handle.h"

namespace app {

struct RunOptions {
  enum class Mode { desktop, serve };
  Mode mode = Mode::desktop;
  int port = 0;                  // serve mode: 0 for any free port
  bool said_no_display = false;  // serve mode chosen because there is no display
};

// Runs start-up in its fixed order, then the shell's event loop; answers the exit status
// (101 after a fatal start-up error).
int run(const RunOptions& options);

// The setup step: window title, application menu, maintenance thread. Run once by the shell.
void setup(shell::AppHandle& app);

// The menu-event handler: the advanced-mode check item toggles the setting.
inline constexpr const char* kToggleAdvancedModeId = "toggle_advanced_mode";
void on_menu_event(shell::AppHandle& app, const std::string& item_id);

// The one maintenance thread (detached, for the life of the process).
void start_maintenance_thread(shell::AppHandle& app);
// At the end of the run, before the process exits: lets the thread's step under way end (at
// most a few seconds) and starts no other.
void stop_maintenance_thread();

}  // namespace app

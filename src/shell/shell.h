// Building and running the shell: the desktop window (GTK + WebKitGTK) or, where there is no
// display or when asked, the loopback browser bridge. Both serve the compiled-in interface and
// route the page's calls: "plugin:" facility calls through the window's grant, every other name
// to the registered command handler.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "shell/app_handle.h"
#include "shell/reply.h"

namespace shell {

// The fixed application record the shell is built from; see context.cpp for the values.
struct WindowConfig {
  std::string label;  // "main"
  std::string url;    // "index.html"
  std::string title;  // shown until the setup step replaces it
  int width = 0, height = 0, min_width = 0, min_height = 0;
};
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string authors;
  std::string description;
  WindowConfig window;
  std::string csp;
};
// Builds the context (no input; every value is compiled in).
AppContext generate_context();

// The command handler: answers through `reply` and returns true when `name` is a command of
// the program; returns false without answering for a name it does not know.
using CommandHandler =
    std::function<bool(AppHandle& app, const std::string& name, common::Json args, Reply reply)>;
using SetupFn = std::function<void(AppHandle& app)>;
using MenuEventFn = std::function<void(AppHandle& app, const std::string& item_id)>;

struct Builder {
  std::unique_ptr<state::AppState> state;
  std::unique_ptr<live_audio::LiveAudioManager> live_audio;
  SetupFn setup;
  // Runs once, on the event loop's thread, when the window's page has first loaded (or, should it
  // never load, kPageLoadWaitSeconds after the window was built); the browser bridge, which has no
  // page of its own, runs it right after `setup`. For the work the first frame does not need.
  SetupFn after_page_load;
  MenuEventFn on_menu_event;
  CommandHandler on_command;
  // The largest request body the browser bridge reads for a call of this name; none: the
  // bridge's own default.
  std::function<std::size_t(std::string_view name)> body_limit;
  // Calls the browser bridge's worker, which waits for every answer anyway, runs on its own
  // thread through `on_command_here`, blocking step and all, instead of handing them to the
  // event loop (short reads: each hand-over between threads only adds a wake-up). None: every
  // call goes through the event loop.
  std::function<bool(std::string_view name)> runs_on_caller;
  CommandHandler on_command_here;
};

// The bridge's rejection of a name the command handler does not know.
std::string command_not_found_text(const std::string& name);

// True when a graphical display is reachable.
bool has_display();
// True when the environment names a display (DISPLAY or WAYLAND_DISPLAY), without connecting.
bool display_named();

// How long the window waits for its page before it runs `after_page_load` all the same.
inline constexpr unsigned kPageLoadWaitSeconds = 5;

// Runs the desktop window's event loop; answers the process exit status.
int run_desktop(Builder builder, AppContext context);

struct ServeOptions {
  int port = 0;                  // 0: any free port
  bool said_no_display = false;  // started in this mode because there is no display
};
// Runs the loopback browser bridge until the process is stopped; answers the exit status.
// Prints "serving http://127.0.0.1:PORT/?token=TOKEN" as the first line of standard output.
int run_serve(Builder builder, AppContext context, ServeOptions options);

}  // namespace shell

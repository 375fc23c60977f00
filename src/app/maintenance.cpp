// The maintenance thread: the one-time repair at start-up, then the diagnostics flush.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "app/startup.h"
#include "mcp/install.h"
#include "net/curl_library.h"
#include "state/app_state.h"
#include "telemetry/crash.h"
#include "telemetry/upload.h"

namespace app {
namespace {

constexpr auto kFirstFlushDelay = std::chrono::seconds(5);
constexpr auto kFlushPeriod = std::chrono::seconds(45);
constexpr auto kExitWait = std::chrono::seconds(3);

// The thread's steps and the process's end. A step still running when the process exits would
// go on into state the exit tears down (the schema it checks a database against, the libraries
// it calls), so the end of the run lets the step under way end, a bounded time, and no step
// starts after. Never destroyed.
struct Steps {
  std::mutex mu;
  std::condition_variable changed;
  bool busy = false;
  bool stopping = false;
};

Steps& steps() {
  static auto* s = new Steps();
  return *s;
}

// Runs `step` unless the process is exiting; false once it is.
template <class Step>
bool run_step(Step&& step) {
  Steps& s = steps();
  {
    std::lock_guard lock(s.mu);
    if (s.stopping) return false;
    s.busy = true;
  }
  struct Done {
    Steps& s;
    ~Done() {
      std::lock_guard lock(s.mu);
      s.busy = false;
      s.changed.notify_all();
    }
  } done{s};
  step();
  return true;
}

// Sleeps `d`, or less when the process begins to exit; false once it has.
bool pause(std::chrono::seconds d) {
  Steps& s = steps();
  std::unique_lock lock(s.mu);
  return !s.changed.wait_for(lock, d, [&] { return s.stopping; });
}

void maintenance_body(shell::AppHandle* app) {
  try {
    // The HTTP client's library is opened here, once the window is built (or the bridge has
    // started), not beside the display's opening: loading a library takes the loader's lock,
    // which GTK's start needs for its own modules. A call that needs it sooner opens it.
    if (!run_step([&] {
          (void)net::curl_api();
          mcp::heal_installed_mcp_configs_on_startup(app->app_state());
        }))
      return;
    if (!pause(kFirstFlushDelay)) return;
    for (;;) {
      const bool ran = run_step([&] {
        // Read afresh each cycle, so a change of the switches needs no restart.
        const state::VlmSettings settings = app->app_state().get_settings();
        telemetry::flush_spool_once(settings.telemetry_enabled, settings.cn_compliance_lock);
      });
      if (!ran || !pause(kFlushPeriod)) return;
    }
  } catch (const std::exception& e) {
    telemetry::record_crash(e.what(), "maintenance thread", telemetry::current_thread_name());
  } catch (...) {
    telemetry::record_crash("unknown failure", "maintenance thread",
                            telemetry::current_thread_name());
  }
}

}  // namespace

void start_maintenance_thread(shell::AppHandle& app) {
  try {
    std::thread(&maintenance_body, &app).detach();
  } catch (const std::exception&) {
    telemetry::record_crash("failed to spawn thread", "setup step",
                            telemetry::current_thread_name());
    std::fputs("failed to spawn thread\n", stderr);
    std::_Exit(101);
  }
}

void stop_maintenance_thread() {
  Steps& s = steps();
  std::unique_lock lock(s.mu);
  s.stopping = true;
  s.changed.notify_all();
  s.changed.wait_for(lock, kExitWait, [&] { return !s.busy; });
}

}  // namespace app

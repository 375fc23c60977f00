// The maintenance thread: the one-time repair at start-up, then the diagnostics flush.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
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

void maintenance_body(shell::AppHandle* app) {
  try {
    // The HTTP client's library is opened here, once the window is built (or the bridge has
    // started), not beside the display's opening: loading a library takes the loader's lock,
    // which GTK's start needs for its own modules. A call that needs it sooner opens it.
    (void)net::curl_api();
    mcp::heal_installed_mcp_configs_on_startup(app->app_state());
    std::this_thread::sleep_for(kFirstFlushDelay);
    for (;;) {
      // Read afresh each cycle, so a change of the switches needs no restart.
      const state::VlmSettings settings = app->app_state().get_settings();
      telemetry::flush_spool_once(settings.telemetry_enabled, settings.cn_compliance_lock);
      std::this_thread::sleep_for(kFlushPeriod);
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

}  // namespace app

#include "app/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/background_fold.h"
#include "app/dispatch.h"
#include "app/runtime.h"
#include "app/settings_commands.h"
#include "app/startup_work.h"
#include "importing/batch_import.h"
#include "common/json.h"
#include "db/block_grams.h"
#include "edition/edition.h"
#include "live_audio/live_audio_manager.h"
#include "platform/private_files.h"
#include "shell/shell.h"
#include "state/app_state.h"
#include "state/settings_file.h"
#include "telemetry/crash.h"

namespace app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& text) {
  try {
    telemetry::record_crash(text, "start-up", telemetry::current_thread_name());
  } catch (...) {
  }
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct ContextJob {
  std::optional<shell::AppContext> context;
  bool failed = false;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "vt-context");
  try {
    job->context = shell::generate_context();
  } catch (const std::exception& e) {
    job->failed = true;
    telemetry::record_crash(e.what(), "application context", telemetry::current_thread_name());
  } catch (...) {
    job->failed = true;
    telemetry::record_crash("unknown failure", "application context",
                            telemetry::current_thread_name());
  }
  return nullptr;
}

// The context is built on a thread with exactly 8 MiB of stack, and joined.
shell::AppContext generate_context_on_own_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, &build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

int run(const RunOptions& options) {
  telemetry::install_panic_hook();
  std::unique_ptr<state::AppState> app_state = state::AppState::discover();
  // Other cores on the vault (a window and a browser tab each run one) see this one from now on.
  app_state->join_vault(options.mode == RunOptions::Mode::serve ? "serve" : "window");
  state::remove_stale_settings_temps(app_state->vault_root());
  // A vault an older build made with the system's defaults is made its owner's again.
  platform::mend_private_vault(app_state->vault_root(), app_state->get_db_path());
  // The sweeps of what earlier runs left and the database's check (created, migrated, repaired)
  // begin once the window's page has loaded, or at the first command: every command waits for
  // the check to end before it runs, as when the check came first. Block texts the check leaves
  // unfolded (an older project holds them by the thousand), and an index it finds to rebuild,
  // are done after it in the background, beside the commands, in short write transactions, and
  // so are those of each database opened later.
  BackgroundFold folding;
  StartupWork work({.db = app_state->get_db_path(), .vault = app_state->vault_root()}, folding);
  // However run ends, the check is waited for, then the fold stopped, before their captures go.
  struct StopAndJoin {
    BackgroundFold& folding;
    StartupWork& work;
    ~StopAndJoin() {
      set_background_fold(nullptr);
      // The fold's last report must not reach a shell that is gone.
      db::set_search_index_progress(nullptr);
      work.close();
      folding.stop();
    }
  } stop_and_join{folding, work};
  set_background_fold(&folding);

  shell::Builder builder;
  builder.state = std::move(app_state);
  builder.live_audio = std::make_unique<live_audio::LiveAudioManager>();
  builder.setup = &setup;
  builder.after_page_load = [&work](shell::AppHandle& app) {
    work.begin();
    start_maintenance_thread(app);
    importing::prepare_batch_interpreter(app.app_state());
  };
  builder.on_menu_event = &on_menu_event;
  builder.on_command = [&work](shell::AppHandle& app, const std::string& name, common::Json args,
                               shell::Reply reply) {
    work.wait_for_check();
    return dispatch(app, name, std::move(args), std::move(reply));
  };
  builder.body_limit = &request_body_limit;
  builder.runs_on_caller = &runs_on_caller;
  builder.on_command_here = [&work](shell::AppHandle& app, const std::string& name,
                                    common::Json args, shell::Reply reply) {
    const RunOnCaller here(name);
    work.wait_for_check();
    return dispatch(app, name, std::move(args), std::move(reply));
  };

  shell::AppContext context = generate_context_on_own_thread();

  int status = 0;
  if (options.mode == RunOptions::Mode::serve) {
    shell::ServeOptions serve;
    serve.port = options.port;
    serve.said_no_display = options.said_no_display;
    status = shell::run_serve(std::move(builder), std::move(context), serve);
  } else {
    status = shell::run_desktop(std::move(builder), std::move(context));
  }
  stop_maintenance_thread();
  set_background_fold(nullptr);
  db::set_search_index_progress(nullptr);
  // The check ends before the process does (a second launch that only shows the first one's
  // window returns at once, and begins none): it must not run on while the program's statics are
  // torn down.
  work.close();
  folding.stop();
  return status;
}

void setup(shell::AppHandle& app) {
  // A rebuild of a project's search indexes (its text folded anew) reports how far it has come.
  db::set_search_index_progress([&app](const db::SearchIndexProgress& p) {
    app.emit("search-index-progress", db::to_json(p).dump());
  });
  try {
    // The stored settings, not the public view: that classifies every plan's address, which
    // would open the HTTP client's library on the window's thread before its page is shown.
    const state::VlmSettings settings = app.app_state().get_settings();
    app.set_main_window_title(
        std::string(edition::window_title_for_lang(edition::kBuildEdition, settings.ui_lang)));
    app.install_app_menu(settings.advanced_mode, settings.ui_lang);
  } catch (const std::exception& e) {
    telemetry::record_crash(e.what(), "setup step", telemetry::current_thread_name());
  }
}

void on_menu_event(shell::AppHandle& app, const std::string& item_id) {
  if (item_id != kToggleAdvancedModeId) return;
  try {
    state::AppState& st = app.app_state();
    state::UpdateSettingsPayload payload;
    payload.advanced_mode = !st.get_settings().advanced_mode;
    auto view = st.update_settings(payload);
    if (!view.ok()) return;  // nothing reports a failure from the menu
    // The mark, the label and the event follow the answered view, not the value computed here.
    app.sync_app_menu(view->advanced_mode, view->ui_lang);
    app.emit(settings::kAdvancedModeChanged, settings::advanced_mode_payload(view->advanced_mode));
  } catch (const std::exception& e) {
    telemetry::record_crash(e.what(), "menu event", telemetry::current_thread_name());
  }
}

}  // namespace app

// run_serve: the browser bridge. The process's main thread is the event loop (a task queue);
// the HTTP server and a signal watcher run beside it.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <thread>

#include "live_audio/live_audio_manager.h"
#include "shell/bridge_module.h"
#include "shell/bridge_script.h"
#include "shell/serve_app.h"
#include "state/app_state.h"
#include "state/vault_cores.h"

namespace shell {

namespace {

// The bridge holds a descriptor for every connection waiting for its request (up to a thousand
// and more): the soft bound on open descriptors is raised towards the hard one, so that a
// crowd of idle connections never makes the accept of a caller's connection fail.
void allow_many_connections() {
  constexpr rlim_t kWanted = 16384;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= kWanted) return;
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? kWanted : std::min(kWanted, lim.rlim_max);
  (void)::setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace

int run_serve(Builder builder, AppContext context, ServeOptions options) {
  allow_many_connections();
  // SIGINT/SIGTERM are taken by one watcher thread; every thread started from here on
  // (the server's workers, the app's own threads) inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
  // A shell starts background jobs with SIGINT ignored, and an ignored signal never reaches
  // sigwait; asked to stop, the bridge should stop.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);

  // Never freed: the shared state lives for the whole process, and threads the app started
  // (the maintenance thread) may still use the handle while the process winds down.
  struct Runtime {
    TaskQueue queue;
    EventHub hub;
    Builder builder;
  };
  auto* runtime = new Runtime{{}, {}, std::move(builder)};
  TaskQueue& queue = runtime->queue;
  EventHub& hub = runtime->hub;
  auto& app = *new ServeApp(runtime->builder, context, queue, hub);
  // The bridge serves this machine's own browser: its file manager can show a folder when
  // there is a desktop session.
  app.set_reveal_available(!options.said_no_display && display_named());
  auto opened =
      open_bridge_server({[&app](const std::string& name, common::Json args, Reply reply) {
                            app.call(name, std::move(args), std::move(reply));
                          },
                          &hub, &AssetTable::embedded(), page_policy(context.csp)});
  if (!opened) {
    std::cerr << "vantrel: " << opened.error() << "\n";
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return 1;
  }
  BridgeServer& bridge = **opened;
  if (runtime->builder.body_limit) bridge.set_body_limit(runtime->builder.body_limit);

  if (auto bound = bridge.bind(options.port); !bound) {
    std::cerr << "vantrel: " << bound.error() << "\n";
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return 1;
  }
  // The vault knows this core's address, and the user knows of the other cores, before the
  // address is announced: whoever reads that line (a person, a script, another core's user) finds
  // the rest already said.
  if (state::AppState* st = runtime->builder.state.get()) {
    st->set_vault_address("http://127.0.0.1:" + std::to_string(bridge.port()) + "/");
    // Another core on the same vault is no fault, but the user should know of it.
    if (const std::string notice = state::other_cores_notice(st->vault_cores()); !notice.empty()) {
      std::cerr << notice << std::endl;
    }
  }
  std::cout << "serving http://127.0.0.1:" << bridge.port() << "/?token=" << bridge.token()
            << std::endl;
  if (options.said_no_display) {
    std::cerr << "vantrel: no graphical display; open the address above in a browser\n";
  }

  std::thread watcher([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    bridge.stop();
    queue.stop();
  });

  std::thread server([&] {
    try {
      bridge.listen();
    } catch (...) {
    }
    queue.stop();
  });

  if (runtime->builder.setup) {
    queue.post([runtime, &app] { runtime->builder.setup(app); });
  }
  queue.run();

  bridge.stop();
  server.join();
  // Wake the watcher if the server ended on its own.
  pthread_kill(watcher.native_handle(), SIGTERM);
  watcher.join();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return 0;
}

}  // namespace shell

// run_serve: the browser bridge. The process's main thread is the event loop (a task queue);
// the HTTP server and a signal watcher run beside it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// SIGINT and SIGTERM stop the bridge through the process's exit steps. A signal sent to the
// process goes to any thread that does not block it, and some threads are not ours to mask (a
// library's, started before main), so the signal is caught wherever it lands: the handler only
// writes its number into a pipe that the watcher thread reads.
std::atomic<int> g_stop_write{-1};

void on_stop_signal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  if (const int fd = g_stop_write.load(); fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

struct StopSignals {
  struct sigaction previous_int {}, previous_term {};
  int read_end = -1;
  bool installed = false;

  StopSignals() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read_end = ends[0];
    g_stop_write.store(ends[1]);
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // A shell starts background jobs with SIGINT ignored; asked to stop, the bridge should stop.
    ::sigaction(SIGINT, &sa, &previous_int);
    ::sigaction(SIGTERM, &sa, &previous_term);
    installed = true;
  }
  // Asked to stop a second time while the process ends (it waits, a bounded time, for work it
  // must finish), the signal's own action ends it at once.
  ~StopSignals() {
    if (!installed) return;
    ::sigaction(SIGINT, &previous_int, nullptr);
    ::sigaction(SIGTERM, &previous_term, nullptr);
    ::close(g_stop_write.exchange(-1));
    ::close(read_end);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // Blocks until a stop signal arrives or wake() is called.
  void wait() const {
    unsigned char byte = 0;
    while (installed) {
      const ssize_t n = ::read(read_end, &byte, 1);
      if (n == 1 || (n < 0 && errno != EINTR) || n == 0) return;
    }
  }
  void wake() const {
    if (installed) on_stop_signal(0);
  }
};

struct ServeRuntime {
  TaskQueue queue;
  EventHub hub;
  Builder builder;
};
ServeRuntime* g_serve_runtime = nullptr;
ServeApp* g_serve_app = nullptr;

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
  const StopSignals stop_signals;

  // Never freed: the shared state lives for the whole process, and threads the app started
  // (the maintenance thread) may still use the handle while the process winds down. Held from
  // a global, so that what is kept on purpose is never taken for memory lost.
  auto* runtime = g_serve_runtime = new ServeRuntime{{}, {}, std::move(builder)};
  TaskQueue& queue = runtime->queue;
  EventHub& hub = runtime->hub;
  auto& app = *(g_serve_app = new ServeApp(runtime->builder, context, queue, hub));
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
    return 1;
  }
  BridgeServer& bridge = **opened;
  if (runtime->builder.body_limit) bridge.set_body_limit(runtime->builder.body_limit);

  if (auto bound = bridge.bind(options.port); !bound) {
    std::cerr << "vantrel: " << bound.error() << "\n";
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
    stop_signals.wait();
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
  stop_signals.wake();
  watcher.join();
  return 0;
}

}  // namespace shell

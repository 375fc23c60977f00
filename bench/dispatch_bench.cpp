// Dispatcher overhead: a synchronous command through app::dispatch, against the same handler
// called directly, and a name that is not in the table.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "app/dispatch.h"
#include "app/settings_commands.h"
#include "live_audio/live_audio_manager.h"
#include "shell/app_handle.h"
#include "shell/reply.h"
#include "state/app_state.h"
#include "state/public_settings.h"

namespace {

// Times get_settings with and without the dispatcher, on one application object that is built at
// the first bench_app() call and shared by the benchmarks. It holds a real AppState and
// LiveAudioManager, while window, menu and event calls do nothing and posted tasks run at once in
// the caller, so no main loop is needed. Every reply only adds its text length to a counter, which
// leaves lookup and wrapper as the difference between the first two timings.
class BenchApp : public shell::AppHandle {
 public:
  explicit BenchApp(const std::filesystem::path& vault)
      : state_(vault, vault / "vantrel.db", "python3", state::VlmSettings::defaults()) {}
  state::AppState& app_state() override { return state_; }
  live_audio::LiveAudioManager& live_audio() override { return live_; }
  bool has_main_window() override { return true; }
  bool set_main_window_title(const std::string&) override { return true; }
  void install_app_menu(bool, const std::string&) override {}
  void sync_app_menu(bool, const std::string&) override {}
  void emit(const std::string&, const std::string&) override {}
  void post_to_main(std::function<void()> task) override { task(); }
  bool on_main_thread() const override { return true; }

 private:
  state::AppState state_;
  live_audio::LiveAudioManager live_;
};

// Built once and never deleted. HOME is set before the BenchApp is constructed, so that whatever
// reads it from then on gets the temp folder.
BenchApp& bench_app() {
  static BenchApp* app = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vt-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    setenv("HOME", tmpl.c_str(), 1);
    // Static, so that the captureless exit handler can name it. It is constructed before the
    // handler is registered, and exit works in reverse order, so the path still exists when the
    // handler runs.
    static const std::filesystem::path root = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    });
    return new BenchApp(tmpl);
  }();
  return *app;
}

// The reply keeps a reference to the counter, which must therefore outlive it; the callers declare
// it outside their loops.
shell::Reply counting_reply(std::size_t& bytes) {
  return shell::Reply(
      [&bytes](bool, std::string text, common::ErrorKind) { bytes += text.size(); });
}

// The whole synchronous call: lookup, wrapper, handler, JSON text, answer.
void BM_DispatchGetSettings(benchmark::State& st) {
  auto& app = bench_app();
  const std::string name = "get_settings";
  std::size_t bytes = 0;
  for (auto _ : st) {
    bool handled = app::dispatch(app, name, common::Json::object(), counting_reply(bytes));
    benchmark::DoNotOptimize(handled);
  }
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_DispatchGetSettings);

// The same work without the dispatcher: handler, JSON text, answer.
void BM_DirectGetSettings(benchmark::State& st) {
  auto& app = bench_app();
  std::size_t bytes = 0;
  for (auto _ : st) {
    common::Json args = common::Json::object();
    benchmark::DoNotOptimize(args);
    shell::Reply reply = counting_reply(bytes);
    reply.resolve(state::to_json(app::settings::get_settings(app.app_state())).dump());
  }
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_DirectGetSettings);

// Lookup alone: a name of a populated length that matches nothing.
void BM_DispatchUnknownName(benchmark::State& st) {
  auto& app = bench_app();
  // As long as get_settings and different only in the last letter, so length alone cannot rule it
  // out.
  const std::string name = "get_settingx";
  std::size_t bytes = 0;
  for (auto _ : st) {
    bool handled = app::dispatch(app, name, common::Json(), counting_reply(bytes));
    benchmark::DoNotOptimize(handled);
  }
}
BENCHMARK(BM_DispatchUnknownName);

}  // namespace

BENCHMARK_MAIN();

// A get_settings round trip through the browser bridge of the built `vantrel --serve`.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Server {
  pid_t pid = -1;
  int port = 0;
  std::string token;
  std::filesystem::path root;
};

std::filesystem::path vantrel_path() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vantrel";
}

// Starts `vantrel --serve --port 0` on a temp vault and home; reads its first line.
Server start_server() {
  Server s;
  std::string tmpl = (std::filesystem::temp_directory_path() / "vt-bridge-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  s.root = tmpl;
  std::filesystem::create_directories(s.root / "home");

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (kv.rfind("VANTREL_VAULT_ROOT=", 0) == 0 || kv.rfind("HOME=", 0) == 0 ||
        kv.rfind("VANTREL_DB_PATH=", 0) == 0)
      continue;
    env.push_back(kv);
  }
  env.push_back("VANTREL_VAULT_ROOT=" + (s.root / "vault").string());
  env.push_back("HOME=" + (s.root / "home").string());
  std::vector<char*> envp;
  for (auto& kv : env) envp.push_back(kv.data());
  envp.push_back(nullptr);

  const std::string exe = vantrel_path().string();
  std::vector<std::string> argv_s = {exe, "--serve", "--port", "0"};
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, out[1]);
  if (posix_spawn(&s.pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", exe.c_str());
    std::abort();
  }
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);

  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);  // later output of the child goes nowhere
  std::smatch m;
  static const std::regex kLine(R"(^serving http://127\.0\.0\.1:(\d+)/\?token=(\S+)$)");
  if (!std::regex_match(line, m, kLine)) {
    std::fprintf(stderr, "unexpected first line: %s\n", line.c_str());
    std::abort();
  }
  s.port = std::stoi(m[1]);
  s.token = m[2];
  return s;
}

void stop_server(Server& s) {
  if (s.pid > 0) {
    kill(s.pid, SIGTERM);
    int status = 0;
    waitpid(s.pid, &status, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(s.root, ec);
}

void round_trips(benchmark::State& st, bool keep_alive) {
  Server server = start_server();
  httplib::Client cli("127.0.0.1", server.port);
  cli.set_keep_alive(keep_alive);
  cli.set_tcp_nodelay(true);
  const httplib::Headers headers = {{"X-Vantrel-Token", server.token}};
  for (auto _ : st) {
    auto res = cli.Post("/invoke/get_settings", headers, "{}", "application/json");
    if (!res || res->status != 200) {
      st.SkipWithError("get_settings failed");
      break;
    }
    benchmark::DoNotOptimize(res->body.data());
  }
  stop_server(server);
}

void BM_BridgeGetSettingsKeepAlive(benchmark::State& st) { round_trips(st, true); }
void BM_BridgeGetSettingsNewConnection(benchmark::State& st) { round_trips(st, false); }
BENCHMARK(BM_BridgeGetSettingsKeepAlive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BridgeGetSettingsNewConnection)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

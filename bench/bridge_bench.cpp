// A get_settings round trip through the browser bridge of the built `vantrel --serve`; and, with
// --search DB, a hybrid search through the bridge beside its floor:
// ./bridge_bench --search DB [--limit N] [--runs N] [VANTREL...]
// times, in rounds (so that every figure sees the same machine), the raw FTS5 statement the
// search starts from (as many rows as its lexical list asks) in this process, the same
// search_evidence in this process, and the search asked of each server given (default: the
// `vantrel` beside this program) over one kept-alive connection, as the page asks it. Prints the
// medians and ranges, each ratio to the floor beside the goal (and the median of each round's own
// ratio), and whether the servers' answers are the same bytes. Then the two steps every search
// takes before it reads, each in the form it had before and the one it has now, in this process:
// the question whether texts wait to be folded (prepared at each search, or kept with the
// connection) and the interface language (read with the whole settings record, or alone). The
// project (bench/make_search_project.py) is only read.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "db/block_grams.h"
#include "db/connection.h"
#include "db/kept_statements.h"
#include "search/evidence_search.h"
#include "search/query_text.h"
#include "search_project.h"
#include "state/app_state.h"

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

// Starts `vantrel --serve --port 0` on a temp vault and home (with `db`, on that database and a
// vault holding the stand-in's files, as start-up stages them); reads its first line.
Server start_server(const std::string& exe = vantrel_path().string(),
                    const std::filesystem::path& db = {}) {
  Server s;
  std::string tmpl = (std::filesystem::temp_directory_path() / "vt-bridge-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  s.root = tmpl;
  std::filesystem::create_directories(s.root / "home");
  if (!db.empty()) {
    const auto runtime = std::filesystem::path(exe).parent_path() / "runtime";
    std::filesystem::create_directories(s.root / "vault");
    for (const char* part : {"core", "engines"}) {
      std::filesystem::copy(runtime / part, s.root / "vault" / part,
                            std::filesystem::copy_options::recursive);
    }
  }

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (kv.rfind("VANTREL_VAULT_ROOT=", 0) == 0 || kv.rfind("HOME=", 0) == 0 ||
        kv.rfind("VANTREL_DB_PATH=", 0) == 0 || kv.rfind("DISPLAY=", 0) == 0 ||
        kv.rfind("WAYLAND_DISPLAY=", 0) == 0)
      continue;
    env.push_back(kv);
  }
  if (!db.empty()) env.push_back("VANTREL_DB_PATH=" + db.string());
  // No model service is reachable: nothing of the search may wait for one.
  env.push_back("VANTREL_GATEWAY_BASE=http://127.0.0.1:9");
  env.push_back("VANTREL_VAULT_ROOT=" + (s.root / "vault").string());
  env.push_back("HOME=" + (s.root / "home").string());
  std::vector<char*> envp;
  for (auto& kv : env) envp.push_back(kv.data());
  envp.push_back(nullptr);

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

using Clock = std::chrono::steady_clock;
constexpr const char* kCase = "case_bench";
// A hybrid search within one and a half times the raw FTS5 statement it starts from.
constexpr double kGoal = 1.5;

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct Figure {
  std::string label;
  std::function<void()> run;
  std::vector<double> ms;
};

double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
}

// The steps of every search before it reads, before and now: the per-search saving is the
// difference of the medians.
void steps_before_a_search(db::Connection& conn, int runs) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vt-bridge-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  const std::filesystem::path vault = tmpl;
  const auto settings = state::VlmSettings::defaults();
  if (!state::AppState::persist_settings(vault, settings)) std::abort();
  state::AppState app_state(vault, vault / "v.db", "python3", settings);
  db::KeptStatements kept;
  std::string lang;
  constexpr int kCalls = 20;  // per round: each call takes microseconds
  struct Pair {
    const char* what;
    Figure before;
    Figure now;
  };
  std::vector<Pair> pairs;
  pairs.push_back(
      {"pending-fold check",
       {"prepared at each search", [&] { (void)db::fold_pending_search_text(conn, 0, 256); }},
       {"kept with the connection", [&] {
          const db::KeepStatements keep(kept, conn);
          (void)db::fold_pending_search_text(conn, 0, 256);
        }}});
  pairs.push_back({"interface language",
                   {"whole settings record", [&] { lang = app_state.get_settings().ui_lang; }},
                   {"the one field", [&] { lang = app_state.ui_lang(); }}});
  for (int i = 0; i < runs; ++i) {
    for (auto& p : pairs) {
      for (Figure* f : {&p.before, &p.now}) {
        const auto t0 = Clock::now();
        for (int k = 0; k < kCalls; ++k) f->run();
        f->ms.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
                        kCalls);
      }
    }
  }
  std::printf("  steps of every search before it reads, per search\n");
  for (const auto& p : pairs) {
    for (const Figure* f : {&p.before, &p.now}) {
      std::printf("    %-20s %-26s median %7.1f us (p10 %7.1f, p90 %7.1f)\n", p.what,
                  f->label.c_str(), at(f->ms, 0.5), at(f->ms, 0.1), at(f->ms, 0.9));
    }
    std::printf("    %-20s saving %.1f us per search\n", p.what,
                at(p.before.ms, 0.5) - at(p.now.ms, 0.5));
  }
  std::error_code ec;
  std::filesystem::remove_all(vault, ec);
}

int search_beside_floor(int argc, char** argv) {
  std::filesystem::path db;
  long limit = 10;
  int runs = 40;
  std::vector<std::string> exes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--search" && i + 1 < argc) {
      db = argv[++i];
    } else if (a == "--limit" && i + 1 < argc) {
      limit = std::stol(argv[++i]);
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::stoi(argv[++i]);
    } else {
      exes.push_back(a);
    }
  }
  if (db.empty() || !std::filesystem::exists(db) || limit <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: bridge_bench --search DB [--limit N] [--runs N] [VANTREL...]\n");
    return 2;
  }
  if (exes.empty()) exes.push_back(vantrel_path().string());
  bench::fold_before_rounds(db);
  const bench::WalWatch wal(db);
  std::vector<Server> servers;
  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (const auto& exe : exes) {
    servers.push_back(start_server(exe, db));
    auto cli = std::make_unique<httplib::Client>("127.0.0.1", servers.back().port);
    cli->set_keep_alive(true);
    cli->set_tcp_nodelay(true);
    cli->set_read_timeout(60, 0);
    clients.push_back(std::move(cli));
  }
  auto conn = db::open_conn(db);
  if (!conn) {
    std::fprintf(stderr, "cannot open %s: %s\n", db.c_str(), conn.error().c_str());
    return 1;
  }
  std::printf(
      "hybrid search through the bridge beside the raw FTS5 floor: %s, limit %ld, %d rounds\n",
      db.c_str(), limit, runs);
  int status = 0;
  for (const char* query : {"借款合同 违约金", "loan agreement"}) {
    const auto tokens = search::tokenize_query(query);
    auto floor_st = conn->prepare(
        "SELECT rowid, bm25(blocks_fts) FROM blocks_fts WHERE blocks_fts MATCH ?1 "
        "ORDER BY bm25(blocks_fts) LIMIT ?2");
    if (!floor_st) return 1;
    const std::string match = search::fts_phrase_query(tokens);
    std::vector<Figure> figures;
    // The lexical list of a hybrid search holds twice the hits asked for.
    figures.push_back({"floor", [&] {
                         floor_st->reset();
                         floor_st->bind(1, match).bind(2, static_cast<std::int64_t>(limit * 2));
                         while (*floor_st->step()) {
                         }
                       }});
    figures.push_back(
        {"in process", [&] {
           auto r = search::search_evidence(
               db,
               {.case_id = kCase, .query = query, .mode = std::string("hybrid"), .limit = limit});
           if (!r) std::abort();
         }});
    const std::string body = "{\"caseId\":" + json_text(kCase) + ",\"query\":" + json_text(query) +
                             ",\"mode\":\"hybrid\",\"limit\":" + std::to_string(limit) + "}";
    std::vector<std::string> answers(servers.size());
    for (std::size_t k = 0; k < servers.size(); ++k) {
      const std::string label = servers.size() == 1 ? "bridge" : "bridge " + exes[k];
      figures.push_back(
          {label, [&, k] {
             const httplib::Headers headers = {{"X-Vantrel-Token", servers[k].token}};
             auto res =
                 clients[k]->Post("/invoke/search_evidence", headers, body, "application/json");
             if (!res || res->status != 200 || res->body.rfind("{\"ok\":true", 0) != 0) {
               std::fprintf(stderr, "search through %s failed: %s\n", exes[k].c_str(),
                            res ? res->body.c_str() : "no answer");
               std::abort();
             }
             answers[k] = res->body;
           }});
    }
    for (int w = 0; w < 3; ++w)
      for (auto& f : figures) f.run();
    for (int i = 0; i < runs; ++i) {
      for (auto& f : figures) {
        const auto t0 = Clock::now();
        f.run();
        f.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    }
    const double floor_ms = at(figures[0].ms, 0.5);
    std::printf("  \"%s\"\n", query);
    for (const auto& f : figures) {
      const double m = at(f.ms, 0.5);
      std::printf("    %-40s median %7.2f ms (p10 %7.2f, p90 %7.2f)", f.label.c_str(), m,
                  at(f.ms, 0.1), at(f.ms, 0.9));
      if (&f != &figures[0]) {
        const double ratio = m / floor_ms;
        std::printf("  %.2fx the floor (goal <= %.1fx%s)", ratio, kGoal,
                    ratio <= kGoal ? "" : ", OVER");
        // Each round's own ratio: the floor and this figure timed one after the other, so a
        // change of the machine's load between rounds falls on both.
        std::vector<double> per_round;
        for (std::size_t i = 0; i < f.ms.size(); ++i)
          per_round.push_back(f.ms[i] / figures[0].ms[i]);
        std::printf("; rounds' own ratios median %.2fx (p10 %.2fx, p90 %.2fx)", at(per_round, 0.5),
                    at(per_round, 0.1), at(per_round, 0.9));
      }
      std::printf("\n");
    }
    if (servers.size() > 1) {
      const bool same = std::all_of(answers.begin(), answers.end(),
                                    [&](const std::string& a) { return a == answers[0]; });
      std::printf("    answers of the servers: %s (%zu bytes)\n",
                  same ? "the same bytes" : "DIFFERENT", answers[0].size());
      if (!same) status = 1;
    } else {
      std::printf("    answer: %zu bytes\n", answers[0].size());
    }
  }
  clients.clear();
  for (auto& s : servers) stop_server(s);
  wal.print();
  steps_before_a_search(*conn, runs);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--search") == 0) return search_beside_floor(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

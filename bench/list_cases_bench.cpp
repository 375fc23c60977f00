// list_cases on a database of 1,000 projects and 100,000 documents (100 per project).
// Run: ./list_cases_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/cases.h"
#include "db/connection.h"
#include "db/schema.h"

namespace {

namespace fs = std::filesystem;

// Builds a database in a temp folder at the first bench_db() call, before the timed loop starts,
// and then reads it repeatedly through db::list_cases. A failed setup step aborts the process,
// while a failed listing or a wrong number of projects marks the benchmark as an error. The folder
// goes when the static object is destroyed at exit.
constexpr int kProjects = 1000;
constexpr int kDocsPerProject = 100;

struct BenchDb {
  fs::path root;
  fs::path db;

  BenchDb() {
    std::string tmpl = (fs::temp_directory_path() / "vt-list-cases-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    db = root / "out/vault/vantrel.db";
    fs::create_directories(root / "core");
    // The source path is fixed at compile time, so the source tree must still be in place when the
    // program runs.
    fs::copy_file(fs::path(__FILE__).parent_path().parent_path() / "runtime/core/schema.sql",
                  root / "core/schema.sql");
    if (!db::ensure_schema(db, root).ok()) std::abort();
    auto conn = db::open_conn(db);
    if (!conn) std::abort();
    // One transaction for all 101,000 inserts; without it SQLite would commit each row by itself.
    auto tx = db::Transaction::begin(*conn);
    if (!tx) std::abort();
    auto add_case = conn->prepare(
        "INSERT INTO cases (id, name, security_level, mcp_enabled, created_at) "
        "VALUES (?1, ?2, 'saas', 1, datetime('2026-01-01', ?3))");
    auto add_doc =
        conn->prepare("INSERT INTO documents (id, case_id, doc_title) VALUES (?1, ?2, ?3)");
    if (!add_case || !add_doc) std::abort();
    char id[32];
    for (int c = 0; c < kProjects; ++c) {
      std::snprintf(id, sizeof id, "case_%012d", c);
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      add_case->reset();
      // Creation times repeat every 400 projects: 5, 405 and 805 all get 00:05, so the list
      // contains ties.
      add_case->bind_all(std::string(id), "课题 " + std::to_string(c),
                         "+" + std::to_string(c % 400) + " minutes");
      if (!add_case->run()) std::abort();
      for (int d = 0; d < kDocsPerProject; ++d) {
        add_doc->reset();
        // The project id is part of the document id, as in case_000000000003_d7, because d starts
        // again at 0 in each project.
        add_doc->bind_all(std::string(id) + "_d" + std::to_string(d), std::string(id),
                          "文献 " + std::to_string(d));
        if (!add_doc->run()) std::abort();
      }
    }
    if (!tx->commit()) std::abort();
  }
  ~BenchDb() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const BenchDb& bench_db() {
  static BenchDb instance;
  return instance;
}

void BM_ListCases(benchmark::State& state) {
  const fs::path& path = bench_db().db;
  for (auto _ : state) {
    auto r = db::list_cases(path);
    if (!r || r->size() != kProjects) {
      state.SkipWithError("list_cases failed");
      break;
    }
    benchmark::DoNotOptimize(r->data());
  }
}
BENCHMARK(BM_ListCases)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

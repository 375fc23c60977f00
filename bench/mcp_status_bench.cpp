// get_mcp_http_status with an audit log of 1,000,000 lines and nothing listening on the port:
// the status reads only the end of the log, so its cost does not grow with the log.
// Run: ./mcp_status_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mcp/http_config.h"
#include "mcp/http_status.h"
#include "state/app_state.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAuditLines = 1'000'000;

struct BenchVault {
  fs::path root;
  std::unique_ptr<state::AppState> state;

  BenchVault() {
    std::string tmpl = (fs::temp_directory_path() / "vt-mcp-status-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    state = std::make_unique<state::AppState>(root, root / "out/vault/vantrel.db", "python3",
                                              state::VlmSettings::defaults());
    // A port nothing listens on, so the probe answers at once.
    auto config = mcp::load_or_init_mcp_http_config(root);
    config.port = 1024;
    if (!mcp::save_mcp_http_config(root, config)) std::abort();
    fs::path log = mcp::mcp_audit_log_path(root);
    fs::create_directories(log.parent_path());
    std::ofstream out(log, std::ios::binary);
    char line[256];
    for (int i = 0; i < kAuditLines; ++i) {
      int n =
          std::snprintf(line, sizeof line,
                        "{\"ts\": \"2026-01-01T00:00:%02d.000Z\", \"client_ip\": \"127.0.0.1\", "
                        "\"method\": \"tools/call\", \"tool_name\": \"search_evidence\", "
                        "\"case_id\": \"case_%06d\", \"ok\": true, \"status_code\": 200, "
                        "\"elapsed_ms\": %d, \"note\": null}\n",
                        i % 60, i % 1000, i % 97);
      out.write(line, n);
    }
  }
  ~BenchVault() {
    state.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_GetMcpHttpStatus(benchmark::State& s) {
  static BenchVault vault;
  for (auto _ : s) {
    auto status = mcp::get_mcp_http_status(*vault.state);
    if (status.recent_logs.size() != 30) std::abort();
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_GetMcpHttpStatus)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The import candidate scan of one folder of 10,000 files (100 sub-folders of 100 files of
// 1 KiB to 4 KiB, all within the reading budget, so every file is hashed), for a project with
// 1,000 ingested files.
//   cold: every file's modification time is moved and its cached pages dropped before each
//         scan, so nothing comes from the digest memo or the page cache;
//   warm: the same folder scanned again as it is.
// Run: ./import_scan_bench --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/schema.h"
#include "importing/import_scan.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

struct BenchTree {
  fs::path root;
  fs::path db;
  fs::path tree;
  std::vector<fs::path> files;

  BenchTree() {
    std::string tmpl = (fs::temp_directory_path() / "vt-import-scan-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    db = root / "vault/out/vault/vantrel.db";
    fs::create_directories(root / "vault/core");
    fs::copy_file(fs::path(__FILE__).parent_path().parent_path() / "runtime/core/schema.sql",
                  root / "vault/core/schema.sql");
    if (!db::ensure_schema(db, root / "vault").ok()) std::abort();
    auto conn = db::open_conn(db);
    if (!conn || !conn->exec("INSERT INTO cases (id, name) VALUES ('case_bench', 'bench')"))
      std::abort();
    auto tx = db::Transaction::begin(*conn);
    auto add = conn->prepare(
        "INSERT INTO raw_files (id, case_id, file_hash, file_size) VALUES (?1, 'case_bench', ?2, "
        "?3)");
    if (!tx || !add) std::abort();
    for (int i = 0; i < 1000; ++i) {
      char hash[65];
      std::snprintf(hash, sizeof hash, "%064x", i);
      add->reset();
      add->bind_all("r" + std::to_string(i), std::string(hash), static_cast<std::int64_t>(900 + i));
      if (!add->run()) std::abort();
    }
    if (!tx->commit()) std::abort();

    tree = root / "sources";
    const char* exts[] = {"pdf", "txt", "jpg", "docx", "md"};
    for (int d = 0; d < kFolders; ++d) {
      fs::path dir = tree / ("folder_" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        int n = d * kFilesPerFolder + f;
        fs::path p = dir / ("file_" + std::to_string(f) + "." + exts[n % 5]);
        std::string bytes(1024 + (n % 3072), 'a' + n % 26);
        std::snprintf(bytes.data(), bytes.size(), "file %d", n);
        std::ofstream(p, std::ios::binary) << bytes;
        files.push_back(p);
      }
    }
    ::sync();
  }
  ~BenchTree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // New modification times (so the memo misses) and no cached pages.
  void make_cold() {
    static long tick = 0;
    ++tick;
    for (const fs::path& p : files) {
      struct timespec times[2] = {{1'700'000'000 + tick, 0}, {1'700'000'000 + tick, 0}};
      ::utimensat(AT_FDCWD, p.c_str(), times, 0);
      int fd = ::open(p.c_str(), O_RDONLY);
      if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
      }
    }
  }

  std::size_t scan() const {
    return importing::scan_import_paths_for_case({tree.string()}, db, std::string("case_bench"),
                                               nullptr)
        .size();
  }
};

BenchTree& bench_tree() {
  static BenchTree* t = new BenchTree();
  return *t;
}

void BM_ImportScanCold(benchmark::State& state) {
  BenchTree& t = bench_tree();
  for (auto _ : state) {
    state.PauseTiming();
    t.make_cold();
    state.ResumeTiming();
    std::size_t n = t.scan();
    if (n != t.files.size()) state.SkipWithError("unexpected candidate count");
  }
  state.counters["files"] = static_cast<double>(t.files.size());
}
BENCHMARK(BM_ImportScanCold)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ImportScanWarm(benchmark::State& state) {
  BenchTree& t = bench_tree();
  t.scan();  // fills the page cache and the memo
  for (auto _ : state) {
    std::size_t n = t.scan();
    if (n != t.files.size()) state.SkipWithError("unexpected candidate count");
  }
  state.counters["files"] = static_cast<double>(t.files.size());
}
BENCHMARK(BM_ImportScanWarm)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete &bench_tree();
  return 0;
}

// The meaning search's compact vectors: what the first search costs after one vector row is
// written and in a new process, for projects made by bench/make_search_project.py, and the scan
// of the compact codes against a plain loop over the same codes stored row by row, in and out of
// the processor's caches. Each figure is printed beside its floor. Run:
// ./vector_bench DB...   (each database is copied first: the bench writes to the copy)
// ./vector_bench --kernel   (the scan against the plain loop only)
// ./vector_bench --first DB   (one first meaning search in this new process: milliseconds)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "db/vector_generations.h"
#include "proc_util/process.h"
#include "search/embedding.h"
#include "search/evidence_search.h"
#include "search/vector_copy_file.h"
#include "search/vector_scan.h"
#include "search_project.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr const char* kCase = "case_bench";
constexpr const char* kQuery = "借款合同 违约金";

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double thread_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The plain loop: every row's 256 codes, stored row by row, times the query's 256 codes, with
// the compiler's best vectorisation for the processor it runs on.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void plain_rows(
    const std::int8_t* __restrict codes, std::size_t rows, const std::int16_t* __restrict q,
    std::int32_t* __restrict out) {
  for (std::size_t r = 0; r < rows; ++r) {
    std::int32_t sum = 0;
    const std::int8_t* row = codes + r * 256;
    for (std::size_t d = 0; d < 256; ++d) sum += row[d] * q[d];
    out[r] = sum;
  }
}

double wall_s() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// Vectors per second of each of `fns` over `rows` rows, by `clock` (the thread's CPU time: per
// core-second; or the wall clock): the medians of 15 rounds, each round running every function
// in turn over at least `min_rows` rows, so that a change of the machine's load meets them alike.
// `low` and `high`: the range of the first function's rate over the second's, round by round.
struct Rates {
  std::vector<double> median;
  double low = 0, high = 0;
};
Rates rates(std::size_t rows, std::size_t min_rows, const std::vector<std::function<void()>>& fns,
            double (*clock)() = thread_cpu_s) {
  const std::size_t repeat = std::max<std::size_t>(1, min_rows / rows);
  std::vector<std::vector<double>> r(fns.size());
  for (const auto& fn : fns) fn();
  for (int i = 0; i < 15; ++i) {
    for (std::size_t f = 0; f < fns.size(); ++f) {
      const double c0 = clock();
      for (std::size_t k = 0; k < repeat; ++k) fns[f]();
      r[f].push_back(static_cast<double>(rows * repeat) / (clock() - c0));
    }
  }
  Rates out;
  for (auto& v : r) out.median.push_back(median(v));
  std::vector<double> ratio;
  for (std::size_t i = 0; i < r[0].size(); ++i) ratio.push_back(r[0][i] / r[1][i]);
  std::sort(ratio.begin(), ratio.end());
  out.low = ratio.front();
  out.high = ratio.back();
  return out;
}

// The plain loop split over `threads` threads, each over its own run of rows.
void plain_rows_threads(const std::int8_t* codes, std::size_t rows, const std::int16_t* q,
                        std::int32_t* out, std::size_t threads) {
  std::vector<std::thread> t;
  for (std::size_t i = 1; i < threads; ++i) {
    const std::size_t from = rows * i / threads, to = rows * (i + 1) / threads;
    t.emplace_back([=] { plain_rows(codes + from * 256, to - from, q, out + from); });
  }
  plain_rows(codes, rows / threads, q, out);
  for (auto& x : t) x.join();
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string one, five, fifteen;
  f >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int kernel() {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> val(-1, 1);
  search::EmbeddingVector dense{};
  for (auto& x : dense) x = val(rng);
  const auto sq = search::sparse_query(dense);
  const auto cq = search::compact_query(sq);
  std::vector<std::int16_t> q16(256, 0);
  for (std::size_t k = 0; k < cq.index.size(); ++k)
    q16[cq.index[k]] = static_cast<std::int16_t>(cq.code[k]);
  const auto real =
      search::compact_query(search::sparse_query(search::embed_text_local_builtin(kQuery)));
  std::printf(
      "scan of the compact codes against the plain row loop over the same codes (dense query of "
      "256 dimensions; out of cache: the codes are larger than the 32 MiB last-level cache, so "
      "every round reads them from memory); load average %s\n",
      load_average().c_str());
  for (const std::size_t n : {std::size_t{1024}, std::size_t{204800}, std::size_t{1} << 20}) {
    search::VectorTable table;
    table.reserve(n);
    std::vector<std::int8_t> by_row(n * 256);
    std::vector<float> row(256);
    for (std::size_t i = 0; i < n; ++i) {
      for (auto& x : row) x = val(rng) * (i % 3 == 0 ? 0.2f : 1.0f);
      table.add(row.data());
      search::quantize_row(row.data(), by_row.data() + i * 256);
    }
    std::vector<std::int32_t> a(n), b(n);
    search::set_vector_scan_threads(1);
    table.approximate(cq, a.data());
    plain_rows(by_row.data(), n, q16.data(), b.data());
    if (a != b) {
      std::fprintf(stderr, "the two scans disagree\n");
      return 1;
    }
    const std::string size = n == 1024     ? "1,024 x 256 (in cache)"
                             : n == 204800 ? "204,800 x 256 (out of cache, 50 MiB)"
                                           : "1,048,576 x 256 (out of cache, 256 MiB)";
    const auto one = rates(n, std::size_t{1} << 22,
                           {[&] { table.approximate(cq, a.data()); },
                            [&] { plain_rows(by_row.data(), n, q16.data(), b.data()); },
                            [&] { table.approximate(real, a.data()); }});
    std::printf(
        "  %-40s one thread: %7.1f M vectors per core-second; plain row loop (floor) %7.1f M: "
        "%.2fx (rounds %.2f-%.2fx; goal >= 1.0x); the query \"%s\" (%zu pairs) %7.1f M\n",
        size.c_str(), one.median[0] / 1e6, one.median[1] / 1e6, one.median[0] / one.median[1],
        one.low, one.high, kQuery, real.pair.size(), one.median[2] / 1e6);
    if (n == 1024) continue;
    // As a search scans: on the threads it takes for a table of this size.
    search::set_vector_scan_threads(0);
    const std::size_t threads = search::vector_scan_threads(table.chunk_count(), cq.pair.size());
    const std::size_t real_threads =
        search::vector_scan_threads(table.chunk_count(), real.pair.size());
    const auto wall =
        rates(n, std::size_t{1} << 22,
              {[&] { table.approximate(cq, a.data()); },
               [&] { plain_rows(by_row.data(), n, q16.data(), b.data()); },
               [&] { plain_rows_threads(by_row.data(), n, q16.data(), b.data(), threads); },
               [&] { table.approximate(real, a.data()); }},
              wall_s);
    std::printf(
        "  %-40s as a search scans (%zu threads): %7.1f M vectors per second; plain row loop on "
        "one thread (floor) %7.1f M: %.2fx (rounds %.2f-%.2fx; goal >= 1.0x); the plain loop on "
        "%zu threads %7.1f M: %.2fx; the query (%zu threads) %7.1f M\n",
        "", threads, wall.median[0] / 1e6, wall.median[1] / 1e6, wall.median[0] / wall.median[1],
        wall.low, wall.high, threads, wall.median[2] / 1e6, wall.median[0] / wall.median[2],
        real_threads, wall.median[3] / 1e6);
  }
  return 0;
}

// One meaning search as the command runs it.
double meaning_search(const fs::path& db) {
  const auto t0 = Clock::now();
  auto r = search::search_evidence(
      db, {.case_id = kCase, .query = kQuery, .mode = "semantic", .limit = 40});
  const double ms = ms_since(t0);
  if (!r || r->hits.empty()) {
    std::fprintf(stderr, "meaning search failed or found nothing\n");
    std::exit(1);
  }
  return ms;
}

int first(const fs::path& db) {
  const double ms = meaning_search(db);
  search::wait_for_vector_copy_writes();
  std::printf("%.1f\n", ms);
  return 0;
}

double first_in_new_process(const char* self, const fs::path& db) {
  proc_util::Command c;
  c.program = fs::canonical("/proc/self/exe");
  (void)self;
  c.args = {"--first", db.string()};
  c.out = proc_util::Stdio::kPipe;
  auto r = proc_util::run(c);
  if (!r || !r->status.success()) {
    std::fprintf(stderr, "the new process failed\n");
    std::exit(1);
  }
  return std::atof(r->out.c_str());
}

std::int64_t count(const fs::path& db, const char* sql) {
  auto conn = db::open_conn(db);
  auto st = conn->prepare(sql);
  if (!st || !st->step_row()) std::exit(1);
  return st->column_int64(0);
}

void project(const char* self, const fs::path& given, const fs::path& scratch) {
  const auto blocks = count(given, "SELECT COUNT(*) FROM block_vectors");
  const fs::path dir = scratch / std::to_string(blocks);
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path db = dir / "vantrel.db";
  {
    auto conn = db::open_conn(given);
    if (!conn || !conn->exec("PRAGMA wal_checkpoint(TRUNCATE)").ok()) std::exit(1);
  }
  fs::copy_file(given, db);
  bench::fold_before_rounds(db);
  {
    auto conn = db::open_conn(db);
    if (!conn) std::exit(1);
    if (auto st = db::ensure_vector_generations(*conn); !st) {
      std::fprintf(stderr, "the schema check failed: %s\n", st.error().c_str());
      std::exit(1);
    }
  }
  std::printf("%lld vectors:\n", static_cast<long long>(blocks));
  const bench::WalWatch wal(db);
  const std::size_t loads = search::vector_cache_loads();
  const std::size_t followed = search::vector_cache_followed_rows();
  const double cold = first_in_new_process(self, db);
  const bool on_disk = fs::exists(search::vector_copy_path(db, kCase));
  std::vector<double> fresh;
  for (int i = 0; i < 3; ++i) fresh.push_back(first_in_new_process(self, db));
  // In this process: the steady search is the floor of the first one after a write.
  search::clear_vector_cache();
  meaning_search(db);
  std::vector<double> steady, after;
  for (int i = 0; i < 5; ++i) steady.push_back(meaning_search(db));
  auto conn = db::open_conn(db);
  for (int i = 0; i < 5; ++i) {
    // One vector row written: another row's vector in place of the first one's.
    if (!conn->exec("UPDATE block_vectors SET vector_blob = (SELECT vector_blob FROM "
                    "block_vectors WHERE rowid = " +
                    std::to_string(2 + i) + ") WHERE rowid = 1")
             .ok())
      std::exit(1);
    after.push_back(meaning_search(db));
  }
  std::vector<double> unrelated;
  for (int i = 0; i < 5; ++i) {
    if (!conn->exec("UPDATE documents SET doc_title = doc_title WHERE rowid = 1").ok())
      std::exit(1);
    unrelated.push_back(meaning_search(db));
  }
  const double floor = median(steady);
  std::printf("  first search after a write to another table: %8.1f ms\n", median(unrelated));
  std::printf("  new process, no copy on disk yet (reads the project): %8.1f ms\n", cold);
  std::printf(
      "  new process, %-38s %8.1f ms (goal <= 500 ms at 1M); floor, a search of a warm "
      "process: %.1f ms\n",
      on_disk ? "maps the copy on disk:" : "reads the project (kept in memory):", median(fresh),
      floor);
  std::printf(
      "  first search after one vector row written: %8.1f ms (goal <= 500 ms at 1M); floor %.1f "
      "ms; in this process: the whole project read %zu times, rows read alone %zu\n",
      median(after), floor, search::vector_cache_loads() - loads,
      search::vector_cache_followed_rows() - followed);
  search::wait_for_vector_copy_writes();
  wal.print();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--first") return first(argv[2]);
  if (argc == 2 && std::string(argv[1]) == "--kernel") return kernel();
  if (argc < 2) {
    std::fprintf(stderr, "usage: vector_bench DB... | --kernel | --first DB\n");
    return 2;
  }
  const fs::path scratch =
      fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "vantrel-vector-bench";
  if (int rc = kernel(); rc != 0) return rc;
  for (int i = 1; i < argc; ++i) project(argv[0], argv[i], scratch);
  return 0;
}

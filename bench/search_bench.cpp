// search_evidence on a synthetic project of 200,000 blocks (bench/make_search_project.py):
// median and p95 per mode, a two-character word (character-gram index) beside a four-character
// phrase (trigram index) with their ratio, the raw FTS5 MATCH of the same query as the floor, and
// the vector scan's throughput. A database made before the current text indexes gets them first,
// as the schema check gives them, and the time and the growth of the file are printed. Run:
// ./search_bench [DB]   (without DB, the generator is run to make or reuse its default file)
// ./search_bench --loop N MODE QUERY DB   (one search N times, for a profiler)
// ./search_bench --writes DB   (on a copy: the next meaning search after writes of each kind)
// ./search_bench --answer MODE QUERY DB [LIMIT]   (one search's answer as JSON)
// ./search_bench --fold DB   (the search form of every block written, by the core's own fold)
// ./search_bench DB DB...   (the floor and the three modes side by side for each project, e.g.
// 20,000, 200,000 and 1,000,000 blocks made with --blocks and kept outside the repository)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "db/block_grams.h"
#include "db/connection.h"
#include "db/vector_generations.h"
#include "proc_util/process.h"
#include "search/embedding.h"
#include "search/evidence_search.h"
#include "search/query_text.h"
#include "search/vector_scan.h"
#include "search_project.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kCase = "case_bench";
constexpr int kWarmup = 3;
constexpr int kRuns = 25;
// A hybrid search within one and a half times the raw FTS5 statement it starts from.
constexpr double kHybridGoal = 1.5;

struct Stats {
  double median_ms;
  double p95_ms;
  double cpu_median_ms;  // this thread's processor time: what one core does when it has the core
};

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

Stats measure(const std::function<void()>& fn, int runs = kRuns) {
  for (int i = 0; i < kWarmup; ++i) fn();
  std::vector<double> ms, cpu;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_ms();
    fn();
    cpu.push_back(thread_cpu_ms() - c0);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  const auto at = [](const std::vector<double>& v, double q) {
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
  };
  return {at(ms, 0.5), at(ms, 0.95), at(cpu, 0.5)};
}

fs::path make_database() {
  proc_util::Command c;
  c.program = "python3";
  // This binary's --fold writes the search forms of the project it makes.
  c.args = {(fs::path(__FILE__).parent_path() / "make_search_project.py").string(),
            "--fold-with=" + fs::canonical("/proc/self/exe").string()};
  c.out = proc_util::Stdio::kPipe;
  auto r = proc_util::run(c);
  if (!r || !r->status.success()) {
    std::fprintf(stderr, "make_search_project.py failed\n");
    std::exit(1);
  }
  std::string out = r->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::int64_t count(const fs::path& db, const char* sql) {
  auto conn = db::open_conn(db);
  auto st = conn->prepare(sql);
  if (!st || !st->step_row()) std::exit(1);
  return st->column_int64(0);
}

// The floor: the FTS5 statement alone, as many rows as the lexical list of the search asks.
std::size_t raw_fts(db::Connection& conn, const std::string& query, std::int64_t limit) {
  const auto tokens = search::tokenize_query(query);
  auto st = conn.prepare(
      "SELECT rowid, bm25(blocks_fts) FROM blocks_fts WHERE blocks_fts MATCH ?1 "
      "ORDER BY bm25(blocks_fts) LIMIT ?2");
  st->bind(1, search::fts_phrase_query(tokens)).bind(2, limit);
  std::size_t n = 0;
  while (*st->step()) ++n;
  return n;
}

Stats summarize(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))];
  };
  return {at(0.5), at(0.95), 0};
}

// Two searches timed in alternation, so that both see the same machine.
std::pair<Stats, Stats> measure_pair(const std::function<void()>& a, const std::function<void()>& b,
                                     int runs) {
  for (int i = 0; i < kWarmup; ++i) {
    a();
    b();
  }
  std::vector<double> ta, tb;
  for (int i = 0; i < runs; ++i) {
    for (auto [fn, out] : {std::pair{&a, &ta}, std::pair{&b, &tb}}) {
      const auto t0 = Clock::now();
      (*fn)();
      out->push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  return {summarize(ta), summarize(tb)};
}

// This process's resident memory, without the pages of mapped database files.
double resident_mb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long size = 0, resident = 0, shared = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld %ld", &size, &resident, &shared) != 3) resident = shared = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident - shared) * 4096 / 1e6;
}

// Searches timed in rounds, each round running every one once in turn: all see the same machine.
std::vector<Stats> measure_round(const std::vector<std::function<void()>>& fns, int runs) {
  for (int i = 0; i < kWarmup; ++i)
    for (const auto& fn : fns) fn();
  std::vector<std::vector<double>> wall(fns.size()), cpu(fns.size());
  for (int i = 0; i < runs; ++i) {
    for (std::size_t k = 0; k < fns.size(); ++k) {
      const auto t0 = Clock::now();
      const double c0 = thread_cpu_ms();
      fns[k]();
      cpu[k].push_back(thread_cpu_ms() - c0);
      wall[k].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  std::vector<Stats> out;
  for (std::size_t k = 0; k < fns.size(); ++k) {
    Stats s = summarize(wall[k]);
    s.cpu_median_ms = summarize(cpu[k]).median_ms;
    out.push_back(s);
  }
  return out;
}

// The floor and the three modes of search_evidence (limit 40, warm), in alternation, for one
// project size: median wall time, and the one-core processor time of the meaning search.
void compare_modes(const fs::path& db) {
  const auto blocks = count(db, "SELECT COUNT(*) FROM blocks");
  search::clear_vector_cache();
  const double rss0 = resident_mb();
  const auto t0 = Clock::now();
  auto first = search::search_evidence(
      db, {.case_id = kCase, .query = "借款合同", .mode = std::string("semantic"), .limit = 40});
  if (!first) std::exit(1);
  const double load_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::printf(
      "%lld blocks: first meaning search (loads the compact copy) %.0f ms, resident memory "
      "+%.0f MB\n",
      static_cast<long long>(blocks), load_ms, resident_mb() - rss0);
  auto conn = db::open_conn(db);
  for (const char* q : {"借款合同 违约金", "loan agreement"}) {
    std::size_t floor_rows = 0;
    std::string modes[3];
    std::size_t hits[3] = {};
    auto search_fn = [&](const char* mode, int k) {
      return [&, mode, k] {
        auto r = search::search_evidence(
            db, {.case_id = kCase, .query = q, .mode = std::string(mode), .limit = 40});
        if (!r) {
          std::fprintf(stderr, "search failed: %s\n", r.error().c_str());
          std::exit(1);
        }
        modes[k] = r->effective_mode;
        hits[k] = r->hits.size();
      };
    };
    const auto s =
        measure_round({[&] { floor_rows = raw_fts(*conn, q, 80); }, search_fn("hybrid", 0),
                       search_fn("exact", 1), search_fn("semantic", 2)},
                      kRuns);
    const double hybrid_ratio = s[1].median_ms / s[0].median_ms;
    std::printf(
        "  %-18s floor (MATCH LIMIT 80, %zu rows) %7.2f ms | hybrid %7.2f ms (%.2fx, goal <= "
        "%.1fx%s, %zu hits) | lexical %7.2f ms (%.2fx) | semantic %6.2f ms (one core %.2f ms, %zu "
        "hits)\n",
        q, floor_rows, s[0].median_ms, s[1].median_ms, hybrid_ratio, kHybridGoal,
        hybrid_ratio <= kHybridGoal ? "" : ", OVER", hits[0], s[2].median_ms,
        s[2].median_ms / s[0].median_ms, s[3].median_ms, s[3].cpu_median_ms, hits[2]);
    std::printf("  %-18s p95: floor %7.2f | hybrid %7.2f | lexical %7.2f | semantic %6.2f\n", "",
                s[0].p95_ms, s[1].p95_ms, s[2].p95_ms, s[3].p95_ms);
  }
}

std::uintmax_t database_bytes(const fs::path& db) {
  std::error_code ec;
  std::uintmax_t n = fs::file_size(db, ec);
  const auto wal = fs::file_size(fs::path(db.string() + "-wal"), ec);
  return ec ? n : n + wal;
}

// Brings a database made before the current text indexes (the character-gram index, the search
// form of the text) up to date, as the schema check does, and folds the texts written without
// their search form (the generator writes them as they are); the time and the growth of the file
// are printed when there was anything to do.
void ensure_text_indexes(const fs::path& db) {
  auto conn = db::open_conn(db);
  if (!conn) std::exit(1);
  const auto before = database_bytes(db);
  const auto t0 = Clock::now();
  auto began = db::prepare_block_text_indexes(*conn);
  if (!began) {
    std::fprintf(stderr, "building the text indexes failed: %s\n", began.error().c_str());
    std::exit(1);
  }
  if (*began) {
    if (auto st = db::rebuild_text_indexes_in_steps(db, {}); !st) {
      std::fprintf(stderr, "building the text indexes failed: %s\n", st.error().c_str());
      std::exit(1);
    }
  }
  const double built = std::chrono::duration<double>(Clock::now() - t0).count();
  const auto t1 = Clock::now();
  auto folded = db::fold_pending_search_text(*conn, 60'000);
  if (!folded) {
    std::fprintf(stderr, "folding the block texts failed: %s\n", folded.error().c_str());
    std::exit(1);
  }
  const double fold_s = std::chrono::duration<double>(Clock::now() - t1).count();
  (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const auto after = database_bytes(db);
  if (after == before && *folded == 0) return;
  std::printf(
      "text indexes brought up to date in %.1f s, %lld texts written as they are folded in %.1f "
      "s; file %.1f MB -> %.1f MB (%+.1f MB)\n",
      built, static_cast<long long>(*folded), fold_s, before / 1e6, after / 1e6,
      (static_cast<double>(after) - static_cast<double>(before)) / 1e6);
}

// The lexical statement of a query of short words without the character-gram index: LIKE over
// every block of the project.
std::size_t plain_like_scan(db::Connection& conn, const std::string& word, std::int64_t limit) {
  auto st = conn.prepare(
      "SELECT b.id, b.doc_id, d.doc_title, d.doc_type, p.seq_page_num, p.printed_page_label, "
      "p.overprint_num, p.image_rel_path, b.section_key, b.block_type, b.content_text, "
      "b.bbox_x1, b.bbox_y1, b.bbox_x2, b.bbox_y2, NULL AS bm25_score FROM blocks b "
      "LEFT JOIN pages p ON p.id = b.page_id LEFT JOIN documents d ON d.id = b.doc_id "
      "WHERE b.case_id = ?1 AND b.content_text LIKE ?2 ESCAPE '\\' "
      "ORDER BY d.doc_title ASC, p.seq_page_num ASC, b.block_index ASC LIMIT ?3");
  st->bind(1, kCase).bind(2, "%" + word + "%").bind(3, limit);
  std::size_t n = 0;
  while (*st->step()) ++n;
  return n;
}

void print_row(const char* what, const Stats& s, const std::string& note) {
  std::printf("  %-52s median %8.2f ms   p95 %8.2f ms   %s\n", what, s.median_ms, s.p95_ms,
              note.c_str());
}

}  // namespace

// One search run many times, for a profiler: --loop N MODE QUERY DB.
int loop(int argc, char** argv) {
  if (argc != 6) return 2;
  const int n = std::atoi(argv[2]);
  const fs::path db = argv[5];
  for (int i = 0; i < n; ++i) {
    auto r = search::search_evidence(
        db, {.case_id = kCase, .query = argv[4], .mode = std::string(argv[3]), .limit = 40});
    if (!r) return 1;
  }
  return 0;
}

// One search's answer as JSON, to compare builds or the stand-in's search on a project:
// --answer MODE QUERY DB [LIMIT] (limit 40 when not given).
int answer(int argc, char** argv) {
  if (argc != 5 && argc != 6) return 2;
  const std::int64_t limit = argc == 6 ? std::atoll(argv[5]) : 40;
  auto r = search::search_evidence(
      argv[4], {.case_id = kCase, .query = argv[3], .mode = std::string(argv[2]), .limit = limit});
  if (!r) {
    std::fprintf(stderr, "search failed: %s\n", r.error().c_str());
    return 1;
  }
  std::printf("%s\n", search::to_json(*r).dump().c_str());
  return 0;
}

// What a write costs the next meaning search, on a copy of a project (it writes): --writes DB.
// The database gets its count of vector changes first, as the schema check gives it.
int writes(int argc, char** argv) {
  if (argc != 3) return 2;
  const fs::path db = argv[2];
  auto conn = db::open_conn(db);
  if (!conn || !db::ensure_vector_generations(*conn).ok()) return 1;
  auto meaning = [&](const char* what) {
    const auto t0 = Clock::now();
    auto r = search::search_evidence(
        db, {.case_id = kCase, .query = "借款合同", .mode = std::string("semantic"), .limit = 40});
    if (!r) std::exit(1);
    std::printf("  %-44s next meaning search %8.1f ms (%zu loads so far)\n", what,
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
                search::vector_cache_loads());
  };
  search::clear_vector_cache();
  meaning("first of the session");
  meaning("nothing written");
  (void)conn->exec("UPDATE documents SET doc_title = doc_title || '' WHERE rowid = 1");
  meaning("a document's title written");
  (void)conn->exec(
      "UPDATE blocks SET block_index = block_index WHERE rowid = (SELECT MIN(rowid) FROM blocks)");
  meaning("a block's place written");
  (void)conn->exec(
      "UPDATE block_vectors SET vector_blob = vector_blob WHERE rowid = (SELECT MIN(rowid) FROM "
      "block_vectors)");
  meaning("one vector written");
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--loop") return loop(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--writes") return writes(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--answer") return answer(argc, argv);
  if (argc == 3 && std::string(argv[1]) == "--fold") {
    std::printf("%lld\n", static_cast<long long>(bench::fold_every_block(argv[2])));
    return 0;
  }
  std::vector<fs::path> dbs;
  for (int i = 1; i < argc; ++i) {
    // Only existing databases are measured: an unknown option or a mistyped path is no project
    // to create.
    if (!fs::is_regular_file(argv[i])) {
      std::fprintf(stderr,
                   "usage: search_bench [DB ...] | --answer MODE QUERY DB [LIMIT] | --writes COPY"
                   " | --loop N MODE QUERY DB | --fold DB\nnot a database file: %s\n",
                   argv[i]);
      return 2;
    }
    dbs.emplace_back(argv[i]);
  }
  if (dbs.empty()) dbs.push_back(make_database());
  for (const auto& d : dbs) ensure_text_indexes(d);
  std::printf("search_evidence against the raw FTS5 floor, limit 40, timed in rounds:\n");
  for (const auto& d : dbs) {
    const bench::WalWatch wal(d);
    compare_modes(d);
    wal.print();
  }
  if (dbs.size() > 1) return 0;  // the details below are for one project
  const fs::path db = dbs.front();
  const bench::WalWatch wal(db);
  const auto blocks = count(db, "SELECT COUNT(*) FROM blocks");
  const auto vectors = count(db, "SELECT COUNT(*) FROM block_vectors");
  std::printf("search_bench: %lld blocks, %lld vectors (%s)\n", static_cast<long long>(blocks),
              static_cast<long long>(vectors), db.c_str());

  struct Query {
    const char* text;
    const char* mode;
    std::int64_t limit;
  };
  const Query queries[] = {
      {"loan agreement", "exact", 40},
      {"借款合同 违约金", "exact", 40},
      {"利息", "exact", 40},
      {"借款合同 违约金", "hybrid", 40},
      {"loan agreement", "hybrid", 40},
      {"借款合同 违约金", "semantic", 40},
      {"借款合同 违约金", "hybrid", 0},
  };

  // One search first fills the project's vector cache, as the first search of a session does.
  const auto cold = measure(
      [&] {
        search::clear_vector_cache();
        auto r = search::search_evidence(
            db,
            {.case_id = kCase, .query = "借款合同", .mode = std::string("semantic"), .limit = 40});
        if (!r) std::exit(1);
      },
      3);
  std::printf("first meaning search of a session (loads the project's vectors): median %.1f ms\n",
              cold.median_ms);

  std::printf("search_evidence, warm:\n");
  for (const auto& q : queries) {
    std::string mode_seen;
    std::size_t hits = 0;
    const auto s = measure([&] {
      auto r = search::search_evidence(
          db, {.case_id = kCase, .query = q.text, .mode = std::string(q.mode), .limit = q.limit});
      if (!r) {
        std::fprintf(stderr, "search failed: %s\n", r.error().c_str());
        std::exit(1);
      }
      mode_seen = r->effective_mode;
      hits = r->hits.size();
    });
    char what[128];
    std::snprintf(what, sizeof what, "%s \"%s\" limit %lld", q.mode, q.text,
                  static_cast<long long>(q.limit));
    print_row(what, s, mode_seen + ", " + std::to_string(hits) + " hits");
  }

  std::printf("short words beside a phrase (exact, limit 40, timed in alternation):\n");
  {
    const auto run = [&](const char* query, std::string& mode, std::size_t& hits) {
      return [&, query] {
        auto r = search::search_evidence(
            db, {.case_id = kCase, .query = query, .mode = std::string("exact"), .limit = 40});
        if (!r) {
          std::fprintf(stderr, "search failed: %s\n", r.error().c_str());
          std::exit(1);
        }
        mode = r->effective_mode;
        hits = r->hits.size();
      };
    };
    const char* phrase = "借款合同";
    for (const char* word : {"利息", "利", "ab", "a"}) {
      std::string word_mode, phrase_mode;
      std::size_t word_hits = 0, phrase_hits = 0;
      const auto [w, p] =
          measure_pair(run(word, word_mode, word_hits), run(phrase, phrase_mode, phrase_hits), 41);
      char what[96];
      std::snprintf(what, sizeof what, "exact \"%s\" (%zu characters)", word,
                    search::char_count(word));
      print_row(what, w, word_mode + ", " + std::to_string(word_hits) + " hits");
      std::snprintf(what, sizeof what, "exact \"%s\" (4 characters)", phrase);
      print_row(what, p, phrase_mode + ", " + std::to_string(phrase_hits) + " hits");
      std::printf("  ratio %-46s median %8.2f      p95 %8.2f\n",
                  (std::string(word) + " / " + phrase).c_str(), w.median_ms / p.median_ms,
                  w.p95_ms / p.p95_ms);
    }
    auto conn = db::open_conn(db);
    for (const char* word : {"利息", "利", "a"}) {
      std::size_t n = 0;
      const auto s = measure([&] { n = plain_like_scan(*conn, word, 40); }, 9);
      char what[96];
      std::snprintf(what, sizeof what, "LIKE over every block \"%s\" (no gram index)", word);
      print_row(what, s, std::to_string(n) + " rows");
    }
  }

  std::printf("raw FTS5 MATCH (floor), same connection reused:\n");
  {
    auto conn = db::open_conn(db);
    for (const char* q : {"loan agreement", "借款合同 违约金"}) {
      for (std::int64_t limit : {40, 80}) {
        std::size_t n = 0;
        const auto s = measure([&] { n = raw_fts(*conn, q, limit); });
        char what[128];
        std::snprintf(what, sizeof what, "MATCH \"%s\" ORDER BY bm25 LIMIT %lld", q,
                      static_cast<long long>(limit));
        print_row(what, s, std::to_string(n) + " rows");
      }
    }
  }

  std::printf("vector scan (one thread):\n");
  {
    // One scan thread, so that the calling thread's processor time is the whole scan's.
    search::set_vector_scan_threads(1);
    auto conn = db::open_conn(db);
    for (const char* q : {"借款合同 违约金",
                          "借款合同约定年利率为百分之十二，借款人逾期还款应支付违约金及逾期利息，"
                          "保证人承担连带责任。The loan agreement and the late fee."}) {
      const auto nnz = search::sparse_query(search::embed_text_local_builtin(q)).index.size();
      std::size_t kept = 0;
      const auto s = measure([&] {
        kept = search::run_semantic_vector_scan(*conn, kCase, q, std::nullopt, std::nullopt,
                                                search::kNoLimit)
                   .size();
      });
      char note[160];
      std::snprintf(note, sizeof note,
                    "%.1f M vectors/s, %.1f M per core-second (query with %zu non-zero dims, "
                    "%zu kept)",
                    vectors / (s.median_ms / 1000.0) / 1e6,
                    vectors / (s.cpu_median_ms / 1000.0) / 1e6, nnz, kept);
      print_row("cached scan, whole project, no limit", s, note);
      const auto top = measure([&] {
        search::run_semantic_vector_scan(*conn, kCase, q, std::nullopt, std::nullopt, 200);
      });
      std::snprintf(note, sizeof note, "%.1f M vectors/s, %.1f M per core-second",
                    vectors / (top.median_ms / 1000.0) / 1e6,
                    vectors / (top.cpu_median_ms / 1000.0) / 1e6);
      print_row("cached scan, whole project, best 200", top, note);
    }
    // The dot products alone over the in-memory layout, every dimension of the query non-zero
    // (the worst case): a table larger than the caches, and one that fits them.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> val(-1, 1);
    search::EmbeddingVector q{};
    for (auto& x : q) x = val(rng);
    const auto cq = search::compact_query(search::sparse_query(q));
    char note[160];
    for (std::size_t n : {std::size_t{1000000}, std::size_t{2000}}) {
      search::VectorTable table;
      table.reserve(n);
      std::vector<float> row(256);
      for (std::size_t i = 0; i < n; ++i) {
        for (auto& x : row) x = val(rng);
        table.add(row.data());
      }
      std::vector<std::int32_t> out(n);
      const int reps = n < 10000 ? 100 : 1;
      const auto s = measure([&] {
        for (int r = 0; r < reps; ++r) table.approximate(cq, out.data());
      });
      const double per_ms = s.median_ms / reps;
      std::snprintf(note, sizeof note, "%.1f M vectors/s, %.1f M per core-second",
                    n / (per_ms / 1000.0) / 1e6, n / (s.cpu_median_ms / reps / 1000.0) / 1e6);
      char what[96];
      std::snprintf(what, sizeof what, "compact scan, dense query, %zu vectors", n);
      print_row(what, Stats{per_ms, s.p95_ms / reps, s.cpu_median_ms / reps}, note);
    }
    search::set_vector_cache_budget(0);
    const auto streamed = measure(
        [&] {
          search::run_semantic_vector_scan(*conn, kCase, "借款合同 违约金", std::nullopt,
                                           std::nullopt, search::kNoLimit);
        },
        5);
    std::snprintf(note, sizeof note, "%.1f M vectors/s, %.1f M per core-second",
                  vectors / (streamed.median_ms / 1000.0) / 1e6,
                  vectors / (streamed.cpu_median_ms / 1000.0) / 1e6);
    print_row("uncached scan (straight from SQLite)", streamed, note);
    search::set_vector_scan_threads(0);
  }
  wal.print("");
  return 0;
}

#include "search/vector_scan.h"

#include <sqlite3.h>
#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "search/embedding_status.h"

namespace search {
namespace {

static_assert(std::endian::native == std::endian::little,
              "stored vectors are little-endian and are read in place");

constexpr std::size_t kMaxWatchedDatabases = 4;
constexpr std::size_t kChunkRows = VectorTable::kChunkRows;
constexpr std::size_t kChunkFloats = kBuiltinDimensions * kChunkRows;

// Whether no value's exponent is all ones (an infinity or a NaN).
bool all_finite(const unsigned char* bytes) {
  std::uint32_t bad = 0;
  for (std::size_t i = 0; i < kBuiltinDimensions; ++i) {
    std::uint32_t u;
    std::memcpy(&u, bytes + 4 * i, 4);
    bad |= static_cast<std::uint32_t>((u & 0x7f800000u) == 0x7f800000u);
  }
  return bad == 0;
}

// The sums of one chunk's rows, `rows` of them (a multiple of 4), each in dimension order.
// Four query dimensions are applied per pass over the rows, one after the other for each row,
// so that a row's sum stays in registers across them.
void score_chunk(const float* chunk, std::size_t rows, const std::uint16_t* idx, const double* val,
                 std::size_t nnz, double* acc) {
  std::fill(acc, acc + rows, 0.0);
  auto column = [&](std::size_t k) {
    return chunk + static_cast<std::size_t>(idx[k]) * kChunkRows;
  };
  std::size_t k = 0;
#if defined(__SSE2__)
  for (; k + 4 <= nnz; k += 4) {
    const float *c0 = column(k), *c1 = column(k + 1), *c2 = column(k + 2), *c3 = column(k + 3);
    const __m128d q0 = _mm_set1_pd(val[k]), q1 = _mm_set1_pd(val[k + 1]),
                  q2 = _mm_set1_pd(val[k + 2]), q3 = _mm_set1_pd(val[k + 3]);
    for (std::size_t r = 0; r < rows; r += 4) {
      __m128d lo = _mm_loadu_pd(acc + r);
      __m128d hi = _mm_loadu_pd(acc + r + 2);
      const auto step = [&](const float* col, __m128d q) {
        const __m128 x = _mm_loadu_ps(col + r);
        lo = _mm_add_pd(lo, _mm_mul_pd(_mm_cvtps_pd(x), q));
        hi = _mm_add_pd(hi, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), q));
      };
      step(c0, q0);
      step(c1, q1);
      step(c2, q2);
      step(c3, q3);
      _mm_storeu_pd(acc + r, lo);
      _mm_storeu_pd(acc + r + 2, hi);
    }
  }
  for (; k < nnz; ++k) {
    const float* col = column(k);
    const __m128d q = _mm_set1_pd(val[k]);
    for (std::size_t r = 0; r < rows; r += 4) {
      const __m128 x = _mm_loadu_ps(col + r);
      const __m128d lo = _mm_mul_pd(_mm_cvtps_pd(x), q);
      const __m128d hi = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), q);
      _mm_storeu_pd(acc + r, _mm_add_pd(_mm_loadu_pd(acc + r), lo));
      _mm_storeu_pd(acc + r + 2, _mm_add_pd(_mm_loadu_pd(acc + r + 2), hi));
    }
  }
#else
  for (; k < nnz; ++k) {
    const float* col = column(k);
    for (std::size_t r = 0; r < rows; ++r) acc[r] += static_cast<double>(col[r]) * val[k];
  }
#endif
}

// One project's usable vectors, in stored-row order.
struct ProjectVectors {
  std::vector<std::string> block_ids;
  std::vector<std::uint32_t> doc;      // index into doc_names; 0 = none
  std::vector<std::uint32_t> section;  // index into section_names; 0 = none
  std::vector<std::string> doc_names{""};
  std::vector<std::string> section_names{""};
  VectorTable table;
  std::size_t bytes() const { return table.bytes() + block_ids.size() * 56; }
};

// Databases are told apart by their canonical path.
std::string cache_key(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  return ec ? path.string() : canonical.string();
}

struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

std::uint32_t intern(std::vector<std::string>& names,
                     std::unordered_map<std::string, std::uint32_t>& index, const db::Statement& st,
                     int col) {
  if (st.column_type(col) != db::ColumnType::kText) return 0;
  std::string v = st.column_text(col);
  auto [it, inserted] = index.emplace(v, static_cast<std::uint32_t>(names.size()));
  if (inserted) names.push_back(std::move(v));
  return it->second;
}

// Whether the row's vector was made from its block's current text (columns: digest, text).
bool vector_is_current(const db::Statement& st, int digest_col) {
  const std::string text =
      st.column_type(digest_col + 1) == db::ColumnType::kText ? st.column_text(digest_col + 1)
                                                              : std::string();
  return st.column_text(digest_col) == vector_content_digest(kBuiltinModelId, text);
}

// Reads every usable vector of the project; gives up (none) past `max_bytes`.
std::optional<ProjectVectors> load_project(db::Connection& conn, const std::string& case_id,
                                           std::size_t max_bytes) {
  ProjectVectors pv;
  {
    auto count =
        conn.prepare("SELECT COUNT(*) FROM block_vectors WHERE case_id = ?1 AND model_id = ?2");
    if (!count) return std::nullopt;
    count->bind(1, case_id).bind(2, kBuiltinModelId);
    if (!count->step_row()) return std::nullopt;
    const auto rows = static_cast<std::size_t>(std::max<std::int64_t>(count->column_int64(0), 0));
    if (rows * kBuiltinBlobBytes > max_bytes) return std::nullopt;
    pv.table.reserve(rows);
    pv.block_ids.reserve(rows);
    pv.doc.reserve(rows);
    pv.section.reserve(rows);
  }
  auto st = conn.prepare(
      "SELECT bv.block_id, bv.vector_blob, b.doc_id, b.section_key, bv.content_hash, "
      "b.content_text FROM block_vectors bv JOIN blocks b ON b.id = bv.block_id "
      "WHERE bv.case_id = ?1 AND bv.model_id = ?2 ORDER BY bv.rowid");
  if (!st) return std::nullopt;
  st->bind(1, case_id).bind(2, kBuiltinModelId);
  std::unordered_map<std::string, std::uint32_t> doc_index, section_index;
  alignas(16) float row[kBuiltinDimensions];
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    if (st->column_type(0) != db::ColumnType::kText) continue;
    const std::string_view blob = st->column_blob_view(1);
    if (blob.size() != kBuiltinBlobBytes) continue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
    if (!all_finite(bytes) || !vector_is_current(*st, 4)) continue;
    std::memcpy(row, bytes, kBuiltinBlobBytes);
    pv.table.add(row);
    pv.block_ids.push_back(st->column_text(0));
    pv.doc.push_back(intern(pv.doc_names, doc_index, *st, 2));
    pv.section.push_back(intern(pv.section_names, section_index, *st, 3));
    if (pv.bytes() > max_bytes) return std::nullopt;
  }
  return pv;
}

// Projects' vectors kept between searches.
class VectorCache {
 public:
  static VectorCache& instance() {
    static VectorCache* cache = new VectorCache();  // lives for the process
    return *cache;
  }

  void set_budget(std::size_t bytes) {
    std::lock_guard lock(mu_);
    budget_ = bytes;
    evict_to(budget_);
  }

  std::size_t budget() {
    std::lock_guard lock(mu_);
    return budget_;
  }

  void clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
    watchers_.clear();
    used_ = 0;
  }

  // The project's vectors, loaded through `conn` when missing or outdated; none when the
  // database cannot be watched or the project does not fit.
  std::shared_ptr<const ProjectVectors> get(db::Connection& conn, const std::string& case_id) {
    const char* file = sqlite3_db_filename(conn.raw(), "main");
    if (file == nullptr || *file == '\0') return nullptr;
    const std::string path = cache_key(file);
    std::int64_t version = 0;
    std::size_t budget = 0;
    {
      std::lock_guard lock(mu_);
      auto v = data_version(path);
      if (!v) return nullptr;
      version = *v;
      if (auto it = find(path, case_id); it != entries_.end()) {
        if (it->version == version) {
          entries_.splice(entries_.begin(), entries_, it);  // most recently used first
          return it->vectors;
        }
        used_ -= it->vectors->bytes();
        entries_.erase(it);
      }
      budget = budget_;
    }
    // Loaded without the lock: other searches go on meanwhile. The version was read before the
    // load, so a change committed during it makes the next search load again.
    auto loaded = load_project(conn, case_id, budget);
    if (!loaded) return nullptr;
    auto vectors = std::make_shared<const ProjectVectors>(std::move(*loaded));
    std::lock_guard lock(mu_);
    if (auto it = find(path, case_id); it != entries_.end()) {
      used_ -= it->vectors->bytes();
      entries_.erase(it);
    }
    if (vectors->bytes() <= budget_) {
      evict_to(budget_ - vectors->bytes());
      entries_.push_front(Entry{path, case_id, version, vectors});
      used_ += vectors->bytes();
    }
    return vectors;
  }

 private:
  struct Entry {
    std::string path;
    std::string case_id;
    std::int64_t version;
    std::shared_ptr<const ProjectVectors> vectors;
  };
  struct Watcher {
    db::Connection conn;
    FileIdentity identity;
    std::chrono::steady_clock::time_point last_used;
  };

  std::list<Entry>::iterator find(const std::string& path, const std::string& case_id) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const Entry& e) { return e.path == path && e.case_id == case_id; });
  }

  // PRAGMA data_version of a connection kept on the file: it changes whenever another
  // connection commits. A file replaced at the same path gets a new watcher, and its entries go.
  std::optional<std::int64_t> data_version(const std::string& path) {
    auto id = identity_of(path);
    if (!id) return std::nullopt;
    auto it = watchers_.find(path);
    if (it != watchers_.end() && !(it->second.identity == *id)) {
      drop_entries_of(path);
      watchers_.erase(it);
      it = watchers_.end();
    }
    if (it == watchers_.end()) {
      if (watchers_.size() >= kMaxWatchedDatabases) drop_oldest_watcher();
      auto conn = db::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
      if (!conn) return std::nullopt;
      it = watchers_.emplace(path, Watcher{std::move(*conn), *id, {}}).first;
    }
    it->second.last_used = std::chrono::steady_clock::now();
    auto st = it->second.conn.prepare("PRAGMA data_version");
    if (!st || !st->step_row()) return std::nullopt;
    return st->column_int64(0);
  }

  void drop_entries_of(const std::string& path) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->path == path) {
        used_ -= it->vectors->bytes();
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void drop_oldest_watcher() {
    auto oldest = watchers_.begin();
    for (auto it = watchers_.begin(); it != watchers_.end(); ++it) {
      if (it->second.last_used < oldest->second.last_used) oldest = it;
    }
    drop_entries_of(oldest->first);
    watchers_.erase(oldest);
  }

  void evict_to(std::size_t limit) {
    while (used_ > limit && !entries_.empty()) {
      used_ -= entries_.back().vectors->bytes();
      entries_.pop_back();
    }
  }

  std::mutex mu_;
  std::size_t budget_ = std::size_t{512} << 20;
  std::size_t used_ = 0;
  std::list<Entry> entries_;
  std::unordered_map<std::string, Watcher> watchers_;
};

struct Scored {
  double score;
  std::size_t order;  // position in stored-row order
};

// Whether `a` ranks before `b`: higher score first, stored order among equals.
bool ranks_before(const Scored& a, const Scored& b) {
  return a.score != b.score ? a.score > b.score : a.order < b.order;
}

// The best `limit` candidates, offered in stored order: the same as a stable sort of all of
// them cut to the limit, without keeping them all when the limit is small.
class Best {
 public:
  explicit Best(std::size_t limit) : limit_(limit), bounded_(limit <= kHeapLimit) {
    if (bounded_) kept_.reserve(limit);
  }
  void offer(double score, std::size_t order) {
    const Scored s{score, order};
    if (!bounded_ || kept_.size() < limit_) {
      kept_.push_back(s);
      if (bounded_) std::push_heap(kept_.begin(), kept_.end(), ranks_before);
    } else if (limit_ > 0 && ranks_before(s, kept_.front())) {
      std::pop_heap(kept_.begin(), kept_.end(), ranks_before);  // the worst kept
      kept_.back() = s;
      std::push_heap(kept_.begin(), kept_.end(), ranks_before);
    }
  }
  std::vector<Scored> take() {
    std::sort(kept_.begin(), kept_.end(), ranks_before);
    if (kept_.size() > limit_) kept_.resize(limit_);
    return std::move(kept_);
  }

 private:
  static constexpr std::size_t kHeapLimit = 4096;
  std::size_t limit_;
  bool bounded_;
  std::vector<Scored> kept_;  // a heap with the worst on top while bounded
};

std::vector<VectorHit> scan_cached(const ProjectVectors& pv, const SparseQuery& q,
                                   const std::optional<std::string>& doc_id,
                                   const std::optional<std::string>& section_key,
                                   std::size_t limit) {
  auto name_index = [](const std::vector<std::string>& names,
                       const std::string& want) -> std::optional<std::uint32_t> {
    for (std::uint32_t i = 1; i < names.size(); ++i) {
      if (names[i] == want) return i;
    }
    return std::nullopt;
  };
  std::optional<std::uint32_t> doc_filter, section_filter;
  if (doc_id) {
    doc_filter = name_index(pv.doc_names, *doc_id);
    if (!doc_filter) return {};
  }
  if (section_key) {
    section_filter = name_index(pv.section_names, *section_key);
    if (!section_filter) return {};
  }
  const std::size_t n = pv.block_ids.size();
  auto wanted = [&](std::size_t i) {
    return (!doc_filter || pv.doc[i] == *doc_filter) &&
           (!section_filter || pv.section[i] == *section_filter);
  };
  std::vector<double> sums(n, 0.0);
  if (doc_filter || section_filter) {
    std::vector<bool> chunks((n + kChunkRows - 1) / kChunkRows, false);
    for (std::size_t i = 0; i < n; ++i)
      if (wanted(i)) chunks[i / kChunkRows] = true;
    pv.table.score(q, sums.data(), &chunks);
  } else {
    pv.table.score(q, sums.data());
  }
  Best best(limit);
  const bool filtered = doc_filter || section_filter;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(sums[i] >= kVectorMinScore) || (filtered && !wanted(i))) continue;
    best.offer(*kept_score(sums[i]), i);
  }
  const auto kept = best.take();
  std::vector<VectorHit> out;
  out.reserve(kept.size());
  for (const auto& k : kept) out.push_back({pv.block_ids[k.order], k.score});
  return out;
}

// Straight from the statement: each blob is scored where SQLite holds it.
std::vector<VectorHit> scan_streaming(db::Connection& conn, const std::string& case_id,
                                      const SparseQuery& q,
                                      const std::optional<std::string>& doc_id,
                                      const std::optional<std::string>& section_key,
                                      std::size_t limit) {
  std::string sql =
      "SELECT bv.block_id, bv.vector_blob, bv.content_hash, b.content_text FROM block_vectors bv "
      "JOIN blocks b ON b.id = bv.block_id WHERE bv.case_id = ? AND bv.model_id = ?";
  if (doc_id) sql += " AND b.doc_id = ?";
  if (section_key) sql += " AND b.section_key = ?";
  sql += " ORDER BY bv.rowid";
  auto st = conn.prepare(sql);
  if (!st) return {};
  st->bind(1, case_id).bind(2, kBuiltinModelId);
  int param = 2;
  if (doc_id) st->bind(++param, *doc_id);
  if (section_key) st->bind(++param, *section_key);
  std::vector<std::string> ids;
  Best best(limit);
  alignas(16) float row[kBuiltinDimensions];
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    if (st->column_type(0) != db::ColumnType::kText) continue;
    const std::string_view blob = st->column_blob_view(1);
    if (blob.size() != kBuiltinBlobBytes) continue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
    if (!all_finite(bytes) || !vector_is_current(*st, 2)) continue;
    const float* p;
    if (reinterpret_cast<std::uintptr_t>(bytes) % alignof(float) == 0) {
      p = reinterpret_cast<const float*>(bytes);
    } else {
      std::memcpy(row, bytes, kBuiltinBlobBytes);
      p = row;
    }
    double sum = 0;
    score_rows(&p, 1, q, &sum);
    if (auto s = kept_score(sum)) {
      best.offer(*s, ids.size());
      ids.push_back(st->column_text(0));
    }
  }
  const auto kept = best.take();
  std::vector<VectorHit> out;
  out.reserve(kept.size());
  for (const auto& k : kept) out.push_back({std::move(ids[k.order]), k.score});
  return out;
}

}  // namespace

std::optional<double> kept_score(double sum) {
  if (!(sum >= kVectorMinScore)) return std::nullopt;
  return std::round(sum * 10000.0) / 10000.0;
}

SparseQuery sparse_query(const EmbeddingVector& q) {
  SparseQuery out;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (q[i] != 0.0f) {
      out.index.push_back(static_cast<std::uint16_t>(i));
      out.value.push_back(static_cast<double>(q[i]));
    }
  }
  return out;
}

void score_rows(const float* const* rows, std::size_t count, const SparseQuery& q, double* out) {
  const std::size_t nnz = q.index.size();
  const std::uint16_t* idx = q.index.data();
  const double* val = q.value.data();
  std::size_t r = 0;
  // Four rows at a time: four independent sums hide the latency of each addition, while each
  // sum still runs in dimension order.
  for (; r + 4 <= count; r += 4) {
    const float *a = rows[r], *b = rows[r + 1], *c = rows[r + 2], *d = rows[r + 3];
    double sa = 0, sb = 0, sc = 0, sd = 0;
    for (std::size_t k = 0; k < nnz; ++k) {
      const std::size_t i = idx[k];
      const double v = val[k];
      sa += static_cast<double>(a[i]) * v;
      sb += static_cast<double>(b[i]) * v;
      sc += static_cast<double>(c[i]) * v;
      sd += static_cast<double>(d[i]) * v;
    }
    out[r] = sa;
    out[r + 1] = sb;
    out[r + 2] = sc;
    out[r + 3] = sd;
  }
  for (; r < count; ++r) {
    double s = 0;
    for (std::size_t k = 0; k < nnz; ++k) s += static_cast<double>(rows[r][idx[k]]) * val[k];
    out[r] = s;
  }
}

void VectorTable::reserve(std::size_t rows) {
  values_.reserve((rows + kChunkRows - 1) / kChunkRows * kChunkFloats);
}

void VectorTable::add(const float* row) {
  const std::size_t r = rows_ % kChunkRows;
  if (r == 0) values_.resize(values_.size() + kChunkFloats, 0.0f);
  float* chunk = values_.data() + (rows_ / kChunkRows) * kChunkFloats;
  for (std::size_t d = 0; d < kBuiltinDimensions; ++d) chunk[d * kChunkRows + r] = row[d];
  ++rows_;
}

void VectorTable::score(const SparseQuery& q, double* out, const std::vector<bool>* chunks) const {
  std::vector<double> acc(kChunkRows);
  for (std::size_t c = 0; c * kChunkRows < rows_; ++c) {
    if (chunks && !(*chunks)[c]) continue;
    const std::size_t first = c * kChunkRows;
    const std::size_t rows = std::min(kChunkRows, rows_ - first);
    const std::size_t padded = (rows + 3) / 4 * 4;  // padding rows hold zeros
    score_chunk(values_.data() + c * kChunkFloats, padded, q.index.data(), q.value.data(),
                q.index.size(), acc.data());
    std::copy(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(rows), out + first);
  }
}

std::vector<VectorHit> run_semantic_vector_scan(db::Connection& conn, const std::string& case_id,
                                                std::string_view query,
                                                const std::optional<std::string>& doc_id,
                                                const std::optional<std::string>& section_key,
                                                std::size_t limit) {
  {
    auto st = conn.prepare(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'block_vectors'");
    if (!st) return {};
    if (!st->step_row() || st->column_int64(0) == 0) return {};
  }
  const SparseQuery q = sparse_query(embed_text_local_builtin(query));
  if (q.index.empty()) return {};  // every score is 0
  auto& cache = VectorCache::instance();
  if (cache.budget() > 0) {
    if (auto pv = cache.get(conn, case_id)) return scan_cached(*pv, q, doc_id, section_key, limit);
  }
  return scan_streaming(conn, case_id, q, doc_id, section_key, limit);
}

void set_vector_cache_budget(std::size_t bytes) { VectorCache::instance().set_budget(bytes); }
void clear_vector_cache() { VectorCache::instance().clear(); }

}  // namespace search

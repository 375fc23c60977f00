// The scan kernel of meaning search: the compact table of a project's vectors (VectorTable) and
// its integer sums, the exact scores from stored floats, and the scan itself (VectorScan): the
// rows of the cached copy that can reach the answer scored again exactly, or, without a copy, the
// stored vectors scanned straight from the statement. The cache of the copies is vector_cache.cpp,
// their files on disk vector_copy_disk.cpp.
#include "search/vector_scan.h"

#include <fcntl.h>
#include <immintrin.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <queue>
#include <shared_mutex>
#include <thread>

#include "common/text_fold.h"
#include "db/connection.h"
#include "db/kept_statements.h"
#include "proc_util/cores.h"
#include "search/embedding_status.h"
#include "search/project_vectors.h"
#include "search/vector_cache.h"

namespace search {
namespace {

static_assert(std::endian::native == std::endian::little,
              "stored vectors are little-endian and are read in place");

constexpr std::size_t kChunkRows = VectorTable::kChunkRows;

// Room for the exact-score rounding and the approximate sum's own rounding, beside the proven
// error of the compact copy.
constexpr double kSlack = 1e-9;
// A score below the limit-th best lower bound by more than this cannot round to a score that
// ranks within the limit (kept scores are rounded to four decimals).
constexpr double kRoundingReach = 1e-4;
// Past this many rows to score again, and a quarter of the project, they are read in one pass
// over the project's rows rather than by their rowids.
constexpr std::size_t kRowByRow = 256;
constexpr std::size_t kCodesPerChunk = kBuiltinDimensions * kChunkRows;

}  // namespace

bool all_finite(const unsigned char* bytes) {
  std::uint32_t bad = 0;
  for (std::size_t i = 0; i < kBuiltinDimensions; ++i) {
    std::uint32_t u;
    std::memcpy(&u, bytes + 4 * i, 4);
    bad |= static_cast<std::uint32_t>((u & 0x7f800000u) == 0x7f800000u);
  }
  return bad == 0;
}

bool vector_is_candidate(const db::Statement& st, int digest_col) {
  const std::string text = st.column_type(digest_col + 1) == db::ColumnType::kText
                               ? st.column_text(digest_col + 1)
                               : std::string();
  return st.column_text(digest_col) == vector_content_digest(kBuiltinModelId, text) &&
         common::has_word(text);
}

// The integer sums of a chunk's rows for the query's pairs of dimensions: four or eight pairs per
// pass over the rows, eight rows a step; each step sign-extends 16 codes (8 rows, 2 dimensions)
// of each pair to 16-bit values and multiplies them by the pair's two query codes, adding the
// products of a row into one 32-bit sum (the codes are at most 127 and the query's at most
// 32,767 in size, so no sum can overflow). Integer sums are exact, so the plain variant gives the
// same sums.
namespace {

// Eight rows' codes of one pair of dimensions, as 16-bit values.
__attribute__((target("avx2"), always_inline)) inline __m256i codes(const std::int8_t* column,
                                                                    std::size_t r) {
  return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(column + 2 * r)));
}

// Eight rows' sums of `N` pairs added to their accumulators.
template <std::size_t N>
__attribute__((target("avx2"), always_inline)) inline void step(std::int32_t* acc, std::size_t r,
                                                                const std::int8_t* const* c,
                                                                const __m256i* q) {
  __m256i s[N];
#pragma GCC unroll 8
  for (std::size_t i = 0; i < N; ++i) s[i] = _mm256_madd_epi16(codes(c[i], r), q[i]);
#pragma GCC unroll 4
  for (std::size_t w = 1; w < N; w *= 2) {
#pragma GCC unroll 8
    for (std::size_t i = 0; i + w < N; i += 2 * w) s[i] = _mm256_add_epi32(s[i], s[i + w]);
  }
  __m256i* out = reinterpret_cast<__m256i*>(acc + r);
  _mm256_storeu_si256(out, _mm256_add_epi32(_mm256_loadu_si256(out), s[0]));
}

// The pairs from `k` on, `N` per pass, while `N` remain; the next pass's codes (of this chunk, or
// the next chunk's first) are fetched into the cache while one pass sums, a line of each pair
// per 32 rows: the runs are short, too short for the processor's own prefetching to follow them
// from memory. Where there is no next pass, a pair's own codes are fetched (harmless: they are
// read anyway). Returns the first pair not summed.
template <std::size_t N>
__attribute__((target("avx2"), always_inline)) inline std::size_t passes(
    const std::int8_t* chunk, std::size_t rows, const std::uint16_t* pair,
    const std::int32_t* pair_code, std::size_t pairs, std::int32_t* acc,
    const std::int8_t* next_chunk, std::size_t k) {
  constexpr std::size_t kPairBytes = 2 * kChunkRows;
  for (; k + N <= pairs; k += N) {
    const std::int8_t* c[N];
    const std::int8_t* ahead[N];
    __m256i q[N];
#pragma GCC unroll 8
    for (std::size_t i = 0; i < N; ++i) {
      c[i] = chunk + pair[k + i] * kPairBytes;
      q[i] = _mm256_set1_epi32(pair_code[k + i]);
      const std::size_t at = k + i + N;
      ahead[i] = at < pairs ? chunk + pair[at] * kPairBytes
                 : next_chunk != nullptr && at - pairs < pairs
                     ? next_chunk + pair[at - pairs] * kPairBytes
                     : c[i];
    }
    std::size_t r = 0;
    for (; r + 32 <= rows; r += 32) {
#pragma GCC unroll 8
      for (std::size_t i = 0; i < N; ++i)
        _mm_prefetch(reinterpret_cast<const char*>(ahead[i] + 2 * r), _MM_HINT_T0);
      step<N>(acc, r, c, q);
      step<N>(acc, r + 8, c, q);
      step<N>(acc, r + 16, c, q);
      step<N>(acc, r + 24, c, q);
    }
    for (; r < rows; r += 8) step<N>(acc, r, c, q);
  }
  return k;
}

__attribute__((target("avx2"))) void approximate_pairs_avx2(
    const std::int8_t* __restrict chunk, std::size_t rows, const std::uint16_t* pair,
    const std::int32_t* pair_code, std::size_t pairs, std::int32_t* __restrict acc,
    const std::int8_t* next_chunk, bool wide) {
  for (std::size_t r = 0; r < rows; r += 8)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + r), _mm256_setzero_si256());
  std::size_t k = 0;
  if (wide) k = passes<8>(chunk, rows, pair, pair_code, pairs, acc, next_chunk, k);
  k = passes<4>(chunk, rows, pair, pair_code, pairs, acc, next_chunk, k);
  passes<1>(chunk, rows, pair, pair_code, pairs, acc, next_chunk, k);
}

void approximate_pairs_generic(const std::int8_t* __restrict chunk, std::size_t rows,
                               const std::uint16_t* pair, const std::int32_t* pair_code,
                               std::size_t pairs, std::int32_t* __restrict acc) {
  for (std::size_t r = 0; r < rows; ++r) acc[r] = 0;
  for (std::size_t k = 0; k < pairs; ++k) {
    const std::int8_t* c = chunk + pair[k] * 2 * kChunkRows;
    const auto lo = static_cast<std::int16_t>(pair_code[k] & 0xffff);
    const auto hi = static_cast<std::int16_t>(static_cast<std::uint32_t>(pair_code[k]) >> 16);
    for (std::size_t r = 0; r < rows; ++r) acc[r] += c[2 * r] * lo + c[2 * r + 1] * hi;
  }
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool kHasAvx2 = has_avx2();

}  // namespace

void approximate_chunk_vectorised(const std::int8_t* chunk, std::size_t rows,
                                  const std::uint16_t* pair, const std::int32_t* pair_code,
                                  std::size_t pairs, std::int32_t* acc,
                                  const std::int8_t* next_chunk, bool wide) {
  if (kHasAvx2) {
    approximate_pairs_avx2(chunk, rows, pair, pair_code, pairs, acc, next_chunk, wide);
  } else {
    approximate_pairs_generic(chunk, rows, pair, pair_code, pairs, acc);
  }
}

void approximate_chunk_plain(const std::int8_t* chunk, std::size_t rows, const CompactQuery& q,
                             std::int32_t* out) {
  for (std::size_t r = 0; r < rows; ++r) {
    std::int32_t sum = 0;
    for (std::size_t k = 0; k < q.index.size(); ++k)
      sum += chunk[chunk_offset(r, q.index[k])] * q.code[k];
    out[r] = sum;
  }
}

float quantize_row(const float* row, std::int8_t* codes) {
  float largest = 0;
  for (std::size_t d = 0; d < kBuiltinDimensions; ++d)
    largest = std::max(largest, std::fabs(row[d]));
  float scale = static_cast<float>(static_cast<double>(largest) / 127.0);
  if (scale == 0 && largest > 0) scale = std::numeric_limits<float>::denorm_min();
  std::memset(codes, 0, kBuiltinDimensions);
  if (scale > 0) {
    // Rounded half away from zero; a last-bit slip of the product or the addition stays within
    // the error the query allows for (a millionth of it).
    const double per_unit = 1.0 / static_cast<double>(scale);
    for (std::size_t d = 0; d < kBuiltinDimensions; ++d) {
      if (row[d] == 0.0f) continue;
      const double x = static_cast<double>(row[d]) * per_unit;
      const auto c = static_cast<int>(x >= 0 ? x + 0.5 : x - 0.5);
      codes[d] = static_cast<std::int8_t>(std::clamp(c, -127, 127));
    }
  }
  return scale;
}

namespace {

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

// A row's exact score from its stored floats, with its block id; none when the row is gone or
// its blob is no longer usable. The rows asked for are read in rowid order, in one statement:
// a pass over the project's rows, or only those of the given rowids.
class StoredRows {
 public:
  StoredRows(db::Connection& conn, const std::string& case_id) {
    if (auto st = db::prepare_kept(conn,
                                   "SELECT rowid, block_id, vector_blob FROM block_vectors WHERE "
                                   "case_id = ?1 AND model_id = ?2 ORDER BY rowid",
                                   own_)) {
      st_ = *st;
      st_->bind(1, case_id).bind(2, kBuiltinModelId);
    }
  }
  // Only the rows of these rowids, ascending, in one statement.
  StoredRows(db::Connection& conn, const std::vector<std::int64_t>& rowids) {
    if (auto st = db::prepare_kept(conn,
                                   "SELECT rowid, block_id, vector_blob FROM block_vectors WHERE "
                                   "rowid IN (SELECT value FROM json_each(?1)) ORDER BY rowid",
                                   own_)) {
      st_ = *st;
      std::string list = "[";
      for (const std::int64_t id : rowids) {
        if (list.size() > 1) list += ',';
        list += std::to_string(id);
      }
      list += ']';
      st_->bind(1, list);
    }
  }
  StoredRows(const StoredRows&) = delete;
  StoredRows& operator=(const StoredRows&) = delete;
  bool ok() const { return st_ != nullptr; }

  // The rowids asked for must ascend.
  std::optional<double> next_score(std::int64_t rowid, const SparseQuery& q,
                                   std::string& block_id) {
    while (!done_ && (!at_ || st_->column_int64(0) < rowid)) {
      auto more = st_->step();
      done_ = !more || !*more;
      at_ = !done_;
    }
    if (done_ || st_->column_int64(0) != rowid) return std::nullopt;
    return current(q, block_id);
  }

 private:
  std::optional<double> current(const SparseQuery& q, std::string& block_id) {
    const auto& st = *st_;
    if (st.column_type(1) != db::ColumnType::kText) return std::nullopt;
    const std::string_view blob = st.column_blob_view(2);
    if (blob.size() != kBuiltinBlobBytes) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
    if (!all_finite(bytes)) return std::nullopt;
    alignas(16) float row[kBuiltinDimensions];
    std::memcpy(row, bytes, kBuiltinBlobBytes);
    const float* p = row;
    double sum = 0;
    score_rows(&p, 1, q, &sum);
    block_id = st.column_text(1);
    return sum;
  }

  std::optional<db::Statement> own_;
  db::Statement* st_ = nullptr;  // own_, or one the connection keeps (db/kept_statements.h)
  bool at_ = false;
  bool done_ = false;
};

// The rows of the compact copy whose score can reach the answer (at least 0.16, and within the
// limit by the four-decimal score), in stored order: a row is left out only when its upper
// bound falls short of 0.16, or of the limit-th best lower bound by more than the rounding can
// make up, so scoring these again from their stored floats gives the full scan's answer.
std::vector<std::size_t> compact_candidates(const ProjectVectors& pv, const SparseQuery& q,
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
  const std::size_t n = pv.rowid.size();
  const bool filtered = doc_filter || section_filter;
  auto wanted = [&](std::size_t i) {
    return (!doc_filter || pv.doc[i] == *doc_filter) &&
           (!section_filter || pv.section[i] == *section_filter);
  };
  const CompactQuery cq = compact_query(q);
  std::vector<bool> chunks;
  if (filtered) {
    chunks.assign((n + kChunkRows - 1) / kChunkRows, false);
    for (std::size_t i = 0; i < n; ++i)
      if (wanted(i)) chunks[i / kChunkRows] = true;
  }

  struct Candidate {
    std::size_t row;
    double upper;
  };
  // The rows of each run of chunks that can reach the answer by what that run has seen, and the
  // run's `limit` best lower bounds of rows sure to be kept. The run's cut is never above the
  // one of the whole copy, so no row the whole copy needs is left out; the cut of the whole copy
  // is then taken from the best lower bounds of all runs.
  struct Run {
    std::vector<Candidate> candidates;
    std::vector<double> lows;  // a heap, the smallest on top
  };
  const bool bounded = limit != kNoLimit && limit > 0 && limit < n;
  const std::size_t chunk_count = pv.table.chunk_count();
  std::vector<std::int32_t> sums(n, 0);  // each run writes its own rows
  std::vector<Run> runs(vector_scan_threads(chunk_count, cq.pair.size()));
  for_each_chunk_run(
      chunk_count, runs.size(), [&](std::size_t part, std::size_t first, std::size_t end) {
        Run& run = runs[part];
        const std::size_t from = std::min(n, first * kChunkRows),
                          to = std::min(n, end * kChunkRows);
        pv.table.approximate_chunks(cq, sums.data(), filtered ? &chunks : nullptr, first, end);
        auto& lows = run.lows;
        const auto smaller_on_top = std::greater<>();
        double cut = kVectorMinScore;
        for (std::size_t i = from; i < to; ++i) {
          const double scale = pv.table.scale(i);
          const double approx = static_cast<double>(sums[i]) * scale / cq.unit;
          const double reach = cq.error * scale + kSlack;
          if (approx + reach < cut || (filtered && !wanted(i))) continue;
          run.candidates.push_back({i, approx + reach});
          const double low = approx - reach;
          if (!bounded || low < kVectorMinScore) continue;
          if (lows.size() < limit) {
            lows.push_back(low);
            std::push_heap(lows.begin(), lows.end(), smaller_on_top);
          } else if (low > lows.front()) {
            std::pop_heap(lows.begin(), lows.end(), smaller_on_top);
            lows.back() = low;
            std::push_heap(lows.begin(), lows.end(), smaller_on_top);
          } else {
            continue;
          }
          if (lows.size() == limit) cut = std::max(cut, lows.front() - kRoundingReach);
        }
      });

  double cut = kVectorMinScore;
  if (bounded) {
    std::vector<double> lows;
    for (const auto& run : runs) lows.insert(lows.end(), run.lows.begin(), run.lows.end());
    if (lows.size() >= limit) {
      std::nth_element(lows.begin(), lows.begin() + static_cast<std::ptrdiff_t>(limit - 1),
                       lows.end(), std::greater<>());
      cut = std::max(cut, lows[limit - 1] - kRoundingReach);
    }
  }
  std::vector<std::size_t> rows;
  for (const auto& run : runs) {
    for (const auto& c : run.candidates)
      if (c.upper >= cut) rows.push_back(c.row);
  }
  return rows;
}

// The candidates' exact scores from the project's exact copy: the best `limit` of them.
std::vector<VectorHit> score_in_memory(const ProjectVectors& pv, const SparseQuery& q,
                                       const std::vector<std::size_t>& candidates,
                                       std::size_t limit) {
  Best best(limit);
  std::vector<std::string> ids;
  for (const std::size_t row : candidates) {
    const float* p = pv.exact.data() + row * kBuiltinDimensions;
    double sum = 0;
    score_rows(&p, 1, q, &sum);
    if (auto kept = kept_score(sum)) {
      best.offer(*kept, ids.size());  // candidates come in stored order
      ids.push_back(pv.block_id[row]);
    }
  }
  const auto kept = best.take();
  std::vector<VectorHit> out;
  out.reserve(kept.size());
  for (const auto& k : kept) out.push_back({std::move(ids[k.order]), k.score});
  return out;
}

// The candidates' exact scores from their stored floats in the database (rowids ascending):
// the best `limit` of them; `project_rows` tells whether one pass over all rows costs less.
std::vector<VectorHit> score_stored(db::Connection& conn, const std::string& case_id,
                                    const SparseQuery& q, const std::vector<std::int64_t>& rowids,
                                    std::size_t project_rows, std::size_t limit) {
  if (rowids.empty()) return {};
  Best best(limit);
  std::vector<std::string> ids;
  auto offer = [&](double sum, std::string id) {
    if (auto kept = kept_score(sum)) {
      best.offer(*kept, ids.size());
      ids.push_back(std::move(id));
    }
  };
  std::optional<StoredRows> stored;
  if (rowids.size() > kRowByRow && rowids.size() > project_rows / 4) {
    // Most of the project: one pass over the stored rows in order costs less than a lookup
    // each.
    stored.emplace(conn, case_id);
  } else {
    stored.emplace(conn, rowids);
  }
  if (!stored->ok()) return {};
  std::string id;
  for (const std::int64_t rowid : rowids) {
    if (auto sum = stored->next_score(rowid, q, id)) offer(*sum, std::move(id));
  }
  const auto kept = best.take();
  std::vector<VectorHit> out;
  out.reserve(kept.size());
  for (const auto& k : kept) out.push_back({std::move(ids[k.order]), k.score});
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
    if (!all_finite(bytes) || !vector_is_candidate(*st, 2)) continue;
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

CompactQuery compact_query(const SparseQuery& q) {
  CompactQuery out;
  double largest = 0;
  for (double v : q.value) largest = std::max(largest, std::fabs(v));
  if (largest == 0 || !std::isfinite(largest)) return out;
  out.index = q.index;
  out.unit = 32767.0 / largest;
  double codes = 0;
  for (double v : q.value) {
    const auto c =
        static_cast<std::int32_t>(std::clamp<long>(std::lround(v * out.unit), -32767, 32767));
    out.code.push_back(c);
    codes += std::abs(c);
  }
  // exact - approx = sum of code/unit * (value - scale*code8) + sum of (q - code/unit) * value,
  // with |value - scale*code8| <= scale/2, |q - code/unit| <= 1/(2*unit), |value| <= 127.5*scale.
  const double nnz = static_cast<double>(q.value.size());
  out.error = (codes + 127.5 * nnz) / (2.0 * out.unit) * (1.0 + 1e-6);
  for (std::size_t k = 0; k < out.index.size(); ++k) {
    const std::uint16_t p = out.index[k] >> 1;
    if (out.pair.empty() || out.pair.back() != p) {
      out.pair.push_back(p);
      out.pair_code.push_back(0);
    }
    auto half = static_cast<std::uint32_t>(static_cast<std::uint16_t>(out.code[k]));
    if (out.index[k] & 1) half <<= 16;
    out.pair_code.back() =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(out.pair_code.back()) | half);
  }
  return out;
}

VectorTable::VectorTable(VectorTable&& other) noexcept { *this = std::move(other); }

VectorTable& VectorTable::operator=(VectorTable&& other) noexcept {
  if (this != &other) {
    if (mapped_) ::munmap(mapped_, mapped_bytes_);
    rows_ = std::exchange(other.rows_, 0);
    scales_ = std::move(other.scales_);
    chunks_ = std::move(other.chunks_);
    owned_ = std::move(other.owned_);
    owned_bytes_ = std::exchange(other.owned_bytes_, 0);
    slab_left_ = std::exchange(other.slab_left_, 0);
    mapped_ = std::exchange(other.mapped_, nullptr);
    mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
  }
  return *this;
}

void VectorTable::FreeSlab::operator()(std::int8_t* p) const { std::free(p); }

VectorTable::~VectorTable() {
  if (mapped_) ::munmap(mapped_, mapped_bytes_);
}

bool VectorTable::reserve(std::size_t rows, bool in_file) {
  const std::size_t chunks = (rows + kChunkRows - 1) / kChunkRows;
  const std::size_t bytes = chunks * kCodesPerChunk;
  scales_.reserve(rows);
  if (!in_file || bytes == 0) return true;  // memory chunks come as rows are added
  // An unlinked file: its pages go back to the disk under memory pressure and are read again
  // chunk by chunk by a scan; it is gone with the mapping.
  std::string name = (std::filesystem::temp_directory_path() / "vantrel-vectors-XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  ::unlink(name.c_str());
  void* p = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(bytes)) == 0)
    p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) return false;
  mapped_ = static_cast<std::int8_t*>(p);
  mapped_bytes_ = bytes;
  for (std::size_t c = 0; c < chunks; ++c) chunks_.push_back(mapped_ + c * kCodesPerChunk);
  return true;
}

void VectorTable::adopt(std::int8_t* codes, const float* scales, std::size_t rows) {
  rows_ = rows;
  slab_left_ = 0;
  scales_.assign(scales, scales + rows);
  chunks_.clear();
  for (std::size_t c = 0; c * kChunkRows < rows; ++c) chunks_.push_back(codes + c * kCodesPerChunk);
}

std::size_t VectorTable::bytes() const { return scales_.capacity() * sizeof(float) + owned_bytes_; }

std::int8_t VectorTable::code(std::size_t row, std::size_t dim) const {
  return chunks_[row / kChunkRows][chunk_offset(row % kChunkRows, dim)];
}

void VectorTable::grow_to(std::size_t rows) {
  while (chunks_.size() * kChunkRows < rows) {
    if (slab_left_ > 0) {
      --slab_left_;
      chunks_.push_back(chunks_.back() + kCodesPerChunk);
      continue;
    }
    const bool slab = chunks_.size() >= kSlabChunks;
    const std::size_t bytes = (slab ? kSlabChunks : 1) * kCodesPerChunk;
    auto* p = static_cast<std::int8_t*>(std::aligned_alloc(slab ? bytes : 64, bytes));
    if (p == nullptr) throw std::bad_alloc();
    if (slab) (void)::madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without it, small pages
    std::memset(p, 0, bytes);
    owned_.emplace_back(p);
    owned_bytes_ += bytes;
    slab_left_ = slab ? kSlabChunks - 1 : 0;
    chunks_.push_back(p);
  }
}

void VectorTable::write_row(std::size_t row, const float* values) {
  alignas(16) std::int8_t codes[kBuiltinDimensions] = {};
  float scale = 0;
  if (values) scale = quantize_row(values, codes);
  std::int8_t* chunk = chunks_[row / kChunkRows];
  const std::size_t r = row % kChunkRows;
  for (std::size_t d = 0; d < kBuiltinDimensions; d += 2) {
    chunk[chunk_offset(r, d)] = codes[d];
    chunk[chunk_offset(r, d + 1)] = codes[d + 1];
  }
  scales_[row] = scale;
}

void VectorTable::add(const float* row) {
  grow_to(rows_ + 1);
  scales_.push_back(0);
  write_row(rows_, row);
  ++rows_;
}

void VectorTable::set(std::size_t row, const float* values) { write_row(row, values); }

void VectorTable::approximate_chunks(const CompactQuery& q, std::int32_t* out,
                                     const std::vector<bool>* chunks, std::size_t first,
                                     std::size_t end) const {
  alignas(32) std::int32_t acc[kChunkRows];
  end = std::min(end, chunks_.size());
  for (std::size_t c = first; c < end && c * kChunkRows < rows_; ++c) {
    if (chunks && !(*chunks)[c]) continue;
    const std::size_t from = c * kChunkRows;
    const std::size_t rows = std::min(kChunkRows, rows_ - from);
    const std::size_t padded = (rows + 15) / 16 * 16;  // padding rows hold zeros
    std::size_t next = c + 1;
    while (chunks && next < end && !(*chunks)[next]) ++next;
    approximate_chunk_vectorised(chunks_[c], padded, q.pair.data(), q.pair_code.data(),
                                 q.pair.size(), acc,
                                 next < end && next * kChunkRows < rows_ ? chunks_[next] : nullptr,
                                 chunks_.size() > kWideChunks);
    std::copy(acc, acc + rows, out + from);
  }
}

void VectorTable::approximate(const CompactQuery& q, std::int32_t* out,
                              const std::vector<bool>* chunks) const {
  const std::size_t n = chunks_.size();
  for_each_chunk_run(n, vector_scan_threads(n, q.pair.size()),
                     [&](std::size_t, std::size_t first, std::size_t end) {
                       approximate_chunks(q, out, chunks, first, end);
                     });
}

namespace {
std::atomic<std::size_t> g_scan_threads{0};
constexpr std::size_t kMostScanThreads = 4;
constexpr std::size_t kPairChunksPerScanThread = 4096;
}  // namespace

std::size_t vector_scan_threads(std::size_t chunks, std::size_t pairs) {
  const std::size_t hw = proc_util::usable_cores();
  if (const std::size_t set = g_scan_threads.load(); set != 0)
    return std::clamp<std::size_t>(chunks, 1, set);
  return std::clamp<std::size_t>(chunks * pairs / kPairChunksPerScanThread, 1,
                                 std::min(kMostScanThreads, hw));
}

void set_vector_scan_threads(std::size_t threads) { g_scan_threads = threads; }

void for_each_chunk_run(std::size_t chunks, std::size_t parts,
                        const std::function<void(std::size_t, std::size_t, std::size_t)>& fn) {
  parts = std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(chunks, 1));
  auto bounds = [&](std::size_t i) { return chunks * i / parts; };
  std::vector<std::thread> threads;
  std::size_t inline_from = parts;  // runs no thread could be started for
  for (std::size_t i = 1; i < parts; ++i) {
    try {
      threads.emplace_back([&fn, i, from = bounds(i), to = bounds(i + 1)] { fn(i, from, to); });
    } catch (const std::system_error&) {
      inline_from = i;
      break;
    }
  }
  fn(0, bounds(0), bounds(1));
  for (std::size_t i = inline_from; i < parts; ++i) fn(i, bounds(i), bounds(i + 1));
  for (auto& t : threads) t.join();
}

struct VectorScan::Half {
  std::string file;
  std::string case_id;
  std::string query;
  std::optional<std::string> doc_id;
  std::optional<std::string> section_key;
  std::size_t limit = 0;
  SparseQuery q;
  bool cached = false;               // false: scanned straight from the statement
  std::vector<std::int64_t> rowids;  // the candidates, to score from the database
  std::size_t project_rows = 0;
  std::optional<std::vector<VectorHit>> hits;  // when the exact copy answered already
};

VectorScan::VectorScan(db::Connection& conn, const std::string& case_id, std::string_view query,
                       const std::optional<std::string>& doc_id,
                       const std::optional<std::string>& section_key, std::size_t limit)
    : half_(std::make_unique<Half>()) {
  const char* file = sqlite3_db_filename(conn.raw(), "main");
  half_->file = file != nullptr ? file : "";
  half_->case_id = case_id;
  half_->query = std::string(query);
  half_->doc_id = doc_id;
  half_->section_key = section_key;
  half_->limit = limit;
}

VectorScan::~VectorScan() = default;

void VectorScan::compact(db::Connection*) {
  Half& h = *half_;
  // The query in its search form, as the lexical half looks it up: a full-width or otherwise
  // compatibility-written query means what its plain form means.
  h.q = sparse_query(embed_text_local_builtin(common::fold_text(h.query)));
  if (h.q.index.empty()) return;  // every score is 0
  if (vector_cache_budget() == 0) return;
  auto vectors = cached_project_vectors(h.file, h.case_id);
  if (!vectors) return;
  h.cached = true;
  std::shared_lock read(vectors->mu);
  const auto candidates = compact_candidates(*vectors, h.q, h.doc_id, h.section_key, h.limit);
  if (!vectors->exact.empty()) {
    h.hits = score_in_memory(*vectors, h.q, candidates, h.limit);
    return;
  }
  h.project_rows = vectors->rowid.size();
  h.rowids.reserve(candidates.size());
  for (const std::size_t row : candidates) h.rowids.push_back(vectors->rowid[row]);
}

std::vector<VectorHit> VectorScan::finish(db::Connection& conn) {
  Half& h = *half_;
  // Without the table every statement below fails to prepare: no hits.
  if (h.q.index.empty()) return {};
  if (h.hits) return std::move(*h.hits);
  if (h.cached) return score_stored(conn, h.case_id, h.q, h.rowids, h.project_rows, h.limit);
  return scan_streaming(conn, h.case_id, h.q, h.doc_id, h.section_key, h.limit);
}

std::vector<VectorHit> run_semantic_vector_scan(db::Connection& conn, const std::string& case_id,
                                                std::string_view query,
                                                const std::optional<std::string>& doc_id,
                                                const std::optional<std::string>& section_key,
                                                std::size_t limit) {
  VectorScan scan(conn, case_id, query, doc_id, section_key, limit);
  scan.compact(&conn);
  return scan.finish(conn);
}

}  // namespace search

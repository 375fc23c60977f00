#include "search/vector_scan.h"

#include <fcntl.h>
#include <immintrin.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <queue>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "common/text_fold.h"
#include "db/connection.h"
#include "db/kept_statements.h"
#include "db/vector_generations.h"
#include "proc_util/cores.h"
#include "search/embedding_status.h"
#include "search/vector_copy_file.h"

namespace search {
namespace {

static_assert(std::endian::native == std::endian::little,
              "stored vectors are little-endian and are read in place");

constexpr std::size_t kMaxWatchedDatabases = 4;
constexpr std::size_t kChunkRows = VectorTable::kChunkRows;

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

// Whether the row's vector was made from its block's current text (columns: digest, text), and
// the block holds a word: a lone page number or mark is no candidate of a meaning search.
bool vector_is_candidate(const db::Statement& st, int digest_col) {
  const std::string text = st.column_type(digest_col + 1) == db::ColumnType::kText
                               ? st.column_text(digest_col + 1)
                               : std::string();
  return st.column_text(digest_col) == vector_content_digest(kBuiltinModelId, text) &&
         common::has_word(text);
}

// One project's usable vectors, in rowid order: the compact copy, and where each row's exact
// floats are stored. Rows that cannot score (unusable, or gone since) stay as rows that never
// score, so that a later change of the same row is found in its place.
struct ProjectVectors {
  std::vector<std::int64_t> rowid;     // of block_vectors, ascending
  std::vector<std::uint32_t> doc;      // index into doc_names; 0 = none
  std::vector<std::uint32_t> section;  // index into section_names; 0 = none
  std::vector<std::string> doc_names{""};
  std::vector<std::string> section_names{""};
  std::unordered_map<std::string, std::uint32_t> doc_index, section_index;
  VectorTable table;
  // A small project's exact floats (256 a row) and block ids too, so that its best rows are
  // scored again without reading the database; empty for a larger one.
  std::vector<float> exact;
  std::vector<std::string> block_id;
  std::optional<MappedVectorCopy> file;  // the copy on disk the codes are mapped from
  std::int64_t generation = 0;           // the project's count of vector changes it holds
  bool counted = false;                  // whether `generation` is a count (else none was kept)
  std::optional<std::int64_t> file_generation;  // of the copy on disk, when it is current
  std::size_t since_file = 0;                   // rows changed since the copy on disk was made
  // Searches read under a shared lock; bringing the copy up to date takes it whole.
  mutable std::shared_mutex mu;

  static constexpr std::size_t kRowBytes = sizeof(std::int64_t) + 2 * sizeof(std::uint32_t);
  std::size_t bytes() const {
    std::size_t ids = 0;
    for (const auto& id : block_id) ids += sizeof(std::string) + id.capacity();
    return table.bytes() + rowid.capacity() * kRowBytes + exact.capacity() * sizeof(float) + ids;
  }
  std::uint32_t intern(std::vector<std::string>& names,
                       std::unordered_map<std::string, std::uint32_t>& index,
                       const std::optional<std::string>& v) {
    if (!v) return 0;
    auto [it, inserted] = index.emplace(*v, static_cast<std::uint32_t>(names.size()));
    if (inserted) names.push_back(*v);
    return it->second;
  }
  void index_names() {
    for (std::uint32_t i = 1; i < doc_names.size(); ++i) doc_index.emplace(doc_names[i], i);
    for (std::uint32_t i = 1; i < section_names.size(); ++i)
      section_index.emplace(section_names[i], i);
  }
};

// Projects of up to this many vectors keep their exact floats in memory (1 KiB a row).
constexpr std::size_t kExactCopyRows = 32768;
std::atomic<std::size_t> g_copy_min_rows{kExactCopyRows + 1};

std::optional<std::string> text_column(const db::Statement& st, int col) {
  if (st.column_type(col) != db::ColumnType::kText) return std::nullopt;
  return st.column_text(col);
}

// A stored row as the copy takes it: its floats when usable (the right size, finite, made from
// its block's current text).
struct StoredRow {
  bool usable = false;
  alignas(16) float values[kBuiltinDimensions];
  std::optional<std::string> doc, section, block_id;
};

// Columns from `first`: blob, doc_id, section_key, content_hash, content_text, block_id.
void read_stored(const db::Statement& st, int first, StoredRow& out) {
  out.usable = false;
  const std::string_view blob = st.column_blob_view(first);
  if (blob.size() != kBuiltinBlobBytes) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  if (!all_finite(bytes) || !vector_is_candidate(st, first + 3)) return;
  std::memcpy(out.values, bytes, kBuiltinBlobBytes);
  out.doc = text_column(st, first + 1);
  out.section = text_column(st, first + 2);
  out.block_id = text_column(st, first + 5);
  out.usable = true;
}

void append_row(ProjectVectors& pv, std::int64_t rowid, const StoredRow& row) {
  pv.table.add(row.usable ? row.values : nullptr);
  pv.rowid.push_back(rowid);
  pv.doc.push_back(row.usable ? pv.intern(pv.doc_names, pv.doc_index, row.doc) : 0);
  pv.section.push_back(row.usable ? pv.intern(pv.section_names, pv.section_index, row.section) : 0);
  if (pv.exact.capacity() > 0) {
    if (row.usable && !row.block_id) {  // a block id that is not text: as a larger project
      pv.exact = {};
      pv.block_id = {};
      return;
    }
    if (row.usable) {
      pv.exact.insert(pv.exact.end(), row.values, row.values + kBuiltinDimensions);
    } else {
      pv.exact.insert(pv.exact.end(), kBuiltinDimensions, 0.0f);
    }
    pv.block_id.push_back(row.block_id.value_or(""));
  }
}

void set_row(ProjectVectors& pv, std::size_t i, const StoredRow& row) {
  pv.table.set(i, row.usable ? row.values : nullptr);
  pv.doc[i] = row.usable ? pv.intern(pv.doc_names, pv.doc_index, row.doc) : 0;
  pv.section[i] = row.usable ? pv.intern(pv.section_names, pv.section_index, row.section) : 0;
  if (!pv.exact.empty()) {
    if (row.usable && !row.block_id) {
      pv.exact = {};
      pv.block_id = {};
      return;
    }
    float* to = pv.exact.data() + i * kBuiltinDimensions;
    if (row.usable) {
      std::memcpy(to, row.values, kBuiltinBlobBytes);
    } else {
      std::fill(to, to + kBuiltinDimensions, 0.0f);
    }
    pv.block_id[i] = row.block_id.value_or("");
  }
}

// The project's count of vector changes on this connection; none while it keeps none.
std::optional<std::int64_t> read_generation(db::Connection& conn, const std::string& case_id) {
  auto st = db::prepare_vector_generation(conn);
  if (!st) return std::nullopt;
  st->bind(1, case_id);
  if (!st->step_row() || st->column_type(0) != db::ColumnType::kInteger) return std::nullopt;
  return st->column_int64(0);
}

// Reads every vector row of the project into a compact copy, its codes in a temporary file
// when they do not fit `max_bytes` beside the rest; gives up (none) when even the rest does not.
// Runs inside the caller's read transaction.
std::shared_ptr<ProjectVectors> load_project(db::Connection& conn, const std::string& case_id,
                                             std::size_t max_bytes) {
  auto holder = std::make_shared<ProjectVectors>();
  ProjectVectors& pv = *holder;
  std::size_t rows = 0;
  {
    auto count =
        conn.prepare("SELECT COUNT(*) FROM block_vectors WHERE case_id = ?1 AND model_id = ?2");
    if (!count) return nullptr;
    count->bind(1, case_id).bind(2, kBuiltinModelId);
    if (!count->step_row()) return nullptr;
    rows = static_cast<std::size_t>(std::max<std::int64_t>(count->column_int64(0), 0));
    const std::size_t rest = rows * (ProjectVectors::kRowBytes + sizeof(float));
    if (rest > max_bytes) return nullptr;
    const std::size_t codes = (rows + kChunkRows - 1) / kChunkRows * kCodesPerChunk;
    if (!pv.table.reserve(rows, rest + codes > max_bytes)) return nullptr;
    pv.rowid.reserve(rows);
    pv.doc.reserve(rows);
    pv.section.reserve(rows);
    if (rows <= kExactCopyRows && rest + codes + rows * (kBuiltinBlobBytes + 64) <= max_bytes) {
      pv.exact.reserve(rows * kBuiltinDimensions);
      pv.block_id.reserve(rows);
    }
  }
  // Every row of the project, usable or not (those keep their place), in rowid order.
  auto st = conn.prepare(
      "SELECT bv.rowid, bv.vector_blob, b.doc_id, b.section_key, bv.content_hash, "
      "b.content_text, bv.block_id, b.id IS NOT NULL FROM block_vectors bv LEFT JOIN blocks b ON "
      "b.id = bv.block_id WHERE bv.case_id = ?1 AND bv.model_id = ?2 ORDER BY bv.rowid");
  if (!st) return nullptr;
  st->bind(1, case_id).bind(2, kBuiltinModelId);
  StoredRow row;
  while (true) {
    auto more = st->step();
    if (!more) return nullptr;
    if (!*more) break;
    if (st->column_int64(7) != 0) {
      read_stored(*st, 1, row);
    } else {
      row.usable = false;
    }
    append_row(pv, st->column_int64(0), row);
  }
  // Longer block ids than reckoned: the copy goes without its exact floats, as a larger one.
  if (!pv.exact.empty() && pv.bytes() > max_bytes) {
    pv.exact = {};
    pv.block_id = {};
  }
  return holder;
}

// More changed rows than this (or than an eighth of the project) are read with the whole
// project instead.
constexpr std::size_t kFollowRows = 4096;
// A copy on disk is written again once this many of its rows changed since.
constexpr std::size_t kRewriteRows = 1024;

// Brings the copy from its count up to the database's, row by row from the list of changed
// rows, inside the caller's read transaction. False when the list cannot say (its floor is above
// the copy's count, it is missing or too long, a row is out of place): the copy is then as it
// was or partly brought forward, and must be read again whole.
bool follow_changes(db::Connection& conn, const std::string& case_id, ProjectVectors& pv,
                    std::int64_t generation, std::size_t& rows_read) {
  if (!pv.counted) return false;
  {
    auto floor = conn.prepare(
        "SELECT COALESCE((SELECT generation FROM block_vector_change_floors WHERE case_id = ?1), "
        "0)");
    if (!floor) return false;
    floor->bind(1, case_id);
    if (!floor->step_row() || floor->column_int64(0) > pv.generation) return false;
  }
  std::vector<std::int64_t> changed;
  {
    auto list = conn.prepare(
        "SELECT DISTINCT vector_rowid FROM block_vector_changes WHERE case_id = ?1 AND "
        "generation >= ?2");
    if (!list) return false;
    list->bind(1, case_id).bind(2, pv.generation);
    const std::size_t most = std::max(kFollowRows, pv.rowid.size() / 8);
    while (true) {
      auto more = list->step();
      if (!more) return false;
      if (!*more) break;
      changed.push_back(list->column_int64(0));
      if (changed.size() > most) return false;
    }
  }
  std::sort(changed.begin(), changed.end());  // appended rows come in rowid order
  auto st = conn.prepare(
      "SELECT bv.case_id = ?2 AND bv.model_id = ?3 AND b.id IS NOT NULL, bv.vector_blob, "
      "b.doc_id, b.section_key, bv.content_hash, b.content_text, bv.block_id FROM block_vectors "
      "bv LEFT JOIN blocks b ON b.id = bv.block_id WHERE bv.rowid = ?1");
  if (!st) return false;
  StoredRow row;
  for (const std::int64_t rowid : changed) {
    st->reset();
    st->bind(1, rowid).bind(2, case_id).bind(3, kBuiltinModelId);
    auto found = st->step();
    if (!found) return false;
    row.usable = false;
    if (*found && st->column_int64(0) != 0) read_stored(*st, 1, row);
    ++rows_read;
    const auto at = std::lower_bound(pv.rowid.begin(), pv.rowid.end(), rowid);
    if (at != pv.rowid.end() && *at == rowid) {
      set_row(pv, static_cast<std::size_t>(at - pv.rowid.begin()), row);
    } else if (at == pv.rowid.end()) {
      if (*found) append_row(pv, rowid, row);  // a new row, after every other
    } else if (row.usable) {
      return false;  // a usable row between the copy's rows: read again whole
    }
  }
  st->reset();
  pv.generation = generation;
  pv.since_file += changed.size();
  return true;
}

// A copy of the project made from its file on disk.
std::shared_ptr<ProjectVectors> from_file(MappedVectorCopy file) {
  auto holder = std::make_shared<ProjectVectors>();
  ProjectVectors& pv = *holder;
  pv.rowid.assign(file.rowid, file.rowid + file.rows);
  pv.doc.assign(file.doc, file.doc + file.rows);
  pv.section.assign(file.section, file.section + file.rows);
  pv.doc_names = std::move(file.doc_names);
  pv.section_names = std::move(file.section_names);
  pv.index_names();
  pv.table.adopt(file.codes, file.scales, file.rows);
  pv.generation = file.generation;
  pv.counted = true;
  pv.file_generation = file.generation;
  pv.file = std::move(file);
  return holder;
}

// Writes the copy to disk, under its shared lock.
bool write_copy(const std::filesystem::path& db_path, const std::string& case_id,
                const ProjectVectors& pv) {
  auto identity = database_identity(db_path);
  if (!identity) return false;
  VectorCopyContent c;
  c.case_id = case_id;
  c.generation = pv.generation;
  c.database = *identity;
  c.rows = pv.rowid.size();
  for (std::size_t i = 0; i < pv.table.chunk_count(); ++i) c.chunks.push_back(pv.table.chunk(i));
  c.scales = pv.table.scales();
  c.rowid = pv.rowid.data();
  c.doc = pv.doc.data();
  c.section = pv.section.data();
  c.doc_names = &pv.doc_names;
  c.section_names = &pv.section_names;
  sweep_vector_copy_temporaries(vector_copy_folder(db_path));
  return write_vector_copy(vector_copy_path(db_path, case_id), c);
}

// The copies being written in the background. Never destroyed: it outlives every exit handler.
struct Writes {
  std::mutex mu;
  std::condition_variable done;
  std::size_t running = 0;
};
Writes& writes() {
  static Writes* w = new Writes();
  return *w;
}

// A process that ends right after its first meaning search would otherwise leave half a copy,
// and every later process would read the whole project again: the exit waits for the copies being
// written, a bounded time (a copy of a million rows takes a few seconds on a slow disk).
constexpr auto kExitWait = std::chrono::seconds(60);

void wait_for_copies_at_exit() {
  std::unique_lock lock(writes().mu);
  writes().done.wait_for(lock, kExitWait, [] { return writes().running == 0; });
}

void register_exit_wait() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)writes();
    std::atexit(wait_for_copies_at_exit);
  });
}

// Writes the copy on a thread of its own, unless it is current on disk already; the process's
// exit waits for it.
void write_copy_later(const std::string& db_path, const std::string& case_id,
                      std::shared_ptr<ProjectVectors> pv) {
  register_exit_wait();
  {
    std::lock_guard lock(writes().mu);
    ++writes().running;
  }
  std::thread([db_path, case_id, pv] {
    {
      std::shared_lock read(pv->mu);
      if (pv->counted && pv->file_generation != pv->generation) {
        const std::int64_t generation = pv->generation;
        const std::size_t since = pv->since_file;
        if (write_copy(db_path, case_id, *pv)) {
          read.unlock();
          std::unique_lock write(pv->mu);
          pv->file_generation = generation;
          pv->since_file -= std::min(pv->since_file, since);
        }
      }
    }
    std::lock_guard lock(writes().mu);
    --writes().running;
    writes().done.notify_all();
  }).detach();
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
    evict_to(bytes);
  }

  std::size_t budget() {
    std::lock_guard lock(mu_);
    return current_budget();
  }

  void clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
    watchers_.clear();
    keys_.clear();
    used_ = 0;
  }

  // The project's vectors of the database `file`: kept, brought up to date from the list of
  // changed rows, mapped from the copy on disk, or read from the database, whichever is the
  // first that can answer; none when the database cannot be watched or the project does not fit.
  std::shared_ptr<ProjectVectors> get(const std::string& file, const std::string& case_id) {
    if (file.empty()) return nullptr;
    std::int64_t version = 0;
    std::optional<std::int64_t> generation;
    std::size_t budget = 0;
    std::string path;
    std::shared_ptr<ProjectVectors> kept;
    {
      std::lock_guard lock(mu_);
      path = key_of(file);
      auto v = data_version(path);
      if (!v) return nullptr;
      version = *v;
      auto it = find(path, case_id);
      if (it != entries_.end() && it->version == version) {
        entries_.splice(entries_.begin(), entries_, it);  // most recently used first
        return it->vectors;
      }
      // The database changed: the copy holds while the project's vectors did not.
      generation = generation_of(path, case_id);
      if (it != entries_.end()) {
        if (generation && it->generation == generation) {
          it->version = version;
          entries_.splice(entries_.begin(), entries_, it);
          return it->vectors;
        }
        kept = it->vectors;
        used_ -= it->vectors->bytes();
        entries_.erase(it);
      }
      budget = current_budget();
    }
    // Without the lock: other searches go on meanwhile. All is read in one read transaction of
    // a connection of its own, so the count and the rows agree; a change committed after it
    // moves the count again and is followed by the next search.
    auto conn = db::open_conn(file);
    if (!conn || !conn->exec("BEGIN").ok()) return nullptr;
    auto vectors = refresh(*conn, path, case_id, std::move(kept), budget);
    (void)conn->exec("COMMIT");
    if (!vectors) return nullptr;
    std::lock_guard lock(mu_);
    if (auto it = find(path, case_id); it != entries_.end()) {
      used_ -= it->vectors->bytes();
      entries_.erase(it);
    }
    const std::size_t bytes = vectors->bytes();
    if (bytes <= budget) {
      evict_to(budget - bytes);
      entries_.push_front(
          Entry{path, case_id, version,
                vectors->counted ? std::optional(vectors->generation) : std::nullopt, vectors});
      used_ += bytes;
    }
    return vectors;
  }

  std::size_t loads() { return loads_.load(); }
  std::size_t follows() { return follows_.load(); }
  std::size_t followed_rows() { return followed_rows_.load(); }
  std::size_t mapped() { return mapped_.load(); }
  std::size_t rejected() { return rejected_.load(); }

 private:
  // Inside the read transaction of `conn`: the kept copy brought forward, else the copy on disk
  // (brought forward), else the project read whole.
  std::shared_ptr<ProjectVectors> refresh(db::Connection& conn, const std::string& path,
                                          const std::string& case_id,
                                          std::shared_ptr<ProjectVectors> kept,
                                          std::size_t budget) {
    const auto generation = read_generation(conn, case_id);
    if (kept && generation) {
      std::unique_lock write(kept->mu);
      std::size_t rows = 0;
      if (follow_changes(conn, case_id, *kept, *generation, rows)) {
        ++follows_;
        followed_rows_ += rows;
        if (kept->file && kept->since_file >= kRewriteRows) {
          write.unlock();
          write_copy_later(path, case_id, kept);
        }
        return kept;
      }
    }
    if (generation) {
      if (auto copy = mapped_copy(conn, path, case_id, *generation)) return copy;
    }
    ++loads_;
    auto vectors = load_project(conn, case_id, budget);
    if (!vectors) return nullptr;
    vectors->index_names();
    if (generation) {
      vectors->generation = *generation;
      vectors->counted = true;
      if (vectors->rowid.size() >= g_copy_min_rows.load()) write_copy_later(path, case_id, vectors);
    }
    return vectors;
  }

  // The copy on disk, when it is whole, of this database and project, and current or brought
  // up to date from the list of changed rows.
  std::shared_ptr<ProjectVectors> mapped_copy(db::Connection& conn, const std::string& path,
                                              const std::string& case_id, std::int64_t generation) {
    auto identity = database_identity(path);
    if (!identity) return nullptr;
    std::string why;
    auto file = map_vector_copy(vector_copy_path(path, case_id), case_id, *identity, &why);
    if (!file) {
      if (why != "missing") ++rejected_;
      return nullptr;
    }
    if (file->rows < g_copy_min_rows.load()) return nullptr;  // small: read whole instead
    auto vectors = from_file(std::move(*file));
    if (vectors->generation != generation) {
      std::size_t rows = 0;
      if (vectors->generation > generation ||
          !follow_changes(conn, case_id, *vectors, generation, rows)) {
        ++rejected_;  // stale beyond what the list of changes can mend
        return nullptr;
      }
      ++follows_;
      followed_rows_ += rows;
      if (vectors->since_file >= kRewriteRows) write_copy_later(path, case_id, vectors);
    }
    ++mapped_;
    return vectors;
  }

  struct Entry {
    std::string path;
    std::string case_id;
    std::int64_t version;
    std::optional<std::int64_t> generation;  // none: the database counts no vector changes
    std::shared_ptr<ProjectVectors> vectors;
  };
  struct Watcher {
    db::Connection conn;
    FileIdentity identity;
    std::chrono::steady_clock::time_point last_used;
    db::Statement version;                    // PRAGMA data_version, prepared once
    std::optional<db::Statement> generation;  // once the database counts vector changes
  };

  // The project's count of vector changes (db/vector_generations.h), read on the file's watcher
  // after its version; none when the database keeps no such count.
  std::optional<std::int64_t> generation_of(const std::string& path, const std::string& case_id) {
    auto it = watchers_.find(path);
    if (it == watchers_.end()) return std::nullopt;
    auto& st = it->second.generation;
    if (!st) {
      auto prepared = db::prepare_vector_generation(it->second.conn);
      if (!prepared) return std::nullopt;
      st = std::move(*prepared);
    }
    st->reset();
    st->bind(1, case_id);
    if (!st->step_row()) {
      st.reset();  // prepared again next time (the table may have gone)
      return std::nullopt;
    }
    std::optional<std::int64_t> generation;
    if (st->column_type(0) == db::ColumnType::kInteger) generation = st->column_int64(0);
    st->reset();
    return generation;
  }

  // The canonical path of a file name as the engine gives it, worked out once per name.
  std::string key_of(const std::string& file) {
    if (auto it = keys_.find(file); it != keys_.end()) return it->second;
    if (keys_.size() >= kMaxWatchedDatabases * 4) keys_.clear();
    return keys_.emplace(file, cache_key(file)).first->second;
  }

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
      auto st = conn->prepare("PRAGMA data_version");
      if (!st) return std::nullopt;
      it = watchers_.emplace(path, Watcher{std::move(*conn), *id, {}, std::move(*st), std::nullopt})
               .first;
    }
    it->second.last_used = std::chrono::steady_clock::now();
    db::Statement& st = it->second.version;
    st.reset();
    if (!st.step_row()) return std::nullopt;
    const std::int64_t version = st.column_int64(0);
    st.reset();
    return version;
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
  // The memory allowed: as set, or a share of the machine's memory as it was at most a few
  // seconds ago.
  std::size_t current_budget() {
    if (budget_) return *budget_;
    const auto now = std::chrono::steady_clock::now();
    if (default_budget_ == 0 || now - default_read_ > std::chrono::seconds(5)) {
      default_budget_ = default_vector_cache_budget();
      default_read_ = now;
    }
    return default_budget_;
  }

  std::optional<std::size_t> budget_;
  std::size_t default_budget_ = 0;
  std::chrono::steady_clock::time_point default_read_;
  std::size_t used_ = 0;
  std::list<Entry> entries_;
  std::unordered_map<std::string, Watcher> watchers_;
  std::unordered_map<std::string, std::string> keys_;
  std::atomic<std::size_t> loads_{0}, follows_{0}, followed_rows_{0}, mapped_{0}, rejected_{0};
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
  auto& cache = VectorCache::instance();
  if (cache.budget() == 0) return;
  auto vectors = cache.get(h.file, h.case_id);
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

bool warm_vector_cache(const std::filesystem::path& db_path, const std::string& case_id) {
  auto& cache = VectorCache::instance();
  if (cache.budget() == 0) return false;
  auto conn = db::open_conn(db_path);
  if (!conn) return false;
  auto st = conn->prepare(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'block_vectors'");
  if (!st || !st->step_row() || st->column_int64(0) == 0) return false;
  const char* file = sqlite3_db_filename(conn->raw(), "main");
  if (file == nullptr) return false;
  auto vectors = cache.get(file, case_id);
  if (!vectors) return false;
  wait_for_vector_copy_writes();
  // The list of changed rows is kept only from the count of the copy on disk: a copy older
  // than that is made from the file instead.
  std::optional<std::int64_t> on_disk;
  {
    std::shared_lock read(vectors->mu);
    on_disk = vectors->file_generation;
  }
  if (on_disk) {
    auto tx = db::Transaction::begin(*conn, db::Transaction::Kind::kImmediate);
    if (tx) {
      auto floor = conn->prepare(
          "INSERT INTO block_vector_change_floors(case_id, generation) VALUES (?1, ?2) "
          "ON CONFLICT(case_id) DO UPDATE SET generation = MAX(generation, excluded.generation)");
      auto prune =
          conn->prepare("DELETE FROM block_vector_changes WHERE case_id = ?1 AND generation < ?2");
      if (floor && prune) {
        floor->bind(1, case_id).bind(2, *on_disk);
        prune->bind(1, case_id).bind(2, *on_disk);
        if (floor->run().ok() && prune->run().ok()) (void)tx->commit();
      }
    }
  }
  return true;
}

void set_vector_cache_budget(std::size_t bytes) { VectorCache::instance().set_budget(bytes); }

std::size_t default_vector_cache_budget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  const std::size_t physical =
      pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page) : 0;
  std::size_t available = physical;
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::size_t kib = 0;
  while (meminfo >> key >> kib) {
    if (key == "MemAvailable:") {
      available = kib * 1024;
      break;
    }
    meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::max(std::min(physical / 8, available / 4), std::size_t{64} << 20);
}
void clear_vector_cache() { VectorCache::instance().clear(); }
std::size_t vector_cache_loads() { return VectorCache::instance().loads(); }
std::size_t vector_cache_follows() { return VectorCache::instance().follows(); }
std::size_t vector_cache_followed_rows() { return VectorCache::instance().followed_rows(); }
std::size_t vector_cache_mapped() { return VectorCache::instance().mapped(); }
std::size_t vector_cache_rejected_files() { return VectorCache::instance().rejected(); }
void set_vector_copy_min_rows(std::size_t rows) { g_copy_min_rows = rows; }
void wait_for_vector_copy_writes() {
  std::unique_lock lock(writes().mu);
  writes().done.wait(lock, [] { return writes().running == 0; });
}

}  // namespace search

// Meaning search: the built-in embedding of a query against the stored block vectors of a
// project (model "local-legal-tfidf-256"), with a 256-term dot product per block.
//
// A project's vectors are read once into a compact copy and reused while the database has not
// changed (PRAGMA data_version on a watching connection), or while the project's count of vector
// changes holds (db/vector_generations.h) when the database changed; when the count moved, the
// rows the database lists as changed since the copy's count are read again, one by one, and a
// large project's copy is kept on disk beside the database (vector_copy_file.h) for the next
// process to map. The compact copy is scanned first, and the rows that can be among the best are
// scored again exactly from their stored floats (kept in the copy too for a small project), so the
// scores and the order are those of the full scan. Without a cache the blobs are scanned straight
// from the statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "search/embedding.h"
#include "search/ranking_table.h"

namespace search {

inline constexpr double kVectorMinScore = ranking::kVectorMinScore;
inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

struct VectorHit {
  std::string block_id;
  double score = 0;  // rounded to four decimals
};

// The blocks of the project (and of the document and section, when given and not empty) whose
// score is at least 0.16, best first; equal scores keep the order of the stored rows. At most
// `limit`. Never fails: a missing table, a failed statement, unreadable rows and blobs that are
// not 1,024 bytes of finite values only mean fewer hits.
std::vector<VectorHit> run_semantic_vector_scan(db::Connection& conn, const std::string& case_id,
                                                std::string_view query,
                                                const std::optional<std::string>& doc_id,
                                                const std::optional<std::string>& section_key,
                                                std::size_t limit);

// The same scan in two halves, so that the first can run on another thread while the caller's
// connection does other work: compact() embeds the query, finds the project's compact copy (read
// through `conn` when it must be loaded and a connection is given, else through one of its own)
// and picks the rows of the copy that can reach the answer, touching no connection but `conn`
// (a small project's copy holds the exact floats too, and scores them there); finish() scores
// those rows again from their stored floats on the caller's connection (or, with no copy, scans
// the stored vectors there). compact() before finish(), once each.
class VectorScan {
 public:
  VectorScan(db::Connection& conn, const std::string& case_id, std::string_view query,
             const std::optional<std::string>& doc_id,
             const std::optional<std::string>& section_key, std::size_t limit);
  ~VectorScan();
  VectorScan(const VectorScan&) = delete;
  VectorScan& operator=(const VectorScan&) = delete;
  void compact(db::Connection* conn);
  std::vector<VectorHit> finish(db::Connection& conn);

 private:
  struct Half;
  std::unique_ptr<Half> half_;
};

// The kept score: the sum rounded to four decimals (halves away from zero), or none below 0.16
// (NaN included).
std::optional<double> kept_score(double sum);

// The query's non-zero components, in dimension order, widened to double.
struct SparseQuery {
  std::vector<std::uint16_t> index;
  std::vector<double> value;
};
SparseQuery sparse_query(const EmbeddingVector& q);

// The dot products of `count` stored vectors with the query, each summed in dimension order in
// double precision. `rows[i]` points at 256 floats in machine order; rows must be finite, since
// zero components of the query are skipped.
void score_rows(const float* const* rows, std::size_t count, const SparseQuery& q, double* out);

// The query for the compact copy of the vectors: its non-zero components as integers (at most
// 32,767 in size), and what the integer sums may miss of the exact scores.
struct CompactQuery {
  std::vector<std::uint16_t> index;
  std::vector<std::int32_t> code;
  // The same components by pairs of dimensions (2p, 2p + 1), as the copy stores its codes: the
  // pair's number and its two codes as 16-bit halves (the even dimension's in the low half).
  std::vector<std::uint16_t> pair;
  std::vector<std::int32_t> pair_code;
  double unit = 0;   // codes per unit of the query's values
  double error = 0;  // for a finite row: |exact score - approximate score| <= error * row scale
};
CompactQuery compact_query(const SparseQuery& q);

// A compact copy of many vectors for a first, approximate scan: each row's values as 8-bit
// integers times one scale of the row (its largest value over 127), in chunks of 1,024 rows
// stored by pairs of dimensions (all rows' dimensions 0 and 1 side by side, then 2 and 3, ...),
// so that a query reads only the pairs it touches, each as one contiguous run, and one
// multiply-add of 16-bit values sums a pair of a row. The integer sums are exact, the same on
// every processor; the approximate score of a row is its sum * scale / unit, within
// error * scale of the exact score. The codes are kept in memory, in a temporary file when
// `in_file` is asked for (a project larger than the memory allowed), or in a mapped copy on disk
// (adopt()); rows added later go to memory.
class VectorTable {
 public:
  static constexpr std::size_t kChunkRows = 1024;
  static constexpr std::size_t kChunkBytes = 256 * kChunkRows;
  // Tables of more chunks than this (16 MiB, half the last-level cache of the processors
  // measured) are summed eight pairs per pass (approximate_chunk_vectorised).
  static constexpr std::size_t kWideChunks = 64;
  // Room for `rows` rows; false when the file cannot be made.
  bool reserve(std::size_t rows, bool in_file = false);
  // The first `rows` rows are those of `codes` (whole chunks) with their scales; the table does
  // not own the codes (the caller keeps them mapped while the table lives).
  void adopt(std::int8_t* codes, const float* scales, std::size_t rows);
  // Appends a row of 256 finite floats (none: a row that never scores); grows as needed.
  void add(const float* row);
  // Rewrites a row (none: it never scores).
  void set(std::size_t row, const float* values);
  std::size_t size() const { return rows_; }
  // Bytes held in memory (codes in a file or a mapped copy not counted).
  std::size_t bytes() const;
  bool in_file() const { return mapped_ != nullptr; }
  float scale(std::size_t row) const { return scales_[row]; }
  const float* scales() const { return scales_.data(); }
  std::int8_t code(std::size_t row, std::size_t dim) const;
  const std::int8_t* chunk(std::size_t c) const { return chunks_[c]; }
  std::size_t chunk_count() const { return chunks_.size(); }
  // One integer sum per row into `out` (size() values). With `chunks`, only the chunks marked
  // true are summed; the others' sums are left as they are. A large table is summed by several
  // threads at once, each over its own run of chunks (vector_scan_threads()).
  void approximate(const CompactQuery& q, std::int32_t* out,
                   const std::vector<bool>* chunks = nullptr) const;
  // The same for the chunks [first, end) only, on the calling thread.
  void approximate_chunks(const CompactQuery& q, std::int32_t* out, const std::vector<bool>* chunks,
                          std::size_t first, std::size_t end) const;

  VectorTable() = default;
  VectorTable(VectorTable&& other) noexcept;
  VectorTable& operator=(VectorTable&& other) noexcept;
  VectorTable(const VectorTable&) = delete;
  VectorTable& operator=(const VectorTable&) = delete;
  ~VectorTable();

 private:
  void grow_to(std::size_t rows);
  void write_row(std::size_t row, const float* values);
  std::size_t rows_ = 0;
  std::vector<float> scales_;
  std::vector<std::int8_t*> chunks_;  // every chunk, wherever it lives
  // The memory of the chunks kept in memory: one chunk each for a small table, then runs of
  // kSlabChunks chunks (2 MiB, aligned, so that the system may back them with large pages: a
  // scan from memory then misses the address cache a 512th as often).
  static constexpr std::size_t kSlabChunks = 8;
  struct FreeSlab {
    void operator()(std::int8_t* p) const;
  };
  std::vector<std::unique_ptr<std::int8_t, FreeSlab>> owned_;
  std::size_t owned_bytes_ = 0;
  std::size_t slab_left_ = 0;      // chunks of the last slab not used yet
  std::int8_t* mapped_ = nullptr;  // a temporary file's codes
  std::size_t mapped_bytes_ = 0;
};

// The integer sums of one chunk's first `rows` rows (a multiple of 16) for the query's pairs,
// with the widest vector units of the processor it runs on.
// `next_chunk` (or none): the chunk summed next, whose first codes are fetched meanwhile.
// `wide`: eight pairs per pass over the rows instead of four, for codes read from memory rather
// than the cache (fewer passes over the sums; four are quicker once the codes are in the cache).
void approximate_chunk_vectorised(const std::int8_t* chunk, std::size_t rows,
                                  const std::uint16_t* pair, const std::int32_t* pair_code,
                                  std::size_t pairs, std::int32_t* acc,
                                  const std::int8_t* next_chunk = nullptr, bool wide = false);
// The same sums by the plain loop over the query's dimensions, the reference of the vectorised
// one.
void approximate_chunk_plain(const std::int8_t* chunk, std::size_t rows, const CompactQuery& q,
                             std::int32_t* out);
// Where the code of (row within its chunk, dimension) lies in a chunk.
inline std::size_t chunk_offset(std::size_t row, std::size_t dim) {
  return (dim >> 1) * (2 * VectorTable::kChunkRows) + 2 * row + (dim & 1);
}
// How many threads sum `pairs` pairs of dimensions over a table of `chunks` chunks: one for
// each 4,096 pairs of chunks (8 MiB of codes, about a millisecond of one core's reading: a thread
// given less spends as long being started and waited for, on a busy machine longer), but no
// more than the processor's threads and at most 4 (past that, on the processors measured, the
// memory bus is the limit and more threads only wait on each other). After
// set_vector_scan_threads(n), n threads instead, one per chunk at most (0: the default again);
// tests and benchmarks set it.
std::size_t vector_scan_threads(std::size_t chunks, std::size_t pairs);
void set_vector_scan_threads(std::size_t threads);
// Runs fn(part, first chunk, end chunk) for `parts` consecutive runs of `chunks` chunks, each on
// a thread of its own (the first on the calling thread; where no thread can be started, on the
// calling thread too), and returns once every run is done.
void for_each_chunk_run(std::size_t chunks, std::size_t parts,
                        const std::function<void(std::size_t, std::size_t, std::size_t)>& fn);

// A row's 8-bit codes and its scale, as the copy stores them.
float quantize_row(const float* row, std::int8_t* codes);

// Loads the project's compact copy into the cache now, so that the next meaning search of an
// unchanged database does not (after the vectors are rebuilt, off any search's path). Whether
// the copy is cached and current afterwards.
bool warm_vector_cache(const std::filesystem::path& db_path, const std::string& case_id);

// How many bytes of vectors the cache may hold in memory in all (0: no cache, every search reads
// the vectors from the database); by default a share of the machine's memory. A project whose
// compact copy does not fit keeps it in a temporary file. Tests and benchmarks set it.
void set_vector_cache_budget(std::size_t bytes);
// The default: an eighth of the physical memory or a quarter of the memory available, whichever
// is less, but at least 64 MiB.
std::size_t default_vector_cache_budget();
void clear_vector_cache();
// How many times the cache has read a project's vectors from its database, in all.
std::size_t vector_cache_loads();
// How many times it brought a copy up to date from the database's list of changed rows, and
// how many rows it read for that, in all.
std::size_t vector_cache_follows();
std::size_t vector_cache_followed_rows();
// How many copies it took from their files on disk (vector_copy_file.h), and how many files it
// found stale or damaged there (they are made again, never used).
std::size_t vector_cache_mapped();
std::size_t vector_cache_rejected_files();

// Projects of at least this many vectors keep their copy on disk beside the database (default:
// those too large to keep their exact floats in memory, 32,769). Tests set it.
void set_vector_copy_min_rows(std::size_t rows);
// Waits until the copies being written in the background are on disk.
void wait_for_vector_copy_writes();

}  // namespace search

// Meaning search: the built-in embedding of a query against the stored block vectors of a
// project (model "local-legal-tfidf-256"), with a 256-term dot product per block.
//
// A project's vectors are read once into a compact copy and reused while the database has not
// changed (PRAGMA data_version on a watching connection), or while the project's count of vector
// changes holds (db/vector_generations.h) when the database changed: the compact copy is scanned
// first, and the rows that can be among the best are scored again exactly from their stored
// floats (kept in the copy too for a small project), so the scores and the order are those of
// the full scan. Without a cache the blobs are scanned straight from the statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "search/embedding.h"

namespace search {

inline constexpr double kVectorMinScore = 0.16;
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
  double unit = 0;   // codes per unit of the query's values
  double error = 0;  // for a finite row: |exact score - approximate score| <= error * row scale
};
CompactQuery compact_query(const SparseQuery& q);

// A compact copy of many vectors for a first, approximate scan: each row's values as 8-bit
// integers times one scale of the row (its largest value over 127), in chunks of 1,024 rows
// stored column by column (all rows' dimension 0, then dimension 1, ...), so that a query reads
// only its own dimensions, each as one contiguous run. The integer sums are exact, the same on
// every processor; the approximate score of a row is its sum * scale / unit, within
// error * scale of the exact score. The codes are kept in memory, or in a temporary file that is
// read chunk by chunk when `in_file` is asked for (a project larger than the memory allowed).
class VectorTable {
 public:
  static constexpr std::size_t kChunkRows = 1024;
  // Room for `rows` rows; false when the file cannot be made.
  bool reserve(std::size_t rows, bool in_file = false);
  // Appends a finite row of 256 floats; the table must have room for it.
  void add(const float* row);
  std::size_t size() const { return rows_; }
  // Bytes held in memory (codes in a file not counted).
  std::size_t bytes() const;
  bool in_file() const { return mapped_ != nullptr; }
  float scale(std::size_t row) const { return scales_[row]; }
  std::int8_t code(std::size_t row, std::size_t dim) const;
  // One integer sum per row into `out` (size() values). With `chunks`, only the chunks marked
  // true are summed; the others' sums are left as they are.
  void approximate(const CompactQuery& q, std::int32_t* out,
                   const std::vector<bool>* chunks = nullptr) const;

  VectorTable() = default;
  VectorTable(VectorTable&& other) noexcept;
  VectorTable& operator=(VectorTable&& other) noexcept;
  VectorTable(const VectorTable&) = delete;
  VectorTable& operator=(const VectorTable&) = delete;
  ~VectorTable();

 private:
  const std::int8_t* chunk(std::size_t c) const;
  std::size_t rows_ = 0;
  std::size_t capacity_ = 0;
  std::vector<float> scales_;
  std::vector<std::int8_t> codes_;  // per chunk: 256 columns of kChunkRows codes
  std::int8_t* mapped_ = nullptr;   // or the codes in a temporary file
  std::size_t mapped_bytes_ = 0;
};

// The integer sums of one chunk's first `rows` rows (a multiple of 16), with the widest vector
// units of the processor it runs on.
void approximate_chunk_vectorised(const std::int8_t* chunk, std::size_t rows,
                                  const std::uint16_t* idx, const std::int32_t* code,
                                  std::size_t nnz, std::int32_t* acc);
// The same sums by the plain loop, the reference of the vectorised one.
void approximate_chunk_plain(const std::int8_t* chunk, std::size_t rows, const CompactQuery& q,
                             std::int32_t* out);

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

}  // namespace search

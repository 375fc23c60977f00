// Meaning search: the built-in embedding of a query against the stored block vectors of a
// project (model "local-legal-tfidf-256"), with a 256-term dot product per block.
//
// A project's vectors are read once into memory and reused while the database has not changed
// (PRAGMA data_version on a watching connection); projects too large for the memory budget are
// scanned straight from the statement's blob pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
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

// Vectors kept in memory for scoring many at once: chunks of 1,024 rows, stored column by
// column (all rows' dimension 0, then dimension 1, ...), so that a query reads only its own
// dimensions, each as one contiguous run, and a chunk's sums advance side by side. Each row's
// sum is still taken in dimension order: the same, bit for bit, as score_rows gives.
class VectorTable {
 public:
  static constexpr std::size_t kChunkRows = 1024;
  // Room for this many rows in all, so that adding them does not move the table.
  void reserve(std::size_t rows);
  // Appends a finite row of 256 floats.
  void add(const float* row);
  std::size_t size() const { return rows_; }
  std::size_t bytes() const { return values_.size() * sizeof(float); }
  // One sum per row into `out` (size() values). With `chunks`, only the chunks marked true are
  // summed; the others' sums are left as they are.
  void score(const SparseQuery& q, double* out, const std::vector<bool>* chunks = nullptr) const;

 private:
  std::size_t rows_ = 0;
  std::vector<float> values_;  // per chunk: 256 columns of kChunkRows values
};

// How many bytes of vectors the cache may hold in all (0: no cache); tests and benchmarks set it.
void set_vector_cache_budget(std::size_t bytes);
void clear_vector_cache();

}  // namespace search

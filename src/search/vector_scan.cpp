#include "search/vector_scan.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <queue>
#include <unordered_map>

#include "common/text_fold.h"
#include "db/connection.h"
#include "db/vector_generations.h"
#include "search/embedding_status.h"
#include "search/kept_statements.h"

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

// The integer sums of a chunk's rows: four query dimensions per pass over the rows, so that a
// row's sum stays in a register across them. Integer sums are exact, so every processor's variant
// gives the same sums as the plain loop; the variants only use wider vector units.
__attribute__((target_clones("avx2", "default"))) void approximate_chunk_vectorised(
    const std::int8_t* __restrict chunk, std::size_t rows, const std::uint16_t* idx,
    const std::int32_t* code, std::size_t nnz, std::int32_t* __restrict acc) {
  for (std::size_t r = 0; r < rows; ++r) acc[r] = 0;
  auto column = [&](std::size_t k) {
    return chunk + static_cast<std::size_t>(idx[k]) * kChunkRows;
  };
  std::size_t k = 0;
  for (; k + 4 <= nnz; k += 4) {
    const std::int8_t* __restrict c0 = column(k);
    const std::int8_t* __restrict c1 = column(k + 1);
    const std::int8_t* __restrict c2 = column(k + 2);
    const std::int8_t* __restrict c3 = column(k + 3);
    // 16-bit factors (the codes are at most 32,767 in size), 32-bit products and sums.
    const auto q0 = static_cast<std::int16_t>(code[k]), q1 = static_cast<std::int16_t>(code[k + 1]),
               q2 = static_cast<std::int16_t>(code[k + 2]),
               q3 = static_cast<std::int16_t>(code[k + 3]);
    for (std::size_t r = 0; r < rows; ++r) {
      acc[r] += static_cast<std::int16_t>(c0[r]) * q0 + static_cast<std::int16_t>(c1[r]) * q1 +
                static_cast<std::int16_t>(c2[r]) * q2 + static_cast<std::int16_t>(c3[r]) * q3;
    }
  }
  for (; k < nnz; ++k) {
    const std::int8_t* __restrict c = column(k);
    const auto q = static_cast<std::int16_t>(code[k]);
    for (std::size_t r = 0; r < rows; ++r) acc[r] += static_cast<std::int16_t>(c[r]) * q;
  }
}

void approximate_chunk_plain(const std::int8_t* chunk, std::size_t rows, const CompactQuery& q,
                             std::int32_t* out) {
  for (std::size_t r = 0; r < rows; ++r) {
    std::int32_t sum = 0;
    for (std::size_t k = 0; k < q.index.size(); ++k)
      sum += chunk[static_cast<std::size_t>(q.index[k]) * kChunkRows + r] * q.code[k];
    out[r] = sum;
  }
}

namespace {

// One project's usable vectors, in stored-row order: the compact copy, and where each row's
// exact floats are stored.
struct ProjectVectors {
  std::vector<std::int64_t> rowid;     // of block_vectors
  std::vector<std::uint32_t> doc;      // index into doc_names; 0 = none
  std::vector<std::uint32_t> section;  // index into section_names; 0 = none
  std::vector<std::string> doc_names{""};
  std::vector<std::string> section_names{""};
  VectorTable table;
  // A small project's exact floats (256 a row) and block ids too, so that its best rows are
  // scored again without reading the database; empty for a larger one.
  std::vector<float> exact;
  std::vector<std::string> block_id;
  static constexpr std::size_t kRowBytes = sizeof(std::int64_t) + 2 * sizeof(std::uint32_t);
  std::size_t bytes() const {
    std::size_t ids = 0;
    for (const auto& id : block_id) ids += sizeof(std::string) + id.capacity();
    return table.bytes() + rowid.size() * kRowBytes + exact.capacity() * sizeof(float) + ids;
  }
};

// Projects of up to this many vectors keep their exact floats in memory (1 KiB a row).
constexpr std::size_t kExactCopyRows = 32768;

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

// Whether the row's vector was made from its block's current text (columns: digest, text), and
// the block holds a word: a lone page number or mark is no candidate of a meaning search.
bool vector_is_candidate(const db::Statement& st, int digest_col) {
  const std::string text = st.column_type(digest_col + 1) == db::ColumnType::kText
                               ? st.column_text(digest_col + 1)
                               : std::string();
  return st.column_text(digest_col) == vector_content_digest(kBuiltinModelId, text) &&
         common::has_word(text);
}

// Reads every usable vector of the project into a compact copy, its codes in a temporary file
// when they do not fit `max_bytes` beside the rest; gives up (none) when even the rest does not.
std::optional<ProjectVectors> load_project(db::Connection& conn, const std::string& case_id,
                                           std::size_t max_bytes) {
  ProjectVectors pv;
  std::size_t rows = 0;
  {
    auto count =
        conn.prepare("SELECT COUNT(*) FROM block_vectors WHERE case_id = ?1 AND model_id = ?2");
    if (!count) return std::nullopt;
    count->bind(1, case_id).bind(2, kBuiltinModelId);
    if (!count->step_row()) return std::nullopt;
    rows = static_cast<std::size_t>(std::max<std::int64_t>(count->column_int64(0), 0));
    const std::size_t rest = rows * (ProjectVectors::kRowBytes + sizeof(float));
    if (rest > max_bytes) return std::nullopt;
    const std::size_t codes = (rows + kChunkRows - 1) / kChunkRows * kCodesPerChunk;
    if (!pv.table.reserve(rows, rest + codes > max_bytes)) return std::nullopt;
    pv.rowid.reserve(rows);
    pv.doc.reserve(rows);
    pv.section.reserve(rows);
    if (rows <= kExactCopyRows && rest + codes + rows * (kBuiltinBlobBytes + 64) <= max_bytes) {
      pv.exact.reserve(rows * kBuiltinDimensions);
      pv.block_id.reserve(rows);
    }
  }
  auto st = conn.prepare(
      "SELECT bv.rowid, bv.vector_blob, b.doc_id, b.section_key, bv.content_hash, "
      "b.content_text, bv.block_id FROM block_vectors bv JOIN blocks b ON b.id = bv.block_id "
      "WHERE bv.case_id = ?1 AND bv.model_id = ?2 ORDER BY bv.rowid");
  if (!st) return std::nullopt;
  st->bind(1, case_id).bind(2, kBuiltinModelId);
  std::unordered_map<std::string, std::uint32_t> doc_index, section_index;
  alignas(16) float row[kBuiltinDimensions];
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    const std::string_view blob = st->column_blob_view(1);
    if (blob.size() != kBuiltinBlobBytes) continue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
    if (!all_finite(bytes) || !vector_is_candidate(*st, 4)) continue;
    // Rows added since the count: this copy is already out of date, and the next search loads.
    if (pv.table.size() == rows) return std::nullopt;
    std::memcpy(row, bytes, kBuiltinBlobBytes);
    pv.table.add(row);
    pv.rowid.push_back(st->column_int64(0));
    pv.doc.push_back(intern(pv.doc_names, doc_index, *st, 2));
    pv.section.push_back(intern(pv.section_names, section_index, *st, 3));
    if (pv.exact.capacity() > 0) {
      if (st->column_type(6) == db::ColumnType::kText) {
        pv.exact.insert(pv.exact.end(), row, row + kBuiltinDimensions);
        pv.block_id.push_back(st->column_text(6));
      } else {  // a block id that is not text: the stored rows decide, as without the copy
        pv.exact = {};
        pv.block_id = {};
      }
    }
  }
  // Longer block ids than reckoned: the copy goes without its exact floats, as a larger one.
  if (!pv.exact.empty() && pv.bytes() > max_bytes) {
    pv.exact = {};
    pv.block_id = {};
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

  // The project's vectors of the database `file`, loaded through `conn` (or a connection of
  // its own when none) when missing or outdated; none when the database cannot be watched or
  // the project does not fit.
  std::shared_ptr<const ProjectVectors> get(const std::string& file, db::Connection* conn,
                                            const std::string& case_id) {
    if (file.empty()) return nullptr;
    std::int64_t version = 0;
    std::optional<std::int64_t> generation;
    std::size_t budget = 0;
    std::string path;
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
        used_ -= it->vectors->bytes();
        entries_.erase(it);
      }
      budget = current_budget();
      ++loads_;
    }
    // Loaded without the lock: other searches go on meanwhile. The version and the generation
    // were read before the load, so a change committed during it makes the next search load
    // again. A connection
    // inside a read transaction may see an older state than the version read: the copy is
    // loaded through a connection of its own then.
    std::optional<ProjectVectors> loaded;
    if (conn != nullptr && sqlite3_get_autocommit(conn->raw()) != 0) {
      loaded = load_project(*conn, case_id, budget);
    } else if (auto own = db::open_conn(file)) {
      loaded = load_project(*own, case_id, budget);
    }
    if (!loaded) return nullptr;
    auto vectors = std::make_shared<const ProjectVectors>(std::move(*loaded));
    std::lock_guard lock(mu_);
    if (auto it = find(path, case_id); it != entries_.end()) {
      used_ -= it->vectors->bytes();
      entries_.erase(it);
    }
    if (vectors->bytes() <= budget) {
      evict_to(budget - vectors->bytes());
      entries_.push_front(Entry{path, case_id, version, generation, vectors});
      used_ += vectors->bytes();
    }
    return vectors;
  }

 private:
  struct Entry {
    std::string path;
    std::string case_id;
    std::int64_t version;
    std::optional<std::int64_t> generation;  // none: the database counts no vector changes
    std::shared_ptr<const ProjectVectors> vectors;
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
  std::size_t loads_ = 0;

 public:
  std::size_t loads() {
    std::lock_guard lock(mu_);
    return loads_;
  }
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
    if (auto st = prepare_kept(conn,
                               "SELECT rowid, block_id, vector_blob FROM block_vectors WHERE "
                               "case_id = ?1 AND model_id = ?2 ORDER BY rowid",
                               own_)) {
      st_ = *st;
      st_->bind(1, case_id).bind(2, kBuiltinModelId);
    }
  }
  // Only the rows of these rowids, ascending, in one statement.
  StoredRows(db::Connection& conn, const std::vector<std::int64_t>& rowids) {
    if (auto st = prepare_kept(conn,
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
  db::Statement* st_ = nullptr;  // own_, or one the connection keeps (kept_statements.h)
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
  std::vector<std::int32_t> sums(n, 0);
  if (filtered) {
    std::vector<bool> chunks((n + kChunkRows - 1) / kChunkRows, false);
    for (std::size_t i = 0; i < n; ++i)
      if (wanted(i)) chunks[i / kChunkRows] = true;
    pv.table.approximate(cq, sums.data(), &chunks);
  } else {
    pv.table.approximate(cq, sums.data());
  }

  struct Candidate {
    std::size_t row;
    double upper;
  };
  std::vector<Candidate> candidates;
  // The `limit` best lower bounds of rows sure to be kept, the smallest on top.
  std::priority_queue<double, std::vector<double>, std::greater<>> lows;
  const bool bounded = limit != kNoLimit && limit < n;
  double cut = kVectorMinScore;
  for (std::size_t i = 0; i < n; ++i) {
    const double scale = pv.table.scale(i);
    const double approx = static_cast<double>(sums[i]) * scale / cq.unit;
    const double reach = cq.error * scale + kSlack;
    if (approx + reach < cut || (filtered && !wanted(i))) continue;
    candidates.push_back({i, approx + reach});
    const double low = approx - reach;
    if (!bounded || low < kVectorMinScore) continue;
    if (lows.size() < limit) {
      lows.push(low);
    } else if (low > lows.top()) {
      lows.pop();
      lows.push(low);
    } else {
      continue;
    }
    if (lows.size() == limit) cut = std::max(cut, lows.top() - kRoundingReach);
  }

  std::vector<std::size_t> rows;
  for (const auto& c : candidates)
    if (c.upper >= cut) rows.push_back(c.row);
  return rows;
}

// The candidates' exact scores from their stored floats: the best `limit` of them.
// From the project's exact copy when it has one (`conn` is not used then), else from the
// database.
std::vector<VectorHit> score_candidates(db::Connection* conn, const std::string& case_id,
                                        const ProjectVectors& pv, const SparseQuery& q,
                                        const std::vector<std::size_t>& candidates,
                                        std::size_t limit) {
  if (candidates.empty()) return {};
  const std::size_t n = pv.rowid.size();
  Best best(limit);
  std::vector<std::string> ids;
  auto offer = [&](double sum, std::string id) {
    if (auto kept = kept_score(sum)) {
      best.offer(*kept, ids.size());  // candidates come in stored order
      ids.push_back(std::move(id));
    }
  };
  if (!pv.exact.empty()) {
    for (const std::size_t row : candidates) {
      const float* p = pv.exact.data() + row * kBuiltinDimensions;
      double sum = 0;
      score_rows(&p, 1, q, &sum);
      offer(sum, pv.block_id[row]);
    }
  } else if (conn == nullptr) {
    return {};
  } else if (candidates.size() > kRowByRow && candidates.size() > n / 4) {
    // Most of the project: one pass over the stored rows in order costs less than a lookup
    // each.
    StoredRows stored(*conn, case_id);
    if (!stored.ok()) return {};
    std::string id;
    for (const std::size_t row : candidates) {
      if (auto sum = stored.next_score(pv.rowid[row], q, id)) offer(*sum, std::move(id));
    }
  } else {
    std::vector<std::int64_t> rowids;
    rowids.reserve(candidates.size());
    for (const std::size_t row : candidates) rowids.push_back(pv.rowid[row]);
    StoredRows stored(*conn, rowids);
    if (!stored.ok()) return {};
    std::string id;
    for (const std::int64_t rowid : rowids) {
      if (auto sum = stored.next_score(rowid, q, id)) offer(*sum, std::move(id));
    }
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
  return out;
}

VectorTable::VectorTable(VectorTable&& other) noexcept { *this = std::move(other); }

VectorTable& VectorTable::operator=(VectorTable&& other) noexcept {
  if (this != &other) {
    if (mapped_) ::munmap(mapped_, mapped_bytes_);
    rows_ = std::exchange(other.rows_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    scales_ = std::move(other.scales_);
    codes_ = std::move(other.codes_);
    mapped_ = std::exchange(other.mapped_, nullptr);
    mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
  }
  return *this;
}

VectorTable::~VectorTable() {
  if (mapped_) ::munmap(mapped_, mapped_bytes_);
}

bool VectorTable::reserve(std::size_t rows, bool in_file) {
  const std::size_t chunks = (rows + kChunkRows - 1) / kChunkRows;
  const std::size_t bytes = chunks * kCodesPerChunk;
  scales_.reserve(rows);
  capacity_ = rows;
  if (!in_file || bytes == 0) {
    codes_.assign(bytes, 0);
    return true;
  }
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
  return true;
}

std::size_t VectorTable::bytes() const {
  return scales_.capacity() * sizeof(float) + codes_.size();
}

const std::int8_t* VectorTable::chunk(std::size_t c) const {
  return (mapped_ ? mapped_ : codes_.data()) + c * kCodesPerChunk;
}

std::int8_t VectorTable::code(std::size_t row, std::size_t dim) const {
  return chunk(row / kChunkRows)[dim * kChunkRows + row % kChunkRows];
}

void VectorTable::add(const float* row) {
  float largest = 0;
  for (std::size_t d = 0; d < kBuiltinDimensions; ++d)
    largest = std::max(largest, std::fabs(row[d]));
  float scale = static_cast<float>(static_cast<double>(largest) / 127.0);
  if (scale == 0 && largest > 0) scale = std::numeric_limits<float>::denorm_min();
  const std::size_t r = rows_ % kChunkRows;
  std::int8_t* codes = const_cast<std::int8_t*>(chunk(rows_ / kChunkRows));
  if (scale > 0) {
    // Rounded half away from zero; a last-bit slip of the product or the addition stays within
    // the error the query allows for (a millionth of it).
    const double per_unit = 1.0 / static_cast<double>(scale);
    for (std::size_t d = 0; d < kBuiltinDimensions; ++d) {
      if (row[d] == 0.0f) continue;  // the codes start at zero
      const double x = static_cast<double>(row[d]) * per_unit;
      const auto c = static_cast<int>(x >= 0 ? x + 0.5 : x - 0.5);
      codes[d * kChunkRows + r] = static_cast<std::int8_t>(std::clamp(c, -127, 127));
    }
  }
  scales_.push_back(scale);
  ++rows_;
}

void VectorTable::approximate(const CompactQuery& q, std::int32_t* out,
                              const std::vector<bool>* chunks) const {
  std::vector<std::int32_t> acc(kChunkRows);
  for (std::size_t c = 0; c * kChunkRows < rows_; ++c) {
    if (chunks && !(*chunks)[c]) continue;
    const std::size_t first = c * kChunkRows;
    const std::size_t rows = std::min(kChunkRows, rows_ - first);
    const std::size_t padded = (rows + 15) / 16 * 16;  // padding rows hold zeros
    approximate_chunk_vectorised(chunk(c), padded, q.index.data(), q.code.data(), q.index.size(),
                                 acc.data());
    std::copy(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(rows), out + first);
  }
}

struct VectorScan::Half {
  std::string file;
  std::string case_id;
  std::string query;
  std::optional<std::string> doc_id;
  std::optional<std::string> section_key;
  std::size_t limit = 0;
  SparseQuery q;
  std::shared_ptr<const ProjectVectors> vectors;  // none: scanned straight from the statement
  std::vector<std::size_t> candidates;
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

void VectorScan::compact(db::Connection* conn) {
  Half& h = *half_;
  h.q = sparse_query(embed_text_local_builtin(h.query));
  if (h.q.index.empty()) return;  // every score is 0
  auto& cache = VectorCache::instance();
  if (cache.budget() == 0) return;
  h.vectors = cache.get(h.file, conn, h.case_id);
  if (!h.vectors) return;
  h.candidates = compact_candidates(*h.vectors, h.q, h.doc_id, h.section_key, h.limit);
  if (!h.vectors->exact.empty())
    h.hits = score_candidates(nullptr, h.case_id, *h.vectors, h.q, h.candidates, h.limit);
}

std::vector<VectorHit> VectorScan::finish(db::Connection& conn) {
  Half& h = *half_;
  // Without the table every statement below fails to prepare: no hits.
  if (h.q.index.empty()) return {};
  if (h.hits) return std::move(*h.hits);
  if (h.vectors) return score_candidates(&conn, h.case_id, *h.vectors, h.q, h.candidates, h.limit);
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
  return file != nullptr && cache.get(file, &*conn, case_id) != nullptr;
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

}  // namespace search

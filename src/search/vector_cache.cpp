// The cache of the projects' compact copies between searches (VectorCache): a copy is kept while
// its database has not changed (PRAGMA data_version on a watching connection) or while the
// project's count of vector changes holds, brought forward row by row from the list of changed
// rows, taken from its file on disk (vector_copy_disk.h), or read from the database whole; and the
// cache's budget, counters and warming.
#include "search/vector_cache.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <unordered_map>

#include "db/connection.h"
#include "db/vector_generations.h"
#include "search/embedding.h"
#include "search/project_vectors.h"
#include "search/vector_copy_disk.h"
#include "search/vector_copy_file.h"
#include "search/vector_scan.h"

namespace search {
namespace {

constexpr std::size_t kMaxWatchedDatabases = 4;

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
    const std::size_t codes =
        (rows + VectorTable::kChunkRows - 1) / VectorTable::kChunkRows * VectorTable::kChunkBytes;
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
      if (vectors->rowid.size() >= vector_copy_min_rows()) write_copy_later(path, case_id, vectors);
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
    if (file->rows < vector_copy_min_rows()) return nullptr;  // small: read whole instead
    auto vectors = project_vectors_from_file(std::move(*file));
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
      it = watchers_
               .emplace(path, Watcher{.conn = std::move(*conn),
                                      .identity = *id,
                                      .last_used = {},
                                      .version = std::move(*st),
                                      .generation = std::nullopt})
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

}  // namespace

std::size_t vector_cache_budget() { return VectorCache::instance().budget(); }

std::shared_ptr<ProjectVectors> cached_project_vectors(const std::string& file,
                                                       const std::string& case_id) {
  return VectorCache::instance().get(file, case_id);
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

}  // namespace search

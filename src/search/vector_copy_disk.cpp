// The compact copy of a project on disk: a copy made from its mapped file (vector_copy_file.h),
// and the copies written there in the background, which the process's exit waits for.
#include "search/vector_copy_disk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "search/vector_copy_file.h"
#include "search/vector_scan.h"

namespace search {
namespace {

std::atomic<std::size_t> g_copy_min_rows{kExactCopyRows + 1};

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

}  // namespace

std::size_t vector_copy_min_rows() { return g_copy_min_rows.load(); }

std::shared_ptr<ProjectVectors> project_vectors_from_file(MappedVectorCopy file) {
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

void set_vector_copy_min_rows(std::size_t rows) { g_copy_min_rows = rows; }
void wait_for_vector_copy_writes() {
  std::unique_lock lock(writes().mu);
  writes().done.wait(lock, [] { return writes().running == 0; });
}

}  // namespace search

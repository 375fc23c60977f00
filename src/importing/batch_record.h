// What a batch import leaves on disk while it runs, so that one cut off by a crash or a kill
// leaves a trace: <folder of the database>/import_batches/<job id>.jsonl, a first line with the
// batch's items and one line per item that ended. The running job holds the file's lock
// (platform::FileLock) for its whole life and removes the file when it ends in order (done,
// halted or cancelled); the system drops the lock of a process that dies, so a record whose
// lock nobody holds is a batch that was interrupted, whichever core ran it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "importing/import_item.h"
#include "platform/file_lock.h"

namespace importing {

// One item as its batch was asked for, and how it ended: "" (not ended), "done",
// "needs_attention", "failed" or "cancelled".
struct RecordedItem {
  std::string item_id;
  std::string pdf_path;
  std::string file_name;
  std::optional<std::string> pages;
  bool replace = true;
  ItemProvenanceMeta provenance;
  std::string state;
};

struct RecordedBatch {
  std::string job_id;
  std::string case_id;
  std::int64_t started_at = 0;  // seconds since the Unix epoch
  bool resume = true;
  std::vector<RecordedItem> items;
};

// For the interface: job_id, case_id, started_at, resume, total, done (items stored, with or
// without their content), and remaining (the items not stored, in batch order, each with
// item_id, pdf_path, file_name, pages, replace, the four provenance texts and state).
common::OJson to_json(const RecordedBatch& b);

// Whether a text has the form of a job id ("job_" and 10 lower-case hexadecimal digits), the
// only form that becomes a record's file name.
bool is_job_id(std::string_view id);

std::filesystem::path batch_records_dir(const std::filesystem::path& db_path);

// The record of a running batch, held by its job.
class BatchRecord {
 public:
  // Writes the record and takes its lock; none when it cannot be written (the batch then runs
  // without a trace, as it did before records existed).
  static std::optional<BatchRecord> start(const std::filesystem::path& db_path,
                                          const RecordedBatch& batch);
  // Notes how the item at `index` ended ("done", "needs_attention", "failed", "cancelled").
  void item_ended(std::size_t index, std::string_view state);
  // The batch ended in order: its record goes.
  void finish();

  BatchRecord(BatchRecord&& other) noexcept
      : path_(std::move(other.path_)), lock_(std::move(other.lock_)), finished_(other.finished_) {
    other.finished_ = true;
  }
  BatchRecord& operator=(BatchRecord&&) = delete;
  // A record dropped before its batch ended (its job never started) goes too; a process that
  // dies or quits with its batch running never gets here, and its record stays.
  ~BatchRecord() { finish(); }

 private:
  BatchRecord(std::filesystem::path path, platform::FileLock lock)
      : path_(std::move(path)), lock_(std::move(lock)) {}
  std::filesystem::path path_;
  platform::FileLock lock_;
  bool finished_ = false;
};

// The batches whose job is gone without having ended, oldest first, each with something left
// to import. A record whose items are all stored (by it, or since by another core or batch: the
// project holds their content), or whose project is no longer in `case_ids` (when given), is
// removed on the way. A file that moved with its project's folder is listed at its new place.
std::vector<RecordedBatch> list_interrupted_batches(
    const std::filesystem::path& db_path,
    const std::optional<std::vector<std::string>>& case_ids = std::nullopt);

// An interrupted batch taken up for continuing: its record, whose lock the taker holds until it
// removes it (once its own batch is recorded). None when no such batch is interrupted: it runs
// still, another window took it up, or it is gone.
struct ClaimedBatch {
  std::filesystem::path path;
  platform::FileLock lock;
  RecordedBatch batch;
  void remove() const;
};
std::optional<ClaimedBatch> claim_interrupted_batch(const std::filesystem::path& db_path,
                                                    const std::string& job_id);

// Forgets an interrupted batch; false when it is not one (running, or gone).
bool dismiss_interrupted_batch(const std::filesystem::path& db_path, const std::string& job_id);

// Removes the interrupted batches of a project (its running ones end and remove their own).
void remove_case_batch_records(const std::filesystem::path& db_path, const std::string& case_id);

}  // namespace importing

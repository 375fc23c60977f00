// The running batch import: lanes that take the items in order and read them (a cloud
// placeholder's wait, the type check, the engine, an archive's files), the job thread that hands
// each reading as it ends to a store thread and counts it once stored, and the batch's end (its
// summary, diagnostics and last event).
#include "importing/batch_job.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "db/cases.h"
#include "db/connection.h"
#include "files/file_ops.h"
#include "importing/import_failures.h"
#include "importing/import_scan.h"
#include "importing/log_lines.h"
#include "importing/moved_files.h"
#include "importing/placeholders_zip.h"
#include "importing/vault_folders.h"
#include "proc_util/cores.h"
#include "state/text_util.h"
#include "telemetry/import_events.h"

namespace importing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How often a running job looks whether its project still exists.
constexpr auto kProjectWatchInterval = std::chrono::seconds(1);
// How soon a cancel of the job reaches the engines of the items being read.
constexpr auto kCancelWatchInterval = std::chrono::milliseconds(20);
// The file of the tool budget's folder that holds the number of documents read side by side.
constexpr std::string_view kToolLanesFile = "lanes";
// The file of the tool budget's folder that engines waiting for a slot hold locked (shared).
constexpr std::string_view kToolWaitingFile = "waiting";

// An item's event whose message is a line of the log worded from its facts.
ProgressUpdate worded(std::string stage, std::string event, LogLine line,
                      common::ErrorFields fields) {
  LogWords w = log_line(line, std::move(fields));
  return ProgressUpdate{.stage = std::move(stage),
                        .event = std::move(event),
                        .message = std::move(w.text),
                        .words = std::move(w.kind)};
}

// An item's failure event: its stage, the failure's Chinese text and its kind.
ProgressUpdate failed_update(std::string event, common::Error failure,
                             std::optional<std::uint64_t> elapsed_ms) {
  return ProgressUpdate{.stage = "failed",
                        .event = std::move(event),
                        .elapsed_ms = elapsed_ms,
                        .message = std::move(failure.text),
                        .failure = std::move(failure.kind)};
}

bool readable_now(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

std::uint64_t ms_since(Clock::time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

std::uint32_t add_u32(std::uint32_t a, std::uint32_t b) {
  return b > UINT32_MAX - a ? UINT32_MAX : a + b;
}

// The size of a regular file, or -1.
std::int64_t file_size_or_none(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

// A failure of the quota or of the key or model: no later item would fare better.
bool halting(const ItemFailed& f) {
  return f.hint && (f.code == kQuotaExhausted || f.code == kAuthOrModelError);
}

struct Counters {
  // What the batch's last event reports; an item stored without its content (a recording without
  // a speech service, an image without OCR) is counted apart from the successes.
  BatchSummary counts;
  std::uint32_t pages = 0;
  std::uint64_t tokens = 0;
};

// What the files of an archive came to, summed over its entries.
struct ArchiveSums {
  bool any = false;
  std::uint64_t missing = 0;
  std::uint32_t pages = 0;
  std::uint32_t moderation = 0;
  std::uint64_t tokens = 0;
};

// What a lane's reading of an item leaves for the job thread.
struct Reading {
  enum class Kind { kEnded, kPlain, kArchive } kind = Kind::kEnded;
  // kEnded: how the record notes it, and whether it counts as cancelled (else failed).
  const char* state = "failed";
  bool cancelled = false;
  std::string ext;
  Clock::time_point started{};
  std::optional<EngineResult> engine;  // kPlain: how it ended, or its output waiting to be stored
  ArchiveSums archive;                 // kArchive
};

// A file of an archive whose reading ended on a lane, waiting for the job thread to store it;
// the lane waits for the outcome before it reads the archive's next file.
struct EntryStore {
  std::unique_ptr<StagedItem> staged;
  std::optional<ItemOutcome> outcome = std::nullopt;
};

// What the job thread has to do next: settle an item whose reading ended, or store a file of
// an archive.
struct Work {
  std::size_t index = 0;
  std::optional<Reading> reading = std::nullopt;
  EntryStore* entry = nullptr;
};

// Whether the work has output of an engine to store.
bool needs_store(const Work& w) {
  return w.entry != nullptr ||
         (w.reading && w.reading->kind == Reading::Kind::kPlain && w.reading->engine &&
          std::holds_alternative<std::unique_ptr<StagedItem>>(*w.reading->engine));
}

// How many stores of a batch run side by side at most. A store writes its rows under the
// database's one write lock for about half of its time; the rest (the interpreter's start of the
// command, reading the run folder, wording and folding the texts, the record and the rules'
// reading) overlaps another's writing. A third store mostly waits for the lock.
constexpr std::size_t kStoresAtOnce = 2;

// How many tools a batch runs at once: as many as the settings ask, up to the processors this
// process may run on.
std::size_t tool_budget(std::size_t workers) {
  return std::max<std::size_t>(1, std::min(workers, proc_util::usable_cores()));
}

// How many of a batch's `items` are read side by side: as many as the settings ask, and one more
// where a processor is left beside the tool budget. An engine spends part of its reading in its
// own work between its tools (laying out pages, writing its output), when no tool of its runs:
// the one more document's tools run then, the budget never exceeded.
std::size_t reading_lanes(std::size_t workers, std::size_t items) {
  if (items <= 1 || workers <= 1) return 1;
  const std::size_t lanes = proc_util::usable_cores() > workers ? workers + 1 : workers;
  return std::min(lanes, items);
}

// How many store threads a batch read on `lanes` has (none with one lane: the job thread stores).
std::size_t store_threads(std::size_t lanes) {
  return lanes > 1 ? std::min(lanes, kStoresAtOnce) : 0;
}

bool halts_the_batch(const Reading& r) {
  if (r.kind != Reading::Kind::kPlain || !std::holds_alternative<ItemOutcome>(*r.engine))
    return false;
  const auto* failed = std::get_if<ItemFailed>(&std::get<ItemOutcome>(*r.engine));
  return failed && halting(*failed);
}

// One lane: a control of its own (so that its engine is its child alone; the job's cancel
// reaches it) and a connection of the warm interpreter.
struct Lane {
  std::shared_ptr<state::JobControl> control;
  std::shared_ptr<WarmPython> warm;
  std::thread thread;
};

class JobRunner {
 public:
  explicit JobRunner(Job job) : j_(std::move(job)) {}
  void run();

 private:
  void emit(const std::string& item_id, std::uint64_t index, const std::string& file_name,
            const ProgressUpdate& u);
  ProgressEmitter emitter_for(std::size_t index);
  void await_first_turn(std::size_t index);
  void first_sent(std::size_t index);

  ItemRequest file_request(const fs::path& input, const std::string& display,
                           const std::string& stem, const JobItem& item, const Lane& lane) const;
  telemetry::ImportDiagnostic diagnostic(std::string severity, std::string name) const;
  static void report(const telemetry::ImportDiagnostic& d);

  // The lanes: each takes the next item, reads it and hands it to the job thread.
  void lane_loop(Lane& lane);
  std::optional<std::size_t> take_next();
  bool stopping() const { return j_.control->cancelled() || halted_ || deleted_.load(); }
  Reading read_item(std::size_t index, Lane& lane);
  ArchiveSums read_archive(std::size_t index, const fs::path& input, Lane& lane,
                           const ProgressEmitter& emitter);
  ItemOutcome store_entry(std::size_t index, std::unique_ptr<StagedItem> staged);
  void hand_over(Work work);

  // The job thread: the readings that ended, handed to the store threads in the order they
  // ended, and counted once stored.
  void store_loop();
  bool deferred(std::size_t index) const;
  void do_work(Work& work);
  ItemOutcome store_staged(StagedItem& staged, const std::shared_ptr<WarmPython>& warm);
  // The store threads: each stores what the job thread hands it, one item at a time, and hands
  // it back to be counted (an archive's file goes back to its lane).
  void start_stores(std::vector<std::shared_ptr<WarmPython>> warm, std::size_t count);
  void store_thread(const std::shared_ptr<WarmPython>& warm);
  void stop_stores();
  const char* settle(std::size_t index, Reading reading);
  const char* plain_file(std::size_t index, const std::string& ext, Clock::time_point started,
                         ItemOutcome outcome);
  const char* archive_done(std::size_t index, Clock::time_point started, const ArchiveSums& a);
  void settle_untaken();
  void settled(std::size_t index, const char* state);

  void make_tool_slots(std::size_t lanes);
  void finish(Clock::time_point job_started);
  bool project_deleted();
  void watch_project();

  Job j_;
  Counters c_;
  std::mutex emit_mu_;
  // The folder of the batch's tool budget (empty: none, the only lane's engine runs its tools
  // as its own pool allows).
  fs::path tool_slots_;
  std::shared_ptr<WarmPython> store_warm_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<std::thread> store_threads_;
  // Lanes and job thread share what follows, under mu_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> taken_;
  std::vector<bool> settled_;
  std::vector<std::string> stem_keys_;
  std::vector<std::int64_t> sizes_;  // of each plain file at the start (-1: none)
  // Whether another plain file of the batch has the same size, and then the item's content
  // digest, known once its lane has taken it up (empty: unreadable).
  std::vector<bool> twins_;
  std::vector<std::optional<std::string>> digests_;
  // The stems of the items taken and not settled, and how many of each: an item whose stem is
  // among them waits to be taken (the two would share a run folder).
  std::unordered_map<std::string, std::size_t> busy_stems_;
  std::size_t scan_from_ = 0;  // every item before it is taken
  std::deque<Work> queue_;
  // What waits for a store thread, how many items are handed to them and not back yet, and
  // whether they are to end once nothing waits.
  std::deque<Work> to_store_;
  std::size_t storing_ = 0;
  bool stores_stop_ = false;
  std::size_t running_lanes_ = 0;
  bool halted_ = false;
  // Inline: no lane thread runs; the job thread reads and stores each item itself.
  bool inline_ = false;
  // The first events of the items, sent in the order the items were taken (ticket order).
  std::vector<std::size_t> ticket_;
  std::vector<bool> first_sent_;
  std::vector<bool> ticket_done_;
  std::size_t next_ticket_ = 0, next_first_ = 0;
  std::atomic<bool> deleted_{false};
  std::mutex watch_mu_;
  std::condition_variable watch_cv_;
  bool watch_stop_ = false;
};

void JobRunner::emit(const std::string& item_id, std::uint64_t index,
                     const std::string& file_name, const ProgressUpdate& u) {
  try {
    ImportProgressEvent e;
    e.job_id = j_.job_id;
    e.item_id = item_id;
    e.item_index = index;
    e.item_total = j_.items.size();
    e.case_id = j_.case_id;
    e.file_name = file_name;
    e.stage = u.stage;
    e.event = u.event;
    e.page = u.page;
    e.total = u.total;
    e.elapsed_ms = u.elapsed_ms;
    e.total_tokens = u.total_tokens;
    e.message = u.message;
    e.pages_done = u.pages_done;
    e.quality = u.quality;
    e.summary = u.summary;
    e.final_note = u.final_note;
    e.failure = u.failure;
    e.words = u.words;
    std::string payload = to_json(e).dump(-1, ' ', false, common::OJson::error_handler_t::replace);
    // One emission at a time: the items read side by side never interleave an event.
    std::lock_guard<std::mutex> lock(emit_mu_);
    j_.app->emit(std::string(kImportProgressEvent), payload);
  } catch (...) {
    // A failed emission is ignored.
  }
}

ProgressEmitter JobRunner::emitter_for(std::size_t index) {
  const JobItem& it = j_.items[index];
  return [this, index, &it](const ProgressUpdate& u) {
    await_first_turn(index);
    emit(it.item_id, index, it.display_name, u);
    first_sent(index);
  };
}

// The items start in the order they were taken: an item's first event waits until every item
// taken before it has sent its first event or ended its reading without one.
void JobRunner::await_first_turn(std::size_t index) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return first_sent_[index] || next_first_ >= ticket_[index]; });
}

void JobRunner::first_sent(std::size_t index) {
  std::lock_guard<std::mutex> lock(mu_);
  if (first_sent_[index]) return;
  first_sent_[index] = true;
  ticket_done_[ticket_[index]] = true;
  while (next_first_ < ticket_done_.size() && ticket_done_[next_first_]) ++next_first_;
  cv_.notify_all();
}

ItemRequest JobRunner::file_request(const fs::path& input, const std::string& display,
                                    const std::string& stem, const JobItem& item,
                                    const Lane& lane) const {
  ItemRequest r;
  r.python = j_.python;
  r.script = choose_engine_script(j_.vault_root, input);
  r.vault_root = j_.vault_root;
  r.db_path = j_.db_path;
  r.case_id = j_.case_id;
  r.input = input;
  r.display_name = display;
  r.stem = stem;
  r.pages = item.pages;
  r.replace = item.replace;
  r.resume = j_.resume;
  r.provenance = item.provenance;
  r.config = j_.config;
  r.warm = lane.warm;
  r.tool_slots = tool_slots_;
  return r;
}

telemetry::ImportDiagnostic JobRunner::diagnostic(std::string severity, std::string name) const {
  telemetry::ImportDiagnostic d;
  d.telemetry_enabled = j_.telemetry_enabled;
  d.cn_compliance_lock = j_.cn_compliance_lock;
  d.security_level = j_.security_level;
  d.severity = std::move(severity);
  d.category = "transcribe";
  d.event_name = std::move(name);
  d.compute_mode = j_.compute_mode;
  d.provider = j_.provider;
  d.model = j_.model;
  d.db_path = j_.db_path;
  d.case_id = j_.case_id;
  for (const auto& it : j_.items) d.file_names.push_back(it.display_name);
  return d;
}

void JobRunner::report(const telemetry::ImportDiagnostic& d) {
  try {
    telemetry::report_import_event(d);
  } catch (...) {
    // Diagnostics never disturb an import.
  }
}

// --- the lanes -------------------------------------------------------------------------------

std::optional<std::size_t> JobRunner::take_next() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (stopping()) return std::nullopt;
    while (scan_from_ < taken_.size() && taken_[scan_from_]) ++scan_from_;
    if (scan_from_ == taken_.size()) return std::nullopt;
    // An item waits while an earlier one of its stem is taken and not settled, or is itself
    // still waiting to be taken.
    std::unordered_set<std::string> passed;
    for (std::size_t i = scan_from_; i < taken_.size(); ++i) {
      if (taken_[i]) continue;
      const std::string& key = stem_keys_[i];
      if (busy_stems_.count(key) || passed.count(key)) {
        passed.insert(key);
        continue;
      }
      taken_[i] = true;
      ++busy_stems_[key];
      ticket_[i] = next_ticket_++;
      return i;
    }
    cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

void JobRunner::lane_loop(Lane& lane) {
  while (auto i = take_next()) {
    Reading r;
    try {
      r = read_item(*i, lane);
    } catch (...) {
      r = Reading{};  // counted failed
    }
    first_sent(*i);  // an item that said nothing holds up no other
    if (halts_the_batch(r)) {
      // Taken no further from here on, before the failure is even counted.
      std::lock_guard<std::mutex> lock(mu_);
      halted_ = true;
      cv_.notify_all();
    }
    hand_over(Work{.index = *i, .reading = std::move(r)});
  }
}

void JobRunner::hand_over(Work work) {
  if (inline_) {
    do_work(work);
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(work));
  cv_.notify_all();
}

Reading JobRunner::read_item(std::size_t i, Lane& lane) {
  const JobItem& item = j_.items[i];
  ProgressEmitter emitter = emitter_for(i);
  Reading r;
  r.ext = lowercase_extension(item.input);
  r.started = Clock::now();
  // A file that moved with its project's folder since the batch was asked for is read from
  // its new place.
  fs::path input = item.input;
  if (auto moved = FolderMoves::of(j_.db_path, j_.case_id).moved(input)) input = *moved;
  if (twins_[i]) {
    std::string digest = sha256_file_lower(input).value_or("");
    std::lock_guard<std::mutex> lock(mu_);
    digests_[i] = std::move(digest);
  }
  const bool placeholder = files::is_cloud_placeholder_path(input);
  if (!placeholder && !readable_now(input)) {
    // Missing is missing: nothing arrives for a file that is not a placeholder.
    emitter(failed_update("file_gone",
                          import_failure(ImportFailure::kFileGone,
                                         {{"name", item.display_name}, {"path", input.string()}}),
                          ms_since(r.started)));
    return r;
  }
  if (placeholder) {
    emitter(worded("starting", "cloud_hydrating", LogLine::kCloudFetching,
                   {{"name", item.display_name}}));
    HydrateOutcome h = hydrate_cloud_file_with_timeout(input, *lane.control, kCloudHydrateLimit);
    if (h == HydrateOutcome::Cancelled) {
      emitter(worded("cancelled", "item_cancelled", LogLine::kCloudCancelled,
                     {{"name", item.display_name}}));
      r.state = "cancelled";
      r.cancelled = true;
      return r;
    }
    if (h == HydrateOutcome::TimedOut) {
      emitter(failed_update(
          "cloud_hydrate_timeout",
          import_failure(ImportFailure::kCloudTimeout, {{"name", item.display_name}}),
          ms_since(r.started)));
      return r;
    }
  }
  if (r.ext != "zip" && !is_importable_extension(r.ext)) {
    emitter(failed_update(std::string(kUnsupportedFileType),
                          import_failure(ImportFailure::kUnsupportedType,
                                         {{"name", item.display_name}, {"ext", r.ext}}),
                          ms_since(r.started)));
    return r;
  }
  if (r.ext == "zip") {
    r.kind = Reading::Kind::kArchive;
    r.archive = read_archive(i, input, lane, emitter);
    return r;
  }
  r.kind = Reading::Kind::kPlain;
  r.engine = run_item_engine(lane.control,
                             file_request(input, item.display_name, item.stem, item, lane), emitter);
  return r;
}

ArchiveSums JobRunner::read_archive(std::size_t i, const fs::path& input, Lane& lane,
                                    const ProgressEmitter& emitter) {
  const JobItem& item = j_.items[i];
  emitter(worded("starting", "unpacking_cloud_zip", LogLine::kUnpackingArchive,
                 {{"name", item.display_name}}));
  std::vector<ZipStagedEntry> entries;
  // The staging folder exists only for a project id that is a safe path component.
  if (auto staging = zip_staging_dir(j_.vault_root, j_.case_id)) {
    entries = unpack_zip_via_python({.zip_path = input,
                                     .staging_dir = *staging,
                                     .python = j_.python,
                                     .vault_root = j_.vault_root,
                                     .db_path = j_.db_path});
  }
  ArchiveSums a;
  for (const auto& entry : entries) {
    if (!is_supported_evidence_file(entry.path)) {
      // Said, never skipped silently: the scan's words for a file of a type not imported.
      emitter(worded("starting", "archive_entry_left_out", LogLine::kEntryLeftOut,
                     {{"name", entry.file_name}, {"ext", lowercase_extension(entry.path)}}));
      continue;
    }
    if (lane.control->cancelled()) break;
    std::string stem = entry.path.stem().string();
    if (stem.empty() || !state::is_valid_utf8(stem)) stem = "literature";
    EngineResult read = run_item_engine(
        lane.control, file_request(entry.path, entry.file_name, stem, item, lane), emitter);
    ItemOutcome outcome =
        std::holds_alternative<ItemOutcome>(read)
            ? std::move(std::get<ItemOutcome>(read))
            : store_entry(i, std::move(std::get<std::unique_ptr<StagedItem>>(read)));
    if (auto* done = std::get_if<ItemCompleted>(&outcome)) {
      a.any = true;
      if (done->missing) ++a.missing;
      a.pages = add_u32(a.pages, done->pages);
      a.moderation = add_u32(a.moderation, done->moderation_ocr_pages);
      a.tokens += done->total_tokens;
    }
  }
  return a;
}

ItemOutcome JobRunner::store_entry(std::size_t index, std::unique_ptr<StagedItem> staged) {
  if (inline_) return store_staged(*staged, store_warm_);
  EntryStore entry{.staged = std::move(staged)};
  {
    std::unique_lock<std::mutex> lock(mu_);
    queue_.push_back(Work{.index = index, .entry = &entry});
    cv_.notify_all();
    cv_.wait(lock, [&] { return entry.outcome.has_value(); });
  }
  return std::move(*entry.outcome);
}

// --- the job thread --------------------------------------------------------------------------

// Whether the item's store waits for an earlier item of the same content that is read and not
// stored yet: the later of two copies of one file replaces the earlier, as one at a time would.
bool JobRunner::deferred(std::size_t index) const {
  if (!twins_[index]) return false;
  for (std::size_t k = 0; k < index; ++k) {
    if (!taken_[k] || settled_[k] || sizes_[k] != sizes_[index]) continue;
    if (!digests_[k]) return true;  // about to be known
    if (!digests_[k]->empty() && *digests_[k] == digests_[index].value_or("")) return true;
  }
  return false;
}

void JobRunner::store_loop() {
  for (;;) {
    Work work;
    {
      std::unique_lock<std::mutex> lock(mu_);
      for (;;) {
        // Of what is ready, the earliest item first: readings that end together are stored in
        // item order.
        auto it = queue_.end();
        for (auto w = queue_.begin(); w != queue_.end(); ++w) {
          if (w->entry == nullptr && needs_store(*w) && deferred(w->index)) continue;
          if (it == queue_.end() || w->index < it->index) it = w;
        }
        if (it != queue_.end()) {
          work = std::move(*it);
          queue_.erase(it);
          if (!store_threads_.empty() && needs_store(work)) {
            ++storing_;
            to_store_.push_back(std::move(work));
            cv_.notify_all();
            continue;
          }
          break;
        }
        if (running_lanes_ == 0 && queue_.empty() && storing_ == 0) return;
        cv_.wait_for(lock, std::chrono::milliseconds(50));
      }
    }
    do_work(work);
  }
}

void JobRunner::start_stores(std::vector<std::shared_ptr<WarmPython>> warm, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    std::shared_ptr<WarmPython> w = k < warm.size() ? warm[k] : nullptr;
    try {
      store_threads_.emplace_back([this, w] { store_thread(w); });
    } catch (const std::exception&) {
      break;  // fewer store threads; with none the job thread stores
    }
  }
}

void JobRunner::store_thread(const std::shared_ptr<WarmPython>& warm) {
  for (;;) {
    Work work;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return !to_store_.empty() || stores_stop_; });
      if (to_store_.empty()) return;
      work = std::move(to_store_.front());
      to_store_.pop_front();
    }
    StagedItem& staged = work.entry != nullptr
                             ? *work.entry->staged
                             : *std::get<std::unique_ptr<StagedItem>>(*work.reading->engine);
    ItemOutcome outcome = store_staged(staged, warm);
    if (work.entry != nullptr) {
      work.entry->staged.reset();
    } else {
      // Stored: the job thread counts it (the staged item and its run folder are let go).
      *work.reading->engine = std::move(outcome);
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (work.entry != nullptr)
      work.entry->outcome = std::move(outcome);
    else
      queue_.push_back(std::move(work));
    --storing_;
    cv_.notify_all();
  }
}

void JobRunner::stop_stores() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stores_stop_ = true;
    cv_.notify_all();
  }
  for (auto& t : store_threads_)
    if (t.joinable()) t.join();
  store_threads_.clear();
}

void JobRunner::do_work(Work& work) {
  if (work.entry != nullptr) {
    ItemOutcome outcome = store_staged(*work.entry->staged, store_warm_);
    work.entry->staged.reset();
    std::lock_guard<std::mutex> lock(mu_);
    work.entry->outcome = std::move(outcome);
    cv_.notify_all();
    return;
  }
  const char* state = "failed";
  try {
    state = settle(work.index, std::move(*work.reading));
  } catch (...) {
    // Counted failed; the batch goes on.
  }
  settled(work.index, state);
}

ItemOutcome JobRunner::store_staged(StagedItem& staged, const std::shared_ptr<WarmPython>& warm) {
  // A project deleted meanwhile gets nothing more; any other item whose reading ended is
  // stored, a cancelled batch's too.
  if (project_deleted()) return staged.cancel();
  try {
    return staged.store(warm);
  } catch (...) {
    // Counted as not stored; the batch (or the archive's lane) goes on.
    return ItemFailed{.code = "INGEST_SPAWN_ERROR", .detail = "启动入库脚本失败"};
  }
}

void JobRunner::settled(std::size_t index, const char* state) {
  if (j_.record) j_.record->item_ended(index, state);
  std::lock_guard<std::mutex> lock(mu_);
  settled_[index] = true;
  auto it = busy_stems_.find(stem_keys_[index]);
  if (it != busy_stems_.end() && --it->second == 0) busy_stems_.erase(it);
  cv_.notify_all();
}

const char* JobRunner::settle(std::size_t i, Reading r) {
  switch (r.kind) {
    case Reading::Kind::kEnded:
      if (r.cancelled)
        ++c_.counts.cancelled;
      else
        ++c_.counts.failed;
      return r.state;
    case Reading::Kind::kArchive:
      return archive_done(i, r.started, r.archive);
    case Reading::Kind::kPlain:
      break;
  }
  EngineResult& engine = *r.engine;
  ItemOutcome outcome =
      std::holds_alternative<ItemOutcome>(engine)
          ? std::move(std::get<ItemOutcome>(engine))
          : store_staged(*std::get<std::unique_ptr<StagedItem>>(engine), store_warm_);
  engine = ItemOutcome(ItemCancelled{});  // the staged item (and its run folder) is let go
  return plain_file(i, r.ext, r.started, std::move(outcome));
}

const char* JobRunner::plain_file(std::size_t index, const std::string& ext,
                                  Clock::time_point started, ItemOutcome outcome) {
  if (auto* done = std::get_if<ItemCompleted>(&outcome)) {
    if (done->missing)
      ++c_.counts.needs_attention;
    else
      ++c_.counts.succeeded;
    c_.pages = add_u32(c_.pages, done->pages);
    c_.counts.moderation_pages = add_u32(c_.counts.moderation_pages, done->moderation_ocr_pages);
    c_.tokens += done->total_tokens;
    if (done->moderation_ocr_pages > 0) {
      auto d = diagnostic("warn", "transcribe_moderation_ocr");
      d.error_code = "CONTENT_MODERATION";
      d.message = "Content moderation triggered on " + std::to_string(done->moderation_ocr_pages) +
                  "/" + std::to_string(done->pages) +
                  " page(s); handled via 300 DPI Screenshot Local OCR";
      d.detail = common::Json{{"moderation_fallback_pages", done->moderation_ocr_pages}};
      d.file_ext = ext;
      d.page_count = done->pages;
      d.duration_ms = ms_since(started);
      d.input_tokens = done->total_tokens;
      report(d);
    }
    return done->missing ? "needs_attention" : "done";
  }
  if (std::holds_alternative<ItemCancelled>(outcome)) {
    ++c_.counts.cancelled;
    return "cancelled";
  }
  const auto& failed = std::get<ItemFailed>(outcome);
  ++c_.counts.failed;
  if (failed.hint) {
    if (halting(failed)) {
      if (!c_.counts.halt_reason) {
        c_.counts.halt_reason = failed.hint;
        c_.counts.halt_code = failed.code;
      }
      std::lock_guard<std::mutex> lock(mu_);
      halted_ = true;  // no lane takes another item
      cv_.notify_all();
    } else if (failed.code == kNetworkError) {
      emit("", index, "",
           ProgressUpdate{.stage = "error_alert", .event = failed.code, .message = *failed.hint});
    }
  }
  auto d = diagnostic("error", "transcribe_failed");
  d.error_code = failed.code;
  d.message = failed.detail;
  d.detail = common::Json{{"resume_enabled", j_.resume}};
  d.file_ext = ext;
  d.duration_ms = ms_since(started);
  report(d);
  return "failed";
}

const char* JobRunner::archive_done(std::size_t index, Clock::time_point started,
                                    const ArchiveSums& a) {
  const JobItem& item = j_.items[index];
  ProgressEmitter emitter = emitter_for(index);
  if (!a.any) {
    ++c_.counts.failed;
    emitter(failed_update("zip_empty_or_failed",
                          import_failure(ImportFailure::kArchiveEmpty, {{"name", item.display_name}}),
                          ms_since(started)));
    return "failed";
  }
  c_.pages = add_u32(c_.pages, a.pages);
  c_.counts.moderation_pages = add_u32(c_.counts.moderation_pages, a.moderation);
  c_.tokens += a.tokens;
  ProgressUpdate u{.stage = "completed",
                   .event = "item_completed",
                   .page = a.pages,
                   .total = a.pages,
                   .elapsed_ms = ms_since(started),
                   .total_tokens = a.tokens,
                   .message = "压缩包《" + item.display_name + "》解包并入库完成（共 " +
                              std::to_string(a.pages) + " 页）",
                   .final_note = FinalNote{.kind = "archive", .pages = a.pages}};
  if (a.missing > 0) {
    ++c_.counts.needs_attention;
    u.stage = "needs_attention";
    u.event = "item_needs_attention";
    u.message +=
        "，其中 " + std::to_string(a.missing) + " 份内容未能提取，需处理（原因见导入日志）";
    u.final_note = FinalNote{
        .kind = "archive_unread", .pages = a.pages, .files = static_cast<std::uint32_t>(a.missing)};
    emitter(u);
    return "needs_attention";
  }
  ++c_.counts.succeeded;
  emitter(u);
  return "done";
}

// The items no lane took: skipped by a cancel (or the project's deletion), or by a halt.
void JobRunner::settle_untaken() {
  for (std::size_t i = 0; i < j_.items.size(); ++i) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (taken_[i]) continue;
      taken_[i] = true;
      first_sent_[i] = true;  // no turn to wait for: nothing else starts
    }
    const JobItem& item = j_.items[i];
    ProgressEmitter emitter = emitter_for(i);
    const char* state = "failed";
    if (j_.control->cancelled() || deleted_.load()) {
      ++c_.counts.cancelled;
      emitter(worded("cancelled", "item_cancelled", LogLine::kSkippedCancelled,
                     {{"name", item.display_name}}));
      state = "cancelled";
    } else {
      ++c_.counts.failed;
      emitter(worded(
          "failed", "batch_halted_quota_or_auth", LogLine::kWaitingForHalt,
          {{"code", c_.counts.halt_code.value_or("")}, {"reason", c_.counts.halt_reason.value_or("")}}));
    }
    settled(i, state);
  }
}

void JobRunner::make_tool_slots(std::size_t lanes) {
  std::error_code ec;
  std::string tmpl = (fs::temp_directory_path(ec) / "vantrel-tools-XXXXXX").string();
  if (ec) tmpl = "/tmp/vantrel-tools-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return;
  const fs::path dir(buf.data());
  const std::size_t slots = tool_budget(j_.workers);
  for (std::size_t i = 0; i < slots; ++i) {
    std::ofstream f(dir / ("slot-" + std::to_string(i)));
    if (!f) {
      fs::remove_all(dir, ec);
      return;
    }
  }
  // How many documents share the slots at once, so that an engine makes its pages in as many
  // runs as its share of them (each run of a tool has a start-up cost of its own).
  {
    std::ofstream f(dir / std::string(kToolLanesFile));
    f << lanes << "\n";
  }
  // The file an engine's thread waiting for a slot holds a lock of, so that a slot free for a
  // moment is not taken as spare by another engine.
  std::ofstream(dir / std::string(kToolWaitingFile));
  tool_slots_ = dir;
}

void JobRunner::finish(Clock::time_point job_started) {
  store_warm_.reset();                 // its server ends with the connections
  if (j_.record) j_.record->finish();  // the batch ended in order: no trace is left to resume
  // A project deleted while this job ran (here or in another core) may have got folders again
  // from this job's last steps: they go with it.
  if (project_deleted()) remove_case_vault_folders(j_.vault_root, j_.db_path, j_.case_id);
  j_.state->remove_job(j_.job_id);
  const std::size_t n = j_.items.size();
  if (c_.counts.succeeded + c_.counts.needs_attention + c_.counts.failed > 0) {
    auto d = diagnostic(c_.counts.failed > 0 ? "warn" : "info", "transcribe_batch_summary");
    d.message = "Batch finished: ok=" + std::to_string(c_.counts.succeeded) + "/" +
                std::to_string(n) + ", failed=" + std::to_string(c_.counts.failed) +
                ", pages=" + std::to_string(c_.pages) +
                ", mod_ocr=" + std::to_string(c_.counts.moderation_pages);
    d.detail = common::Json{{"total_items", n},
                            {"succeeded_count", c_.counts.succeeded},
                            {"needs_attention_count", c_.counts.needs_attention},
                            {"failed_count", c_.counts.failed},
                            {"cancelled_count", c_.counts.cancelled},
                            {"moderation_fallback_pages", c_.counts.moderation_pages}};
    d.page_count = c_.pages;
    d.duration_ms = ms_since(job_started);
    d.input_tokens = c_.tokens;
    d.flush_after = true;
    report(d);
  }
  std::string stage, message;
  // Items stored without their content are named apart, never among the successes.
  const std::string attention =
      c_.counts.needs_attention > 0
          ? "需处理 " + std::to_string(c_.counts.needs_attention) + " 份（内容未能提取），"
          : std::string();
  if (j_.control->cancelled()) {
    stage = "batch_cancelled";
    message = std::string(deleted_.load() ? "批量任务已中止（研究课题已被删除）：成功 "
                                          : "批量任务已中止：成功 ") +
              std::to_string(c_.counts.succeeded) + " 份，" + attention + "失败 " +
              std::to_string(c_.counts.failed) + " 份，已取消 " +
              std::to_string(c_.counts.cancelled) + " 份。";
  } else if (!c_.counts.halt_reason) {
    stage = "batch_completed";
    std::string note;
    if (c_.counts.moderation_pages > 0) {
      note =
          "（其中 " + std::to_string(c_.counts.moderation_pages) +
          " 页触发云端内容审查，已自动切换 300 DPI 页面截图本机离线 OCR 保底入库并加入待核清单）";
    }
    message = "批量任务结束：成功 " + std::to_string(c_.counts.succeeded) + " / " +
              std::to_string(n) + " 份，" + attention + "失败 " + std::to_string(c_.counts.failed) +
              " 份。" + note;
  } else {
    stage = "batch_completed";
    message = *c_.counts.halt_reason + "（本轮已完成 " + std::to_string(c_.counts.succeeded) + "/" +
              std::to_string(n) + " 份）";
  }
  BatchSummary summary = c_.counts;
  summary.total = n;
  if (j_.control->cancelled()) {
    summary.halt_code.reset();
    summary.halt_reason.reset();
  }
  emit("", n, "",
       ProgressUpdate{
           .stage = stage, .event = stage, .message = message, .summary = std::move(summary)});
}

bool JobRunner::project_deleted() {
  if (!deleted_.load()) {
    auto exists = db::case_exists(j_.db_path, j_.case_id);
    if (exists && !*exists) deleted_.store(true);  // a failed read is no deletion
  }
  return deleted_.load();
}

// While the job runs, a deletion of its project (here or in another core) cancels it, so that
// no engine goes on reading pages for a project that is gone.
void JobRunner::watch_project() {
  std::unique_lock<std::mutex> lock(watch_mu_);
  auto next_look = Clock::now() + kProjectWatchInterval;
  while (!watch_cv_.wait_for(lock, kCancelWatchInterval, [this] { return watch_stop_; })) {
    lock.unlock();
    if (Clock::now() >= next_look) {
      next_look = Clock::now() + kProjectWatchInterval;
      if (project_deleted()) j_.control->cancel();
    }
    // The job's cancel reaches the engines of the items being read.
    if (j_.control->cancelled()) {
      std::lock_guard<std::mutex> lanes_lock(mu_);
      for (auto& lane : lanes_) lane->control->cancel();
      cv_.notify_all();
    }
    lock.lock();
  }
}

void JobRunner::run() {
  const auto job_started = Clock::now();
  const std::size_t n = j_.items.size();
  taken_.assign(n, false);
  settled_.assign(n, false);
  ticket_.assign(n, 0);
  first_sent_.assign(n, false);
  ticket_done_.assign(n, false);
  for (const auto& item : j_.items) {
    std::string k = item.stem;
    for (char& ch : k)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    stem_keys_.push_back(std::move(k));
    sizes_.push_back(lowercase_extension(item.input) == "zip" ? -1 : file_size_or_none(item.input));
  }
  std::unordered_map<std::int64_t, std::size_t> of_size;
  for (std::int64_t size : sizes_)
    if (size >= 0) ++of_size[size];
  for (std::int64_t size : sizes_) twins_.push_back(size >= 0 && of_size[size] > 1);
  digests_.assign(n, std::optional<std::string>());
  const std::size_t lanes = reading_lanes(j_.workers, n);

  std::thread watcher;
  try {
    watcher = std::thread([this] {
      try {
        watch_project();
      } catch (...) {
        // The watch is a help; the job goes on without it.
      }
    });
  } catch (const std::exception&) {
    // Without the watch a deletion is still seen before each store.
  }
  try {
    // A connection to the database held (idle) while the items run: the sidecar's commands then
    // never close its last connection, which copies the write-ahead log into the file and waits
    // for the disk after every one of them; the log is copied as it fills instead. Without it
    // (the file cannot be opened) the job runs as well.
    auto held = db::open_conn(j_.db_path);
    if (lanes > 1) make_tool_slots(lanes);
    // One interpreter for the whole batch: a connection per lane, and one for each store
    // thread (with one lane, the job thread stores through one of its own).
    const std::size_t stores = store_threads(lanes);
    auto warm = WarmPython::start_lanes(j_.python, j_.vault_root, warm_connections(j_.workers, n));
    std::vector<std::shared_ptr<WarmPython>> store_warm;
    while (!warm.empty() && warm.size() > lanes) {
      store_warm.push_back(warm.back());
      warm.pop_back();
    }
    // (The job thread stores through the first when no store thread could be started, or
    // once they have ended.)
    if (!store_warm.empty()) store_warm_ = store_warm.front();
    for (std::size_t l = 0; l < lanes; ++l) {
      auto lane = std::make_unique<Lane>();
      lane->control = std::make_shared<state::JobControl>(j_.case_id);
      if (l < warm.size()) lane->warm = warm[l];
      std::lock_guard<std::mutex> lock(mu_);
      lanes_.push_back(std::move(lane));
    }
    for (auto& lane : lanes_) {
      Lane* raw = lane.get();
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++running_lanes_;
      }
      try {
        raw->thread = std::thread([this, raw] {
          try {
            lane_loop(*raw);
          } catch (...) {
            // A lane that fails leaves its items to the others.
          }
          std::lock_guard<std::mutex> lock(mu_);
          --running_lanes_;
          cv_.notify_all();
        });
      } catch (const std::exception&) {
        std::lock_guard<std::mutex> lock(mu_);
        --running_lanes_;  // fewer lanes
      }
    }
    start_stores(std::move(store_warm), stores);
    store_loop();
    stop_stores();
    for (auto& lane : lanes_) {
      if (j_.control->cancelled()) lane->control->cancel();
      if (lane->thread.joinable()) lane->thread.join();
    }
    // What no lane could take, though nothing stopped the batch (no lane thread could be
    // started, or every lane failed): the job thread reads and stores it itself.
    if (!stopping() && !lanes_.empty()) {
      inline_ = true;
      lane_loop(*lanes_.front());
    }
  } catch (...) {
    // An unexpected failure ends the loops; the lanes are stopped below, the store threads
    // here once they have stored what they were handed.
    {
      std::lock_guard<std::mutex> lock(mu_);
      halted_ = true;
      for (auto& lane : lanes_) lane->control->cancel();
      cv_.notify_all();
    }
    stop_stores();
  }
  for (auto& lane : lanes_)
    if (lane->thread.joinable()) lane->thread.join();
  // The watch passes the job's cancel on to the lanes: it ends before they go.
  {
    std::lock_guard<std::mutex> lock(watch_mu_);
    watch_stop_ = true;
  }
  watch_cv_.notify_all();
  if (watcher.joinable()) watcher.join();
  {
    // Whatever was handed over after the loop ended (an unexpected failure) is let go here.
    std::lock_guard<std::mutex> lock(mu_);
    queue_.clear();
  }
  settle_untaken();
  {
    std::lock_guard<std::mutex> lock(mu_);
    lanes_.clear();
  }
  if (!tool_slots_.empty()) {
    std::error_code ec;
    fs::remove_all(tool_slots_, ec);
  }
  // The next batch's interpreter starts now, while the user looks at this one's outcome: before
  // its end is told, after which the application's state may be gone.
  WarmPython::prepare(j_.python, j_.vault_root,
                      warm_connections(j_.workers, std::numeric_limits<std::size_t>::max()));
  finish(job_started);
}

}  // namespace

std::size_t warm_connections(std::size_t workers, std::size_t items) {
  const std::size_t lanes = reading_lanes(workers, items);
  return lanes + std::max<std::size_t>(store_threads(lanes), 1);
}

void run_batch_job(Job job) {
  try {
    JobRunner(std::move(job)).run();
  } catch (...) {
    // Nothing escapes a job thread.
  }
}

}  // namespace importing

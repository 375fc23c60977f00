#include "importing/batch_import.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/uuid.h"
#include "db/cases.h"
#include "db/connection.h"
#include "files/file_ops.h"
#include "importing/batch_record.h"
#include "importing/import_failures.h"
#include "importing/import_scan.h"
#include "importing/log_lines.h"
#include "importing/placeholders_zip.h"
#include "importing/vault_folders.h"
#include "sidecar/cli_call.h"
#include "state/endpoint.h"
#include "state/json_read.h"
#include "state/text_util.h"
#include "telemetry/import_events.h"

namespace importing {
namespace {

// An item's event whose message is a line of the log worded from its facts.
ProgressUpdate worded(std::string stage, std::string event, LogLine line,
                      common::ErrorFields fields) {
  LogWords w = log_line(line, std::move(fields));
  ProgressUpdate u{std::move(stage), std::move(event), std::nullopt,     std::nullopt,
                   std::nullopt,     std::nullopt,     std::move(w.text)};
  u.words = std::move(w.kind);
  return u;
}

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How often a running job looks whether its project still exists.
constexpr auto kProjectWatchInterval = std::chrono::seconds(1);
// How soon a cancel of the job reaches the engines of items running side by side.
constexpr auto kCancelWatchInterval = std::chrono::milliseconds(20);
// Documents imported side by side at most (the engines' own bound on `workers`).
constexpr std::size_t kMaxWorkers = 12;
// The file of the tool budget's folder that holds the number of documents run side by side.
constexpr std::string_view kToolLanesFile = "lanes";

// --- request readers ---------------------------------------------------------------------

using namespace state::fields;

#define VT_TRY(expr)                                   \
  do {                                                 \
    if (auto st_ = (expr); !st_) return st_.failure(); \
  } while (0)

common::Result<BatchImportItemInput> read_item(const common::Json& v) {
  if (!v.is_object()) return state::type_error(v, "struct BatchImportItemInput", "");
  BatchImportItemInput item;
  VT_TRY(read_opt_text(v, "item_id", item.item_id));
  VT_TRY(read_text(v, "pdf_path", item.pdf_path));
  VT_TRY(read_opt_text(v, "pages", item.pages));
  VT_TRY(read_opt_bool(v, "replace", item.replace));
  VT_TRY(read_opt_text(v, "submitting_party", item.provenance.submitting_party));
  VT_TRY(read_opt_text(v, "party_reason", item.provenance.party_reason));
  VT_TRY(read_opt_text(v, "material_role", item.provenance.material_role));
  VT_TRY(read_opt_text(v, "pinned_folder_key", item.provenance.pinned_folder_key));
  return item;
}

// --- identifiers and names -----------------------------------------------------------------

std::string uuid_hex() { return common::uuid_hex(common::random_uuid_v4()); }

bool is_audio_ext(const std::string& ext) {
  for (const char* a : {"mp3", "wav", "m4a", "aac", "ogg", "amr", "wma", "flac", "opus"})
    if (ext == a) return true;
  return false;
}

std::string compute_mode_label(const std::string& provider) {
  if (provider == "saas") return "saas";
  if (provider == "vllm" || provider == "ollama" || provider == "lm_studio") return "local";
  return "byok";
}

bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

std::uint64_t ms_since(Clock::time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// --- the job -----------------------------------------------------------------------------------

struct JobItem {
  std::string item_id;
  fs::path input;
  std::string display_name;
  std::string stem;
  std::optional<std::string> pages;
  bool replace = true;
  ItemProvenanceMeta provenance;
};

struct Job {
  common::EventSink* app = nullptr;
  state::AppState* state = nullptr;
  std::shared_ptr<state::JobControl> control;
  std::vector<JobItem> items;
  std::string job_id;
  std::string case_id;
  fs::path vault_root;
  fs::path python;
  fs::path db_path;
  std::string config;
  std::string compute_mode;
  std::string provider;
  std::string model;
  std::string security_level;
  bool resume = true;
  // How many documents are imported side by side, and how many tools all of their engines run
  // at once (the settings' `workers`).
  std::size_t workers = 1;
  bool telemetry_enabled = false;
  bool cn_compliance_lock = false;
  // The batch's trace on disk while it runs; none when it could not be written.
  std::optional<BatchRecord> record;
};

struct Counters {
  // What the batch's last event reports; an item stored without its content (a recording without
  // a speech service, an image without OCR) is counted apart from the successes.
  BatchSummary counts;
  std::uint32_t pages = 0;
  std::uint64_t tokens = 0;
};

std::uint32_t add_u32(std::uint32_t a, std::uint32_t b) {
  return b > UINT32_MAX - a ? UINT32_MAX : a + b;
}

class JobRunner {
 public:
  explicit JobRunner(Job job) : j_(std::move(job)) {}
  void run();

 private:
  void emit(const std::string& item_id, std::uint64_t index, const std::string& file_name,
            const ProgressUpdate& u) {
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
      e.quality = u.quality;
      e.summary = u.summary;
      e.final_note = u.final_note;
      e.failure = u.failure;
      e.words = u.words;
      std::string payload =
          to_json(e).dump(-1, ' ', false, common::OJson::error_handler_t::replace);
      // One emission at a time: the items imported side by side never interleave an event.
      std::lock_guard<std::mutex> lock(emit_mu_);
      j_.app->emit(std::string(kImportProgressEvent), payload);
    } catch (...) {
      // A failed emission is ignored.
    }
  }
  ProgressEmitter emitter_for(std::size_t index) {
    const JobItem& it = j_.items[index];
    return [this, index, &it](const ProgressUpdate& u) {
      if (!gated_) {
        emit(it.item_id, index, it.display_name, u);
        return;
      }
      await_first_turn(index);
      emit(it.item_id, index, it.display_name, u);
      first_sent(index);
    };
  }
  // Items side by side start in the order they were taken: an item's first event waits for the
  // first events of the items taken before it (each is sent at once, before any waiting).
  void await_first_turn(std::size_t index) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return first_sent_[index] || next_first_ == ticket_[index]; });
  }
  void first_sent(std::size_t index) {
    std::lock_guard<std::mutex> lock(mu_);
    if (first_sent_[index]) return;
    first_sent_[index] = true;
    ++next_first_;
    cv_.notify_all();
  }
  ItemOutcome run_file(const fs::path& input, const std::string& display, const std::string& stem,
                       const JobItem& item, const ProgressEmitter& emitter) {
    return run_single_item(j_.control, file_request(input, display, stem, item, warm_python()),
                           emitter);
  }
  ItemRequest file_request(const fs::path& input, const std::string& display,
                           const std::string& stem, const JobItem& item,
                           std::shared_ptr<WarmPython> warm) {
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
    r.warm = std::move(warm);
    r.tool_slots = tool_slots_;
    return r;
  }
  telemetry::ImportDiagnostic diagnostic(std::string severity, std::string name) const {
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
  static void report(const telemetry::ImportDiagnostic& d) {
    try {
      telemetry::report_import_event(d);
    } catch (...) {
      // Diagnostics never disturb an import.
    }
  }
  // The job's warm interpreter, started at the first file; none when it cannot be had.
  std::shared_ptr<WarmPython> warm_python() {
    if (!warm_tried_) {
      warm_tried_ = true;
      warm_ = WarmPython::start(j_.python, j_.vault_root);
    }
    return warm_;
  }

  // What the first part of an item (on a lane, or on the job thread) leaves for its turn.
  struct Prepared {
    enum class Kind { kEnded, kArchive, kPlain } kind = Kind::kEnded;
    // kEnded: how it ended, and whether it counts as cancelled (else failed).
    const char* state = "failed";
    bool cancelled = false;
    std::string ext;
    Clock::time_point started{};
    std::optional<EngineResult> engine;  // kPlain
  };
  // One lane: a control of its own (so that its engine is its child alone; the job's cancel
  // reaches it) and a connection of the warm interpreter.
  struct Lane {
    std::shared_ptr<state::JobControl> control;
    std::shared_ptr<WarmPython> warm;
    std::thread thread;
  };

  // The item's first part: cloud fetch, type check, and for a plain file its engine run.
  Prepared prepare(std::size_t index, const std::shared_ptr<state::JobControl>& control,
                   const std::shared_ptr<WarmPython>& warm);
  // The item's turn, in item order on the job thread: what it prepared is stored and counted.
  // Answers how the item ended, as its record notes it.
  const char* settle(std::size_t index, std::optional<Prepared> prepared);
  const char* plain_file(std::size_t index, const std::string& ext, Clock::time_point started,
                         ItemOutcome outcome);
  const char* archive(std::size_t index, Clock::time_point started);
  void run_sequential();
  void run_side_by_side(std::size_t lanes);
  void lane_loop(Lane& lane);
  // The next item a lane may take (in item order; one whose stem an earlier unsettled item
  // shares waits, for the two would share a run folder); none when nothing is left to take.
  std::optional<std::size_t> take_next();
  static std::string stem_key(const std::string& stem);
  void make_tool_slots(std::size_t lanes);
  void finish(Clock::time_point job_started);
  // Whether the job's project is gone (deleted here or by another core); the job then stops.
  bool project_deleted();
  void watch_project();

  Job j_;
  Counters c_;
  std::shared_ptr<WarmPython> warm_;
  bool warm_tried_ = false;
  std::mutex emit_mu_;
  // The folder of the batch's tool budget (empty: none, the items run one at a time).
  fs::path tool_slots_;
  // The items side by side: which are taken (and which by a lane), what each prepared.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> taken_;
  std::vector<std::optional<Prepared>> prepared_;
  std::vector<bool> by_lane_;
  std::vector<std::string> stem_keys_;
  // The stems of the items a lane has taken that have not settled yet, and how many of each.
  std::unordered_map<std::string, std::size_t> busy_stems_;
  std::size_t scan_from_ = 0;  // every item before it is taken
  bool halted_ = false;
  bool gated_ = false;
  std::vector<std::size_t> ticket_;
  std::vector<bool> first_sent_;
  std::size_t next_ticket_ = 0, next_first_ = 0;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::atomic<bool> deleted_{false};
  std::mutex watch_mu_;
  std::condition_variable watch_cv_;
  bool watch_stop_ = false;
};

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
    if (failed.code == kQuotaExhausted || failed.code == kAuthOrModelError) {
      if (!c_.counts.halt_reason) {
        c_.counts.halt_reason = failed.hint;
        c_.counts.halt_code = failed.code;
      }
      std::lock_guard<std::mutex> lock(mu_);
      halted_ = true;  // no lane takes another item
      cv_.notify_all();
    } else if (failed.code == kNetworkError) {
      emit("", index, "",
           ProgressUpdate{"error_alert", failed.code, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, *failed.hint});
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

const char* JobRunner::archive(std::size_t index, Clock::time_point started) {
  const JobItem& item = j_.items[index];
  ProgressEmitter emitter = emitter_for(index);
  emitter(worded("starting", "unpacking_cloud_zip", LogLine::kUnpackingArchive,
                 {{"name", item.display_name}}));
  std::vector<ZipStagedEntry> entries;
  // The staging folder exists only for a project id that is a safe path component.
  if (auto staging = zip_staging_dir(j_.vault_root, j_.case_id)) {
    entries = unpack_zip_via_python(item.input, *staging, j_.python, j_.vault_root, j_.db_path);
  }
  bool any = false;
  std::uint64_t missing = 0;
  std::uint32_t pages = 0, moderation = 0;
  std::uint64_t tokens = 0;
  for (const auto& entry : entries) {
    if (!is_supported_evidence_file(entry.path)) {
      // Said, never skipped silently: the scan's words for a file of a type not imported.
      emitter(worded("starting", "archive_entry_left_out", LogLine::kEntryLeftOut,
                     {{"name", entry.file_name}, {"ext", lowercase_extension(entry.path)}}));
      continue;
    }
    std::string stem = entry.path.stem().string();
    if (stem.empty() || !state::is_valid_utf8(stem)) stem = "literature";
    ItemOutcome outcome = run_file(entry.path, entry.file_name, stem, item, emitter);
    if (auto* done = std::get_if<ItemCompleted>(&outcome)) {
      any = true;
      if (done->missing) ++missing;
      pages = add_u32(pages, done->pages);
      moderation = add_u32(moderation, done->moderation_ocr_pages);
      tokens += done->total_tokens;
    }
  }
  if (!any) {
    ++c_.counts.failed;
    common::Error e = import_failure(ImportFailure::kArchiveEmpty, {{"name", item.display_name}});
    emitter(ProgressUpdate{"failed", "zip_empty_or_failed", std::nullopt, std::nullopt,
                           ms_since(started), std::nullopt, std::move(e.text), std::nullopt,
                           std::nullopt, std::nullopt, std::move(e.kind)});
    return "failed";
  }
  c_.pages = add_u32(c_.pages, pages);
  c_.counts.moderation_pages = add_u32(c_.counts.moderation_pages, moderation);
  c_.tokens += tokens;
  if (missing > 0) {
    ++c_.counts.needs_attention;
    FinalNote note{
        "archive_unread", "", pages, static_cast<std::uint32_t>(missing), "", "", "", ""};
    emitter(ProgressUpdate{
        "needs_attention", "item_needs_attention", pages, pages, ms_since(started), tokens,
        "压缩包《" + item.display_name + "》解包并入库完成（共 " + std::to_string(pages) +
            " 页），其中 " + std::to_string(missing) + " 份内容未能提取，需处理（原因见导入日志）",
        std::nullopt, std::nullopt, note});
    return "needs_attention";
  }
  ++c_.counts.succeeded;
  emitter(ProgressUpdate{
      "completed", "item_completed", pages, pages, ms_since(started), tokens,
      "压缩包《" + item.display_name + "》解包并入库完成（共 " + std::to_string(pages) + " 页）",
      std::nullopt, std::nullopt, FinalNote{"archive", "", pages, 0, "", "", "", ""}});
  return "done";
}

void JobRunner::finish(Clock::time_point job_started) {
  warm_.reset();                       // its server ends with the connection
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
       ProgressUpdate{stage, stage, std::nullopt, std::nullopt, std::nullopt, std::nullopt, message,
                      std::nullopt, std::move(summary)});
}

JobRunner::Prepared JobRunner::prepare(std::size_t i,
                                       const std::shared_ptr<state::JobControl>& control,
                                       const std::shared_ptr<WarmPython>& warm) {
  const JobItem& item = j_.items[i];
  ProgressEmitter emitter = emitter_for(i);
  Prepared p;
  p.ext = lowercase_extension(item.input);
  p.started = Clock::now();
  if (files::is_cloud_placeholder_path(item.input) || !metadata_readable(item.input)) {
    emitter(worded("starting", "cloud_hydrating", LogLine::kCloudFetching,
                   {{"name", item.display_name}}));
    HydrateOutcome h = hydrate_cloud_file_with_timeout(item.input, *control, kCloudHydrateLimit);
    if (h == HydrateOutcome::Cancelled) {
      emitter(worded("cancelled", "item_cancelled", LogLine::kCloudCancelled,
                     {{"name", item.display_name}}));
      p.state = "cancelled";
      p.cancelled = true;
      return p;
    }
    if (h == HydrateOutcome::TimedOut) {
      common::Error e = import_failure(ImportFailure::kCloudTimeout, {{"name", item.display_name}});
      emitter(ProgressUpdate{"failed", "cloud_hydrate_timeout", std::nullopt, std::nullopt,
                             ms_since(p.started), std::nullopt, std::move(e.text), std::nullopt,
                             std::nullopt, std::nullopt, std::move(e.kind)});
      return p;
    }
  }
  if (p.ext != "zip" && !is_importable_extension(p.ext)) {
    common::Error e = import_failure(ImportFailure::kUnsupportedType,
                                     {{"name", item.display_name}, {"ext", p.ext}});
    emitter(ProgressUpdate{"failed", std::string(kUnsupportedFileType), std::nullopt, std::nullopt,
                           ms_since(p.started), std::nullopt, std::move(e.text), std::nullopt,
                           std::nullopt, std::nullopt, std::move(e.kind)});
    return p;
  }
  if (p.ext == "zip") {
    // An archive's entries are imported one after another at its turn.
    p.kind = Prepared::Kind::kArchive;
    return p;
  }
  p.kind = Prepared::Kind::kPlain;
  p.engine = run_item_engine(
      control, file_request(item.input, item.display_name, item.stem, item, warm), emitter);
  return p;
}

const char* JobRunner::settle(std::size_t i, std::optional<Prepared> prepared) {
  const JobItem& item = j_.items[i];
  ProgressEmitter emitter = emitter_for(i);
  // An item whose engine has not finished or whose output is not stored yet is stopped by a
  // cancel or a halt as it would have been had it not started.
  const bool waiting = !prepared || prepared->kind == Prepared::Kind::kArchive ||
                       (prepared->kind == Prepared::Kind::kPlain &&
                        std::holds_alternative<std::unique_ptr<StagedItem>>(*prepared->engine));
  if (j_.control->cancelled() || project_deleted()) {
    if (!prepared || prepared->kind == Prepared::Kind::kArchive) {
      ++c_.counts.cancelled;
      emitter(worded("cancelled", "item_cancelled", LogLine::kSkippedCancelled,
                     {{"name", item.display_name}}));
      return "cancelled";
    }
    if (waiting) {
      (void)std::get<std::unique_ptr<StagedItem>>(*prepared->engine)->cancel();
      ++c_.counts.cancelled;
      return "cancelled";
    }
  } else if (c_.counts.halt_reason && waiting) {
    ++c_.counts.failed;
    emitter(
        worded("failed", "batch_halted_quota_or_auth", LogLine::kWaitingForHalt,
               {{"code", c_.counts.halt_code.value_or("")}, {"reason", *c_.counts.halt_reason}}));
    return "failed";
  }
  if (!prepared) {  // not taken up, though nothing stopped the batch: counted as failed
    ++c_.counts.failed;
    return "failed";
  }
  switch (prepared->kind) {
    case Prepared::Kind::kEnded:
      if (prepared->cancelled)
        ++c_.counts.cancelled;
      else
        ++c_.counts.failed;
      return prepared->state;
    case Prepared::Kind::kArchive:
      return archive(i, prepared->started);
    case Prepared::Kind::kPlain:
      break;
  }
  EngineResult& engine = *prepared->engine;
  ItemOutcome outcome = std::holds_alternative<ItemOutcome>(engine)
                            ? std::move(std::get<ItemOutcome>(engine))
                            : std::get<std::unique_ptr<StagedItem>>(engine)->store(
                                  lanes_.empty() ? warm_python() : warm_);
  engine = ItemOutcome(ItemCancelled{});  // the staged item (and its run folder) is let go
  return plain_file(i, prepared->ext, prepared->started, std::move(outcome));
}

std::string JobRunner::stem_key(const std::string& stem) {
  std::string k = stem;
  for (char& ch : k)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return k;
}

std::optional<std::size_t> JobRunner::take_next() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (j_.control->cancelled() || halted_ || deleted_.load()) return std::nullopt;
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
      by_lane_[i] = true;
      ++busy_stems_[key];
      ticket_[i] = next_ticket_++;
      return i;
    }
    cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

void JobRunner::lane_loop(Lane& lane) {
  while (auto i = take_next()) {
    std::optional<Prepared> p;
    try {
      p = prepare(*i, lane.control, lane.warm);
    } catch (...) {
      p = Prepared{};  // counted failed at its turn
    }
    first_sent(*i);  // an item that said nothing holds up no other
    std::lock_guard<std::mutex> lock(mu_);
    prepared_[*i] = std::move(p);
    cv_.notify_all();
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
  for (std::size_t i = 0; i < j_.workers; ++i) {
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
  tool_slots_ = dir;
}

void JobRunner::run_sequential() {
  for (std::size_t i = 0; i < j_.items.size(); ++i) {
    std::optional<Prepared> p;
    if (!j_.control->cancelled() && !project_deleted() && !c_.counts.halt_reason)
      p = prepare(i, j_.control, warm_python());
    const char* state = settle(i, std::move(p));
    if (j_.record) j_.record->item_ended(i, state);
  }
}

void JobRunner::run_side_by_side(std::size_t lanes) {
  const std::size_t n = j_.items.size();
  taken_.assign(n, false);
  prepared_.resize(n);
  by_lane_.assign(n, false);
  for (const auto& item : j_.items) stem_keys_.push_back(stem_key(item.stem));
  ticket_.assign(n, 0);
  first_sent_.assign(n, false);
  gated_ = true;
  make_tool_slots(lanes);
  // One interpreter for the whole batch: a connection per lane, and one for the stores.
  auto warm = WarmPython::start_lanes(j_.python, j_.vault_root, lanes + 1);
  if (!warm.empty()) {
    warm_ = warm.back();
    warm.pop_back();
  }
  warm_tried_ = true;
  for (std::size_t l = 0; l < lanes; ++l) {
    auto lane = std::make_unique<Lane>();
    lane->control = std::make_shared<state::JobControl>(j_.case_id);
    if (l < warm.size()) lane->warm = warm[l];
    std::lock_guard<std::mutex> lock(mu_);
    lanes_.push_back(std::move(lane));
  }
  for (auto& lane : lanes_) {
    Lane* raw = lane.get();
    try {
      raw->thread = std::thread([this, raw] {
        try {
          lane_loop(*raw);
        } catch (...) {
          // A lane that fails leaves its items to the others.
        }
      });
    } catch (const std::exception&) {
      // Fewer lanes; the job thread takes what is left at its turn.
    }
  }
  try {
    for (std::size_t i = 0; i < n; ++i) {
      std::optional<Prepared> p;
      {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
          if (prepared_[i]) break;
          const bool stopping = j_.control->cancelled() || halted_ || deleted_.load();
          const bool no_lane = std::none_of(lanes_.begin(), lanes_.end(),
                                            [](const auto& l) { return l->thread.joinable(); });
          if (!taken_[i] && (stopping || no_lane)) {
            taken_[i] = true;  // no lane takes it now
            first_sent_[i] = true;
            break;
          }
          cv_.wait_for(lock, std::chrono::milliseconds(20));
        }
        p = std::move(prepared_[i]);
        prepared_[i].reset();
      }
      if (!p && !j_.control->cancelled() && !halted_ && !deleted_.load())
        p = prepare(i, j_.control, warm_);  // no lane could take it
      const char* state = settle(i, std::move(p));
      if (j_.record) j_.record->item_ended(i, state);
      std::lock_guard<std::mutex> lock(mu_);
      if (by_lane_[i]) {
        auto it = busy_stems_.find(stem_keys_[i]);
        if (it != busy_stems_.end() && --it->second == 0) busy_stems_.erase(it);
      }
      cv_.notify_all();
    }
  } catch (...) {
    // An unexpected failure ends the loop; the lanes are stopped below.
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& lane : lanes_) lane->control->cancel();
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    halted_ = true;
    cv_.notify_all();
  }
  for (auto& lane : lanes_) {
    if (j_.control->cancelled()) lane->control->cancel();
    if (lane->thread.joinable()) lane->thread.join();
  }
  // Whatever a lane prepared after the loop ended (an unexpected failure) is let go here.
  std::vector<std::unique_ptr<Lane>> ended;
  {
    std::lock_guard<std::mutex> lock(mu_);
    prepared_.clear();
    ended.swap(lanes_);
  }
  ended.clear();
  if (!tool_slots_.empty()) {
    std::error_code ec;
    fs::remove_all(tool_slots_, ec);
  }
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
    // The job's cancel reaches the engines of the items running side by side.
    if (j_.control->cancelled()) {
      std::lock_guard<std::mutex> lanes_lock(mu_);
      for (auto& lane : lanes_) lane->control->cancel();
    }
    lock.lock();
  }
}

void JobRunner::run() {
  const auto job_started = Clock::now();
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
    // Without the watch a deletion is still seen before each item.
  }
  try {
    // A connection to the database held (idle) while the items run: the sidecar's commands then
    // never close its last connection, which copies the write-ahead log into the file and waits
    // for the disk after every one of them; the log is copied as it fills instead. Without it
    // (the file cannot be opened) the job runs as well.
    auto held = db::open_conn(j_.db_path);
    const std::size_t lanes = std::min(j_.workers, j_.items.size());
    if (lanes > 1)
      run_side_by_side(lanes);
    else
      run_sequential();
  } catch (...) {
    // An unexpected failure ends the loop; the job still unregisters and reports its end.
  }
  {
    std::lock_guard<std::mutex> lock(watch_mu_);
    watch_stop_ = true;
  }
  watch_cv_.notify_all();
  if (watcher.joinable()) watcher.join();
  finish(job_started);
}

}  // namespace

std::string_view error_kind_name(ImportErrorKind kind) {
  switch (kind) {
    case ImportErrorKind::kContinuedElsewhere:
      return "import.continued_elsewhere";
    case ImportErrorKind::kQueueEmpty:
      return "batch.queue_empty";
    case ImportErrorKind::kRunnerMissing:
      return "batch.runner_missing";
    case ImportErrorKind::kFileMissing:
      return "batch.file_missing";
    case ImportErrorKind::kUnsafeCaseId:
      return "batch.unsafe_case_id";
  }
  return "";
}

common::Error import_error(ImportErrorKind kind, common::ErrorFields fields) {
  std::string text;
  switch (kind) {
    case ImportErrorKind::kContinuedElsewhere:
      text = "这批中断的导入已在别处继续或已不存在，请刷新后再试";
      break;
    case ImportErrorKind::kQueueEmpty:
      text = "导入队列为空，请先选择 PDF 或扫描图像";
      break;
    case ImportErrorKind::kRunnerMissing:
      text = "未找到解析引擎脚本: " + common::error_field(fields, "path");
      break;
    case ImportErrorKind::kFileMissing:
      text = "所选文件不存在: " + common::error_field(fields, "path");
      break;
    case ImportErrorKind::kUnsafeCaseId:
      text = "研究课题编号无效，无法导入: " + common::error_field(fields, "case_id");
      break;
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

common::OJson to_json(const BatchItemDescriptor& d) {
  common::OJson j = common::OJson::object();
  j["item_id"] = d.item_id;
  j["pdf_path"] = d.pdf_path;
  j["file_name"] = d.file_name;
  return j;
}

common::OJson to_json(const BatchJobStarted& s) {
  common::OJson j = common::OJson::object();
  j["job_id"] = s.job_id;
  j["case_id"] = s.case_id;
  j["items"] = common::OJson::array();
  for (const auto& d : s.items) j["items"].push_back(to_json(d));
  return j;
}

common::Result<BatchImportRequest> read_batch_import_request(const common::Json& v) {
  if (!v.is_object()) return state::type_error(v, "struct BatchImportRequest", "");
  BatchImportRequest r;
  VT_TRY(read_text(v, "case_id", r.case_id));
  const common::Json* items = field(v, "items");
  if (!items) return missing("items");
  if (!items->is_array()) return state::type_error(*items, "a sequence", "items");
  for (const auto& e : *items) {
    auto item = read_item(e);
    if (!item) return item.failure();
    r.items.push_back(std::move(item.value()));
  }
  VT_TRY(read_opt_bool(v, "resume", r.resume));
  VT_TRY(read_opt_text(v, "continues", r.continues));
  return r;
}

common::Result<ImportPdfRequest> read_import_pdf_request(const common::Json& v) {
  if (!v.is_object()) return state::type_error(v, "struct ImportPdfRequest", "");
  ImportPdfRequest r;
  VT_TRY(read_text(v, "case_id", r.case_id));
  VT_TRY(read_text(v, "pdf_path", r.pdf_path));
  VT_TRY(read_opt_text(v, "pages", r.pages));
  VT_TRY(read_opt_bool(v, "replace", r.replace));
  return r;
}

common::Result<BatchJobStarted> spawn_batch_import(common::EventSink& app, state::AppState& state,
                                                   const BatchImportRequest& request) {
  if (request.items.empty()) return import_error(ImportErrorKind::kQueueEmpty);

  const fs::path db_path = state.get_db_path();
  const fs::path vault_root = state.vault_root();
  const fs::path python = state.python_path();
  const state::VlmSettings settings = state.get_settings();

  auto project = db::get_case(db_path, request.case_id);
  if (!project) return project.failure();
  // The id becomes a folder name under the runs and staging folders.
  if (!files::is_safe_case_id(project->id))
    return import_error(ImportErrorKind::kUnsafeCaseId, {{"case_id", request.case_id}});

  bool needs_vision = false;
  for (const auto& item : request.items) {
    fs::path p(item.pdf_path);
    std::string ext = lowercase_extension(p);
    if (!is_office_file(p) && !is_audio_ext(ext)) {
      needs_vision = true;
      break;
    }
  }
  std::optional<state::ResolvedEndpoint> endpoint;
  {
    auto resolved = state.resolve_endpoint(project->security_level, "vlm");
    if (resolved)
      endpoint = std::move(resolved.value());
    else if (needs_vision)
      return resolved.failure();
  }

  const fs::path runner = vlm_runner_script(vault_root);
  {
    if (!metadata_readable(runner))
      return import_error(ImportErrorKind::kRunnerMissing, {{"path", runner.string()}});
  }

  BatchJobStarted started;
  started.case_id = request.case_id;
  Job job;
  for (std::size_t i = 0; i < request.items.size(); ++i) {
    const auto& in = request.items[i];
    fs::path p(in.pdf_path);
    if (!metadata_readable(p) && !files::is_cloud_placeholder_path(p))
      return import_error(ImportErrorKind::kFileMissing, {{"path", in.pdf_path}});
    JobItem item;
    item.input = p;
    std::string name = p.filename().string();
    item.display_name = !name.empty() && state::is_valid_utf8(name) ? name : "evidence.pdf";
    std::string stem = p.stem().string();
    item.stem = !stem.empty() && state::is_valid_utf8(stem) ? stem : "evidence";
    if (in.item_id && !state::trim_ws(*in.item_id).empty()) {
      item.item_id = *in.item_id;
    } else {
      item.item_id = "item_" + std::to_string(i) + "_" + uuid_hex().substr(0, 6);
    }
    item.pages = in.pages;
    item.replace = in.replace.value_or(true);
    item.provenance = in.provenance;
    started.items.push_back(BatchItemDescriptor{item.item_id, in.pdf_path, item.display_name});
    job.items.push_back(std::move(item));
  }

  // Going on with an interrupted batch: it is taken up here, so that two windows cannot both
  // go on with it, and forgotten once this batch is recorded.
  std::optional<ClaimedBatch> continued;
  if (request.continues && !state::trim_ws(*request.continues).empty()) {
    continued = claim_interrupted_batch(db_path, state::trim_ws(*request.continues));
    if (!continued || continued->batch.case_id != project->id) {
      return import_error(ImportErrorKind::kContinuedElsewhere);
    }
  }

  started.job_id = "job_" + uuid_hex().substr(0, 10);
  RecordedBatch recorded;
  recorded.job_id = started.job_id;
  recorded.case_id = project->id;
  recorded.started_at = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  recorded.resume = request.resume.value_or(true);
  for (std::size_t i = 0; i < job.items.size(); ++i) {
    const auto& in = request.items[i];
    RecordedItem r;
    r.item_id = job.items[i].item_id;
    r.pdf_path = in.pdf_path;
    r.file_name = job.items[i].display_name;
    r.pages = in.pages;
    r.replace = job.items[i].replace;
    r.provenance = in.provenance;
    recorded.items.push_back(std::move(r));
  }
  if (auto record = BatchRecord::start(db_path, recorded)) job.record.emplace(std::move(*record));
  if (continued) continued->remove();
  continued.reset();
  job.control = state.register_job(started.job_id, project->id);

  // Without a resolved endpoint the settings' fields name the model for the job's labels only:
  // the block carries no scope, so nothing is sent to it. The speech endpoint is admitted for
  // the project's level as any other; one the level refuses also goes without a scope.
  common::Json vlm = endpoint
                         ? state::endpoint_block(*endpoint)
                         : state::endpoint_block(settings.provider, settings.model,
                                                 settings.base_url, settings.api_key, std::nullopt);
  auto asr_scope = state::admit_endpoint_for_level(project->security_level, "语音转写服务",
                                                   settings.asr_base_url);
  common::Json asr = state::endpoint_block(
      settings.asr_provider, settings.asr_model, settings.asr_base_url, settings.asr_api_key,
      asr_scope ? std::optional<std::string>(*asr_scope) : std::nullopt);
  common::Json config = {{"case_id", project->id},
                         {"security_level", project->security_level},
                         {"vlm", vlm},
                         {"asr", asr},
                         {"options",
                          {{"dpi", settings.dpi},
                           {"local_ocr", settings.local_ocr},
                           {"tile_grid", settings.tile_grid},
                           {"tile_overlap", settings.tile_overlap},
                           {"thinking", settings.thinking},
                           {"workers", settings.workers},
                           {"max_tokens", settings.max_tokens}}}};

  job.app = &app;
  job.state = &state;
  job.job_id = started.job_id;
  job.case_id = project->id;
  job.vault_root = vault_root;
  job.python = python;
  job.db_path = db_path;
  job.config = sidecar::config_text(config);
  job.provider = vlm.value("provider", "");
  job.model = vlm.value("model", "");
  job.compute_mode = compute_mode_label(job.provider);
  job.security_level = project->security_level;
  job.resume = request.resume.value_or(true);
  job.workers = std::clamp<std::size_t>(settings.workers, 1, kMaxWorkers);
  job.telemetry_enabled = settings.telemetry_enabled;
  job.cn_compliance_lock = settings.cn_compliance_lock;

  try {
    auto runner_ptr = std::make_shared<JobRunner>(std::move(job));
    std::thread([runner_ptr] {
      try {
        runner_ptr->run();
      } catch (...) {
        // Nothing escapes a job thread.
      }
    }).detach();
  } catch (const std::exception& e) {
    state.remove_job(started.job_id);
    return common::Error{std::string("无法启动导入任务线程: ") + e.what()};
  }
  return started;
}

common::Result<std::string> spawn_import_pdf(common::EventSink& app, state::AppState& state,
                                             const ImportPdfRequest& request) {
  BatchImportRequest batch;
  batch.case_id = request.case_id;
  BatchImportItemInput item;
  item.pdf_path = request.pdf_path;
  item.pages = request.pages;
  item.replace = request.replace;
  batch.items.push_back(std::move(item));
  batch.resume = true;
  auto started = spawn_batch_import(app, state, batch);
  if (!started) return started.failure();
  return started->job_id;
}

}  // namespace importing

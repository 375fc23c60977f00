// Importing one file of a batch: the engine script that suits it runs into a run folder beside
// the database, its JSON-line events become "import-progress" events, then the sidecar ingests
// the run folder into the project and extracts with rules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "importing/warm_python.h"
#include "state/app_state.h"

namespace importing {

inline constexpr std::string_view kImportProgressEvent = "import-progress";

// Provenance texts handed unchanged to the ingest step.
struct ItemProvenanceMeta {
  std::optional<std::string> submitting_party;
  std::optional<std::string> party_reason;
  std::optional<std::string> material_role;
  std::optional<std::string> pinned_folder_key;
};

// Why pages of a file could not be read: the page check's cause (the sidecar's page gate:
// "text_unmapped_letters", "text_unmapped_glyphs", "text_nul_characters",
// "text_misdecoded_utf8", "text_wrong_script") or "script_without_model", how many pages, whether
// the text is a PDF's text layer, and the OCR model that would read the page's script when it is
// not installed ("rus").
struct UnreadCause {
  std::string cause;
  std::uint32_t pages = 0;
  bool layer = false;
  std::string model;
};

// A part of the source that was not stored: what ("annotations", "form_values", "pages") and
// how many of it.
struct LeftOut {
  std::string part;
  std::uint32_t count = 0;
};

// The engine's quality check of one file (its "qa_completed" event), with what the store found
// of the stored text: its verdict ("done", "partial" or the engine's own word) and the pages a
// reader should check: those whose content could not be extracted, those that kept their text
// without their page image, those whose text layer had to be repaired or replaced, those read by
// OCR, those decoded by a doubtful choice of text encoding, those whose stored text does not read
// as text (the page check) and those a speech service transcribed; and the parts of the source
// that were not stored.
struct QualityCheck {
  std::string status = "done";
  std::uint32_t repaired_pages = 0;
  std::uint32_t ocr_pages = 0;
  std::uint32_t unextracted_pages = 0;
  std::uint32_t imageless_pages = 0;
  std::uint32_t doubtful_pages = 0;
  std::uint32_t unreadable_pages = 0;
  std::uint32_t transcript_pages = 0;
  // Of the OCR pages, those whose text another tool's OCR drew invisibly over a scan.
  std::uint32_t ocr_layer_pages = 0;
  std::vector<UnreadCause> unread;
  std::vector<LeftOut> left_out;
  // Whether every page passed as it is: nothing failed, lost, repaired, read by OCR, left
  // without its image, decoded by a guess, unreadable as stored or transcribed by a machine, and
  // every part of the source stored.
  bool all_passed() const {
    return status == "done" && repaired_pages == 0 && ocr_pages == 0 && unextracted_pages == 0 &&
           imageless_pages == 0 && doubtful_pages == 0 && unreadable_pages == 0 &&
           transcript_pages == 0 && left_out.empty();
  }
};
// The quality line of the import log: "质检完成：全部页面已通过" only when that is true.
std::string quality_words(const QualityCheck& q);

// The counts of a finished or stopped batch, on its last event: the interface words the summary
// from them ("halt_code" and "halt_reason" when the run was paused for the quota or the key).
struct BatchSummary {
  std::uint64_t succeeded = 0;
  std::uint64_t total = 0;
  std::uint64_t needs_attention = 0;
  std::uint64_t failed = 0;
  std::uint64_t cancelled = 0;
  std::uint32_t moderation_pages = 0;
  std::optional<std::string> halt_code;
  std::optional<std::string> halt_reason;
};

// What the item's last message says, as fields, so that the interface can word it in its own
// language: "completed" (read, stored, timeline extracted), "moderated" (stored, `pages` of it
// read by local OCR after the cloud refused them), "unread" (stored, `pages` of it not read:
// `reason` and `setup` are the core's words, shown as they are), "archive" (a zip unpacked and
// stored, `pages` in all) or "archive_unread" (the same, `files` of its files not read).
// `earlier` says what became of an earlier import of the same file: "kept", "replaced",
// "pages" (only the pages `earlier_pages` of the stored document were read again) or empty.
struct FinalNote {
  std::string kind;
  std::string earlier = {};
  std::uint32_t pages = 0;
  std::uint32_t files = 0;
  std::string reason = {};
  std::string setup = {};
  std::string earlier_pages = {};
  std::string cause = {};  // of a "unread" note: the engine's name of the reason; empty otherwise
};

// The payload of every "import-progress" event.
struct ImportProgressEvent {
  std::string job_id;
  std::string item_id;
  std::uint64_t item_index = 0;
  std::uint64_t item_total = 0;
  std::string case_id;
  std::string file_name;
  std::string stage;
  std::string event;
  std::optional<std::uint64_t> page;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> elapsed_ms;
  std::optional<std::uint64_t> total_tokens;
  std::string message;
  // On a "page_done" event: the pages of the reading done so far (an item's page events are
  // thinned out for a long document, page_events.h).
  std::optional<std::uint64_t> pages_done;
  // On the quality check's event and the item's last one, once the check is known.
  std::optional<QualityCheck> quality;
  // On the batch's last event ("batch_completed" or "batch_cancelled").
  std::optional<BatchSummary> summary;
  // On the item's last event when it was stored.
  std::optional<FinalNote> final_note;
  // On a failed item's event.
  std::optional<common::ErrorKind> failure;
  // On a line the core words from facts (log_lines.h): its kind and fields.
  std::optional<common::ErrorKind> words;
};
// Keys in field order; absent numbers travel as null; "pages_done" follows "message" only on a
// page_done event. `quality` is a last key, "quality":
// {"status", "repaired_pages", "ocr_pages", "unextracted_pages", "imageless_pages",
// "doubtful_pages", "unreadable_pages", "transcript_pages", "ocr_layer_pages", "unread": [{"cause",
// "pages", "layer", "model"}], "left_out": [{"part", "count"}]}, present only when known; then
// "summary" with the batch's counts, on its last event only; "final_note" {"kind", "earlier",
// "pages", "files", "reason", "setup", and "earlier_pages" when only those pages were read again}
// on a stored item's last event; "error_kind" and "error_fields" (an object of texts) on a failed
// item's event; "line_kind" and "line_fields" (an object of texts) on a line worded from its facts.
common::OJson to_json(const ImportProgressEvent& e);

// What one emission supplies; the emitter adds the job, item and project fields it is bound to.
struct ProgressUpdate {
  std::string stage;
  std::string event;
  std::optional<std::uint64_t> page = std::nullopt;
  std::optional<std::uint64_t> total = std::nullopt;
  std::optional<std::uint64_t> elapsed_ms = std::nullopt;
  std::optional<std::uint64_t> total_tokens = std::nullopt;
  std::string message;
  std::optional<QualityCheck> quality = std::nullopt;
  std::optional<BatchSummary> summary = std::nullopt;
  std::optional<FinalNote> final_note = std::nullopt;
  // On a failed item's event: the kind of its failure, which the interface words.
  std::optional<common::ErrorKind> failure = std::nullopt;
  // On a line worded from facts: the kind and fields the interface words it from.
  std::optional<common::ErrorKind> words = std::nullopt;
  std::optional<std::uint64_t> pages_done = std::nullopt;
};
// Must not throw; a failed emission is lost.
using ProgressEmitter = std::function<void(const ProgressUpdate&)>;

// Pages whose content the engine could not extract for want of a service or tool (a recording
// without a speech service, an image without OCR): the document is stored with a note, and the
// item needs the user's attention rather than counting as a success.
struct ContentMissing {
  std::uint32_t pages = 0;
  std::string reason;  // the engine's reason for the first such page
  std::string setup;   // what to set up before importing the file again
  std::string cause;   // the engine's stable name of the reason, worded by the interface
};

struct ItemCompleted {
  std::uint32_t pages = 1;
  std::uint64_t total_tokens = 0;
  std::uint32_t moderation_ocr_pages = 0;
  std::optional<ContentMissing> missing;
  // The engine's quality check; none when it sent none.
  std::optional<QualityCheck> quality;
};
struct ItemCancelled {};
struct ItemFailed {
  std::string code;
  std::string detail;
  std::optional<std::string> hint = std::nullopt;
};
using ItemOutcome = std::variant<ItemCompleted, ItemCancelled, ItemFailed>;

// Extension tests (ASCII lower-cased; false without a UTF-8 extension).
bool is_media_file(const std::filesystem::path& path);
bool is_office_file(const std::filesystem::path& path);

// The three engine scripts under the vault root.
// A file's extension without the dot, lower-cased; empty when it has none or it is not UTF-8.
std::string lowercase_extension(const std::filesystem::path& path);

std::filesystem::path vlm_runner_script(const std::filesystem::path& vault_root);
std::filesystem::path media_runner_script(const std::filesystem::path& vault_root);
std::filesystem::path office_runner_script(const std::filesystem::path& vault_root);
// Office files go to the office runner, media files to the media runner, each only when that
// script exists now; everything else to the page-transcription runner.
std::filesystem::path choose_engine_script(const std::filesystem::path& vault_root,
                                           const std::filesystem::path& input);

// <db folder>/runs/<case>/<stem>, reused when it holds no blocks.jsonl or when its
// qa_report.json names the same input; else <stem>_<first 8 hex digits of the content digest>.
// None when the case id or the stem cannot be a path component.
std::optional<std::filesystem::path> choose_run_folder(const std::filesystem::path& db_path,
                                                       const std::filesystem::path& vault_root,
                                                       const std::string& case_id,
                                                       const std::string& stem,
                                                       const std::filesystem::path& input);

// The lock file of a run folder: <db folder>/run_locks/<case>/<run name>.lock, outside the runs
// tree, so that no run folder's name can be a lock's. An item holds it while it reads a file
// into the folder and stores it, so that two imports (two windows, two cores) never share one.
std::filesystem::path run_folder_lock_path(const std::filesystem::path& db_path,
                                           const std::filesystem::path& run_dir);

// The messages of the failure codes that halt or alert a batch.
inline constexpr std::string_view kQuotaExhausted = "QUOTA_EXHAUSTED";
// The category of a source that is damaged or cannot be read (the engines' as well).
inline constexpr std::string_view kFileUnreadable = "FILE_UNREADABLE";
inline constexpr std::string_view kNetworkError = "NETWORK_ERROR";
inline constexpr std::string_view kAuthOrModelError = "AUTH_OR_MODEL_ERROR";
// A file whose type is not among the importable ones; no engine runs for it.
inline constexpr std::string_view kUnsupportedFileType = "UNSUPPORTED_FILE_TYPE";

struct ItemRequest {
  std::filesystem::path python;
  std::filesystem::path script;
  std::filesystem::path vault_root;
  std::filesystem::path db_path;
  std::string case_id;
  std::filesystem::path input;
  std::string display_name;
  std::string stem;
  std::optional<std::string> pages;
  bool replace = true;
  bool resume = true;
  ItemProvenanceMeta provenance;
  std::string config;  // the model configuration document, written whole to the engine
  // The job's warm interpreter, which forks the three commands; none (or a broken one): each
  // command starts an interpreter of its own.
  std::shared_ptr<WarmPython> warm;
  // The folder of the batch's tool budget, handed to the engine (empty: none).
  std::filesystem::path tool_slots;
};

// The environment variable that names the folder of a batch's tool budget to its engines: the
// files "slot-0" … "slot-{workers-1}", one of which an engine holds locked while it runs a tool.
inline constexpr std::string_view kToolSlotsEnv = "VANTREL_TOOL_SLOTS";

class ItemRun;
// An item whose engine has finished and whose output waits to be stored: it holds the item's
// run folder until it is stored or dropped. Events it emits go through the item's emitter.
class StagedItem {
 public:
  explicit StagedItem(std::unique_ptr<ItemRun> run);
  ~StagedItem();
  StagedItem(const StagedItem&) = delete;
  StagedItem& operator=(const StagedItem&) = delete;
  // Ingests and extracts (through `warm` when it serves), and answers how the item ended.
  ItemOutcome store(std::shared_ptr<WarmPython> warm);
  // Ends the item cancelled without storing it; the run folder keeps what the engine made, for
  // a resumed import.
  ItemOutcome cancel();

 private:
  std::unique_ptr<ItemRun> run_;
};
using EngineResult = std::variant<ItemOutcome, std::unique_ptr<StagedItem>>;

// The first part of run_single_item: the engine and its events, up to the store. Never throws.
EngineResult run_item_engine(const std::shared_ptr<state::JobControl>& job,
                             const ItemRequest& request, const ProgressEmitter& emit);

// Runs one file to its end: engine, ingest, extract. Blocking; the engine child belongs to
// `job` while it runs, so a cancel kills it (and its process group). Never throws.
ItemOutcome run_single_item(const std::shared_ptr<state::JobControl>& job,
                            const ItemRequest& request, const ProgressEmitter& emit);

}  // namespace importing

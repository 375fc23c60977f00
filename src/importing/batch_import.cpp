// Starting a batch import: reading the request, checking it whole (project, model endpoint,
// engine script, every file), giving every item its id, recording the batch and starting its
// job (importing/batch_job.h) on a thread of its own.
#include "importing/batch_import.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "common/uuid.h"
#include "db/cases.h"
#include "files/file_ops.h"
#include "importing/batch_job.h"
#include "importing/batch_record.h"
#include "importing/moved_files.h"
#include "importing/warm_python.h"
#include "sidecar/cli_call.h"
#include "state/endpoint.h"
#include "state/json_read.h"
#include "state/text_util.h"

namespace importing {
namespace {

namespace fs = std::filesystem;

// Documents imported side by side at most (the engines' own bound on `workers`).
constexpr std::size_t kMaxWorkers = 12;

// --- request readers ---------------------------------------------------------------------

using namespace state::fields;

// Returns the failure of `expr` from the enclosing function, so it fits only functions whose
// result can be made from a failure. The do/while makes it one statement, usable under an `if`
// without braces, and keeps `st_` local to each use.
#define VT_TRY(expr)                                   \
  do {                                                 \
    if (auto st_ = (expr); !st_) return st_.failure(); \
  } while (0)

// The first field that is refused ends the reading. The provenance fields lie flat beside the
// others in the JSON ("submitting_party" next to "pdf_path") and are gathered into
// `item.provenance` here.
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

// Compares exactly, so `ext` has to be in lower case and without its dot: "mp3" matches, ".mp3"
// and "MP3" do not.
bool is_audio_ext(const std::string& ext) {
  for (const char* a : {"mp3", "wav", "m4a", "aac", "ogg", "amr", "wma", "flac", "opus"})
    if (ext == a) return true;
  return false;
}

// Whatever is not listed falls to "byok", an empty or unknown provider too.
std::string compute_mode_label(const std::string& provider) {
  if (provider == "saas") return "saas";
  if (provider == "vllm" || provider == "ollama" || provider == "lm_studio") return "local";
  return "byok";
}

// Follows links, so a link whose target is gone counts as missing, and so does a path whose status
// cannot be read. It does not tell whether the file may be opened.
bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

}  // namespace

// The switch has no default, so that a compiler can warn when a new kind gets no name; the empty
// text after it answers only a value outside the enumeration.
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

// The text takes its path or id out of `fields` before `fields` is moved into the error; a message
// worded after that move would find them gone.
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

// One bad item refuses the whole request. An empty "items" array passes here and is refused by
// spawn_batch_import as an empty queue.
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

namespace {

// The documents a batch reads side by side for the settings' `workers`.
std::size_t batch_workers(std::uint32_t workers) {
  // A setting of 0 gives 1, 5 stays 5 and 20 gives 12. The template argument is written out
  // because the setting and the bound are of different integer types.
  return std::clamp<std::size_t>(workers, 1, kMaxWorkers);
}

}  // namespace

void prepare_batch_interpreter(state::AppState& state) {
  prepare_batch_interpreter(state, state.get_settings().workers);
}

void prepare_batch_interpreter(state::AppState& state, std::uint32_t workers) {
  // The size of the next batch is not known yet, so the largest count stands in for it and only
  // workers and processors bound the lanes. With 4 workers and 8 usable processors that is 5 lanes
  // and 2 store threads, 7 connections; with 4 processors it is 4 and 2, so 6.
  WarmPython::prepare(state.python_path(), state.vault_root(),
                      warm_connections(batch_workers(workers), std::numeric_limits<std::size_t>::max()));
}

// The checks that can refuse the request all come before the new batch is recorded and its job
// registered, so a refused start leaves neither behind. After that only the start of the thread
// can still fail.
common::Result<BatchJobStarted> spawn_batch_import(common::EventSink& app, state::AppState& state,
                                                   const BatchImportRequest& request) {
  if (request.items.empty()) return import_error(ImportErrorKind::kQueueEmpty);

  // Paths and settings are read once here, and the job carries these copies: a change of the
  // settings while it runs does not reach it.
  const fs::path db_path = state.get_db_path();
  const fs::path vault_root = state.vault_root();
  const fs::path python = state.python_path();
  const state::VlmSettings settings = state.get_settings();

  auto project = db::get_case(db_path, request.case_id);
  if (!project) return project.failure();
  // The id becomes a folder name under the runs and staging folders.
  if (!files::is_safe_case_id(project->id))
    return import_error(ImportErrorKind::kUnsafeCaseId, {{"case_id", request.case_id}});

  // One file that is neither an office document nor a recording is enough, a file of unknown type
  // included. A batch of only a.mp3 and b.wav leaves this false.
  bool needs_vision = false;
  for (const auto& item : request.items) {
    fs::path p(item.pdf_path);
    std::string ext = lowercase_extension(p);
    if (!is_office_file(p) && !is_audio_ext(ext)) {
      needs_vision = true;
      break;
    }
  }
  // The endpoint is resolved for every batch, but its failure refuses only one that needs vision.
  // Otherwise `endpoint` stays empty and the batch goes on without it.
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
  // A file queued before its project's folder was moved is read from its new place.
  const FolderMoves moves = FolderMoves::of(db_path, project->id);
  // Each request item gives exactly one job item at the same index, or the start is refused; the
  // recording loop below pairs the two lists by that index.
  for (std::size_t i = 0; i < request.items.size(); ++i) {
    const auto& in = request.items[i];
    fs::path p(in.pdf_path);
    if (auto moved = moves.moved(p)) p = *moved;
    // A cloud placeholder passes although its content is not here yet: the lane that takes the
    // item fetches it. The refusal names the path as it was asked for, not the moved one.
    if (!metadata_readable(p) && !files::is_cloud_placeholder_path(p))
      return import_error(ImportErrorKind::kFileMissing, {{"path", in.pdf_path}});
    JobItem item;
    item.input = p;
    std::string name = p.filename().string();
    // The name goes into JSON answers and events, which hold UTF-8 text, so a name that is empty
    // or not valid UTF-8 gets a fixed one.
    item.display_name = !name.empty() && state::is_valid_utf8(name) ? name : "evidence.pdf";
    std::string stem = p.stem().string();
    // Items with the same stem would share a run folder, so the job never reads two of them at
    // once; several items that fall back to "evidence" therefore go one after another.
    item.stem = !stem.empty() && state::is_valid_utf8(stem) ? stem : "evidence";
    // An id of only white space counts as absent; any other is kept exactly as sent.
    if (in.item_id && !state::trim_ws(*in.item_id).empty()) {
      item.item_id = *in.item_id;
    } else {
      // The index keeps the generated ids of one batch apart, and the random part sets them apart
      // from those of other batches, as in "item_0_3fa9c1".
      item.item_id = "item_" + std::to_string(i) + "_" + uuid_hex().substr(0, 6);
    }
    item.pages = in.pages;
    item.replace = in.replace.value_or(true);
    item.provenance = in.provenance;
    // The descriptor has to be made before `item` is moved into the job. It carries the path as
    // the caller sent it, while the job and the record use the moved one.
    started.items.push_back(BatchItemDescriptor{item.item_id, in.pdf_path, item.display_name});
    job.items.push_back(std::move(item));
  }

  // Going on with an interrupted batch: it is taken up here, so that two windows cannot both
  // go on with it, and forgotten once this batch is recorded.
  std::optional<ClaimedBatch> continued;
  if (request.continues && !state::trim_ws(*request.continues).empty()) {
    continued = claim_interrupted_batch(db_path, state::trim_ws(*request.continues));
    // A batch that was claimed but belongs to another project is refused in the same way as one
    // that could not be claimed.
    if (!continued || continued->batch.case_id != project->id) {
      return import_error(ImportErrorKind::kContinuedElsewhere);
    }
  }

  started.job_id = "job_" + uuid_hex().substr(0, 10);
  RecordedBatch recorded;
  recorded.job_id = started.job_id;
  recorded.case_id = project->id;
  // Whole seconds of the wall clock, since a steady clock's reading would mean nothing after a
  // restart.
  recorded.started_at = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  recorded.resume = request.resume.value_or(true);
  // Id, path, name and `replace` come from the job's items, so the record holds the values as
  // settled above (generated id, moved path, default applied) rather than the gaps of the request.
  for (std::size_t i = 0; i < job.items.size(); ++i) {
    const auto& in = request.items[i];
    RecordedItem r;
    r.item_id = job.items[i].item_id;
    r.pdf_path = job.items[i].input.string();
    r.file_name = job.items[i].display_name;
    r.pages = in.pages;
    r.replace = job.items[i].replace;
    r.provenance = in.provenance;
    recorded.items.push_back(std::move(r));
  }
  // A record that cannot be written does not stop the import: `job.record` stays empty, and the
  // job tests it before each use.
  if (auto record = BatchRecord::start(db_path, recorded)) job.record.emplace(std::move(*record));
  if (continued) continued->remove();
  continued.reset();
  // Registered before the thread starts: a very short job could otherwise end and remove its id
  // before it was entered, leaving a finished job listed.
  job.control = state.register_job(started.job_id, project->id);

  // Without a resolved endpoint the settings' fields name the model for the job's labels only:
  // the block carries no scope, so nothing is sent to it. The speech endpoint is admitted for
  // the project's level as any other; one the level refuses also goes without a scope.
  common::Json vlm =
      endpoint ? state::endpoint_block(*endpoint)
               : state::endpoint_block(state::EndpointFields{.provider = settings.provider,
                                                             .model = settings.model,
                                                             .base_url = settings.base_url,
                                                             .api_key = settings.api_key});
  auto asr_scope = state::admit_endpoint_for_level(project->security_level, "语音转写服务",
                                                   settings.asr_base_url);
  common::Json asr = state::endpoint_block(state::EndpointFields{
      .provider = settings.asr_provider,
      .model = settings.asr_model,
      .base_url = settings.asr_base_url,
      .api_key = settings.asr_api_key,
      .network_scope = asr_scope ? std::optional<std::string>(*asr_scope) : std::nullopt});
  // Every item's engine gets this same text. `workers` stands in it as the settings have it; the
  // bound of 1 to 12 is applied to `job.workers` below.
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

  // Plain pointers, not owned, used from a detached thread: the state until the job removes itself
  // from the register, the event sink until the batch's last event after that.
  job.app = &app;
  job.state = &state;
  job.job_id = started.job_id;
  job.case_id = project->id;
  job.vault_root = vault_root;
  job.python = python;
  job.db_path = db_path;
  job.config = sidecar::config_text(config);
  // Read back from the block, so the labels name the resolved endpoint's model or the settings'
  // one, whichever was put in.
  job.provider = vlm.value("provider", "");
  job.model = vlm.value("model", "");
  job.compute_mode = compute_mode_label(job.provider);
  job.security_level = project->security_level;
  job.resume = request.resume.value_or(true);
  // Bounded by the same function as in prepare_batch_interpreter, so that the connections prepared
  // ahead and those the job asks for are reckoned from the same number.
  job.workers = batch_workers(settings.workers);
  job.telemetry_enabled = settings.telemetry_enabled;
  job.cn_compliance_lock = settings.cn_compliance_lock;

  try {
    // Nobody joins the thread, and run_batch_job lets no exception out, which would end the whole
    // program. The lambda is mutable because the job is moved on out of it.
    std::thread([job = std::move(job)]() mutable { run_batch_job(std::move(job)); }).detach();
  } catch (const std::exception& e) {
    // The thread that would have removed the job from the register never ran, so it is done here.
    state.remove_job(started.job_id);
    return common::Error{std::string("无法启动导入任务线程: ") + e.what()};
  }
  return started;
}

// A batch of one file, with the same checks and refusals as any other. It sets no provenance and
// never goes on with an interrupted batch; an absent `replace` is passed on absent and so becomes
// true there.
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

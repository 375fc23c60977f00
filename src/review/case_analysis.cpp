/*
 * Runs an analysis action as a background job of one or two sidecar stages and reports its
 * progress as events. spawn_case_analysis does the checks on the caller's thread, gathers all the
 * job needs into an AnalysisJob, registers it and starts a detached thread. There AnalysisJob::run
 * walks the list from stages_of, and emit sends each step to the event sink. Refusals before the
 * start are returned to the caller; whatever happens later is told only through events. The
 * registry entry has to be made before the thread starts and is removed when the job ends.
 */
#include "review/case_analysis.h"

#include "common/error_json.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "db/cases.h"
#include "sidecar/cli_call.h"
#include "sidecar/cli_stage.h"
#include "sidecar/job_id.h"
#include "state/json_read.h"

namespace review {
namespace {

namespace fs = std::filesystem;

// A line the analysis says while it runs, in each language of the interface.
struct Said {
  const char* zh;
  const char* en;
  const char* ja;
};

// Any language other than "en" and "ja" gets the Chinese words.
const char* in_lang(const Said& said, std::string_view lang) {
  return lang == "en" ? said.en : lang == "ja" ? said.ja : said.zh;
}

// verb and mode go to the sidecar as they stand; the mode "llm" also decides whether the stage
// receives the model configuration.
struct Stage {
  const char* verb;
  const char* mode;
  Said announcement;
};

// The stages of each action, in order; none for an unknown action.
std::vector<Stage> stages_of(const std::string& action) {
  if (action == "extract_rules")
    return {{"extract",
             "rules",
             {"正在执行本地离线文献主体与题录校准…",
              "Checking the sources' people and records by local rules, offline…",
              "ローカルのオフライン規則で文献の主体と書誌を校正しています…"}}};
  if (action == "analyze_rules")
    return {{"analyze",
             "rules",
             {"正在执行本地离线规则体检…", "Running the local rule check, offline…",
              "ローカルのオフライン規則で点検しています…"}}};
  if (action == "extract_llm")
    return {{"extract",
             "llm",
             {"正在启动大模型深度学术脉络与主体抽取…",
              "Starting the language model's extraction of the scholarly lineage and its people…",
              "大規模言語モデルによる学術的系譜と主体の抽出を開始しています…"}}};
  if (action == "analyze_llm")
    return {{"analyze",
             "llm",
             {"正在启动大模型跨文献观点交锋与研究空白分析…",
              "Starting the language model's analysis of debates across sources and research gaps…",
              "大規模言語モデルによる文献横断の論争と研究の空白の分析を開始しています…"}}};
  if (action == "full_ai_audit")
    return {{"extract",
             "llm",
             {"阶段 1/2：深度抽取学术演进脉络与关键学者/机构…",
              "Stage 1/2: extracting the scholarly lineage and its key scholars and institutions…",
              "段階 1/2：学術的系譜と主要な研究者・機関を抽出しています…"}},
            {"analyze",
             "llm",
             {"阶段 2/2：跨文献观点交锋与研究缺口排查…",
              "Stage 2/2: looking for debates across sources and research gaps…",
              "段階 2/2：文献横断の論争と研究の空白を調べています…"}}};
  return {};
}

constexpr Said kCompleted{"分析任务已全部完成！", "The analysis is complete.", "分析はすべて完了しました。"};

// Has to name every action with an "llm" stage in stages_of. It decides whether an endpoint is
// resolved, so an action left out here would run its model stage without a configuration.
bool model_backed(const std::string& action) {
  return action == "extract_llm" || action == "analyze_llm" || action == "full_ai_audit";
}

// Everything the thread needs, copied before it starts. app and state are borrowed pointers and
// must outlive the job; the rest belongs to the job.
struct AnalysisJob {
  common::EventSink* app = nullptr;
  state::AppState* state = nullptr;
  std::shared_ptr<state::JobControl> control;
  std::string job_id;
  std::string case_id;
  std::string action;
  fs::path python;
  fs::path vault_root;
  fs::path db_path;
  std::optional<std::string> config;  // model-backed stages only

  // counts is given only for a stage's own progress; without it the three numbers are sent as
  // null. kind stays empty except at a failed or cancelled end.
  void emit(const std::string& stage, const std::string& message,
            const sidecar::StageProgress* counts = nullptr, common::ErrorKind kind = {}) const {
    AnalysisProgressEvent e{job_id, case_id, action, stage, message, {}, {}, {}, std::move(kind)};
    if (counts) {
      e.done = counts->done;
      e.total = counts->total;
      e.total_tokens = counts->total_tokens;
    }
    try {
      // The replace handler turns invalid UTF-8 in a message into U+FFFD; the default handler
      // would throw and the event would be lost.
      app->emit(std::string(kAnalysisEvent),
                to_json(e).dump(-1, ' ', false, common::OJson::error_handler_t::replace));
    } catch (...) {
      // Sending errors are ignored.
    }
  }

  void run() {
    common::Status outcome = common::ok_status();
    // Read once, so a change of the setting during the run does not mix languages within one job.
    const std::string ui_lang = state->ui_lang();  // the stages' own words
    for (const Stage& s : stages_of(action)) {
      emit("running", in_lang(s.announcement, ui_lang));
      const bool llm = std::string_view(s.mode) == "llm";
      // Blocks this thread until the stage ends, calling the lambda for progress meanwhile. A
      // "rules" stage gets no configuration.
      outcome = sidecar::run_cli_stage(
          control, python, vault_root, db_path,
          {.verb = s.verb,
           .case_id = case_id,
           .mode = s.mode,
           .ui_lang = ui_lang,
           .config = llm ? config : std::optional<std::string>{}},
          [this](const sidecar::StageProgress& p) { emit("running", p.message, &p); });
      // The first failure ends the job: in "full_ai_audit", "analyze" does not run when "extract"
      // fails. outcome keeps that failure for the final event.
      if (!outcome) break;
    }
    // Removed before the final event, so a listener that reacts to the end no longer finds the job
    // registered.
    state->remove_job(job_id);
    if (outcome) {
      emit("completed", in_lang(kCompleted, ui_lang));
    } else if (outcome.error() == sidecar::kCancelled) {
      // A stop is recognised by the error text kCancelled and gets an end of its own, so it is not
      // reported as a failure.
      const common::Error end = analysis_error(AnalysisError::kCancelled);
      emit("cancelled", end.text, nullptr, end.kind);
    } else {
      // A stage's failure of a kind of its own keeps it under these words.
      const common::Error end =
          outcome.error_kind().empty()
              ? analysis_error(AnalysisError::kFailed, {{"detail", outcome.error()}})
              : common::with_words("分析失败: ", outcome.failure());
      emit("failed", end.text, nullptr, end.kind);
    }
  }
};

}  // namespace

// The switch has no default, so a compiler can warn about an enumerator without a name; the empty
// string is reached only by a value outside the enum.
std::string_view error_kind_name(AnalysisError kind) {
  switch (kind) {
    case AnalysisError::kUnsupportedAction:
      return "analysis.unsupported_action";
    case AnalysisError::kFailed:
      return "analysis.failed";
    case AnalysisError::kCancelled:
      return "analysis.cancelled";
  }
  return "";
}

// The text is built from fields first, and fields is moved into the error last; the other way
// round the text would lose its detail.
common::Error analysis_error(AnalysisError kind, common::ErrorFields fields) {
  std::string text;
  switch (kind) {
    case AnalysisError::kUnsupportedAction:
      text = "不支持的分析动作: " + common::error_field(fields, "action");
      break;
    case AnalysisError::kFailed:
      text = "分析失败: " + common::error_field(fields, "detail");
      break;
    case AnalysisError::kCancelled:
      text = "分析任务已中止";
      break;
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

common::Result<AnalysisRequest> read_analysis_request(const common::Json& value) {
  if (!value.is_object()) return state::type_error(value, "struct AnalysisRequest", "");
  AnalysisRequest r;
  // Both are required and read in this order, so a request lacking both reports "case_id".
  for (const char* key : {"case_id", "action"}) {
    auto it = value.find(key);
    if (it == value.end()) return common::Error{"missing field `" + std::string(key) + "`"};
    auto text = state::read_json_string(*it, key);
    if (!text) return text.failure();
    (std::string_view(key) == "case_id" ? r.case_id : r.action) = std::move(*text);
  }
  // A null counts as absent; any other value must be a string.
  if (auto it = value.find("thinking"); it != value.end() && !it->is_null()) {
    auto text = state::read_json_string(*it, "thinking");
    if (!text) return text.failure();
    r.thinking = std::move(*text);
  }
  return r;
}

common::OJson to_json(const AnalysisProgressEvent& e) {
  common::OJson j = common::OJson::object();
  j["job_id"] = e.job_id;
  j["case_id"] = e.case_id;
  j["action"] = e.action;
  j["stage"] = e.stage;
  j["message"] = e.message;
  j["done"] = common::or_null(e.done);
  j["total"] = common::or_null(e.total);
  j["total_tokens"] = common::or_null(e.total_tokens);
  if (!e.error_kind.name.empty()) {
    j["error_kind"] = e.error_kind.name;
    j["error_fields"] = common::error_fields_json(e.error_kind.fields);
  }
  return j;
}

common::Json analysis_config(const std::string& case_id, const std::string& security_level,
                             const state::ResolvedEndpoint& endpoint, const std::string& thinking,
                             std::uint32_t workers) {
  // Only the upper end is limited: 12 workers become 5, 3 stay 3. The explicit type is needed
  // because workers and the literal 5 differ in type.
  return common::Json{
      {"case_id", case_id},
      {"security_level", security_level},
      {"vlm", sidecar::endpoint_json(endpoint)},
      {"options", {{"thinking", thinking}, {"workers", std::min<std::uint32_t>(workers, 5)}}}};
}

common::Result<std::string> spawn_case_analysis(common::EventSink& app, state::AppState& state,
                                                const AnalysisRequest& request) {
  // An action without stages is unknown. Refusing it here keeps run from reporting "completed" for
  // a job that did nothing.
  if (stages_of(request.action).empty())
    return analysis_error(AnalysisError::kUnsupportedAction, {{"action", request.action}});
  const fs::path db_path = state.get_db_path();
  const state::VlmSettings settings = state.get_settings();
  auto project = db::get_case(state.get_db_path(), request.case_id);
  if (!project) return project.failure();
  std::optional<state::ResolvedEndpoint> endpoint;
  // Rule-based actions skip this, so they work without a usable model endpoint.
  if (model_backed(request.action)) {
    auto resolved = state.resolve_endpoint(project->security_level, "llm");
    if (!resolved) return resolved.failure();
    endpoint = std::move(*resolved);
  }

  // The thread holds its own shared pointer, so the job stays alive after this function returns.
  auto job = std::make_shared<AnalysisJob>();
  job->app = &app;
  job->state = &state;
  job->job_id = sidecar::new_job_id("anm_");
  job->case_id = request.case_id;
  job->action = request.action;
  job->python = state.python_path();
  job->vault_root = state.vault_root();
  job->db_path = db_path;
  // Registering has to come before the thread starts; otherwise a quick job could call remove_job
  // first and leave a stale entry behind.
  job->control = state.register_job(job->job_id, request.case_id);
  if (endpoint) {
    job->config = sidecar::config_text(
        analysis_config(request.case_id, project->security_level, *endpoint,
                        request.thinking.value_or("disabled"), settings.workers));
  }
  // The std::thread constructor throws when the system cannot create a thread.
  try {
    std::thread([job] {
      try {
        job->run();
      } catch (...) {
        // Nothing escapes a job thread; the registry entry must not outlive it.
        job->state->remove_job(job->job_id);
      }
    }).detach();
  } catch (const std::exception& e) {
    // run never started in this case, so the entry has to be removed here.
    state.remove_job(job->job_id);
    return common::Error{std::string("无法启动分析任务线程: ") + e.what()};
  }
  return job->job_id;
}

}  // namespace review

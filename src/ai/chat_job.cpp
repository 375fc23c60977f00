/*
 * Answers a chat request by running a Python agent as a child process and relaying what it prints
 * as events. A request is checked and turned into a JSON configuration on the caller's thread,
 * then a detached thread feeds that text to the child and turns each output line into an event.
 * The job's registry entry and its control object are shared between that thread and whoever
 * cancels. Each path out of the worker removes the entry, and an answer that stops without a final
 * event is reported as a failure.
 */
#include "ai/chat_job.h"
#include "common/json_parse.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

#include "db/cases.h"
#include "proc_util/process.h"
#include "proc_util/python_command.h"
#include "sidecar/job_id.h"
#include "state/endpoint.h"
#include "state/text_util.h"

namespace ai {
namespace {

namespace fs = std::filesystem;

// Holds what one job needs once the caller has returned. The detached thread's shared pointer
// keeps it alive, but `app` and `state` are plain pointers, so both objects must outlive the
// thread.
struct ChatWorker {
  common::EventSink* app = nullptr;
  state::AppState* state = nullptr;
  std::string job_id;
  std::string case_id;
  fs::path python;
  fs::path vault_root;
  std::string config;
  std::shared_ptr<state::JobControl> job;

  // Bytes that are not valid UTF-8 are replaced while the event is written out, where the default
  // handler would throw and the event would be lost.
  void emit(const ChatStreamEvent& e) const {
    try {
      app->emit(std::string(kChatEvent),
                to_json(e).dump(-1, ' ', false, common::OJson::error_handler_t::replace));
    } catch (...) {
      // A failed emit is ignored; the job goes on.
    }
  }

  // The core's own events ("error", "cancelled"): the message (and a failure's kind) only.
  void emit_own(const char* event, std::string message, common::ErrorKind kind = {}) const {
    ChatStreamEvent e;
    e.job_id = job_id;
    e.case_id = case_id;
    e.event = event;
    e.message = std::move(message);
    e.error_kind = std::move(kind);
    emit(e);
  }
  void emit_failure(common::Error failure) const {
    emit_own("error", std::move(failure.text), std::move(failure.kind));
  }

  // Sends the configuration, relays lines until the output ends or a callback stops it, then
  // releases the child and decides whether a closing event of the core's own is due.
  void run() {
    proc_util::Command cmd = proc_util::python_command(python);
    cmd.arg("-m").arg("core.chat_agent").arg("--config-stdin");
    cmd.cwd = vault_root;
    cmd.in = cmd.out = cmd.err = proc_util::Stdio::kPipe;
    auto spawned = proc_util::spawn_owned(cmd);
    if (!spawned) {
      // No child exists yet, so the registry entry is the only thing to undo before the failure is
      // reported.
      state->remove_job(job_id);
      emit_failure(chat_error(ChatError::kStartFailed, {{"detail", spawned.error()}}));
      return;
    }
    proc_util::Child child = std::move(*spawned);
    const int pid = child.pid();
    job->set_child(pid);
    // A cancel that came between registration and `set_child` had no process to stop; repeating it
    // now reaches the child just stored.
    if (job->cancelled()) job->cancel();

    // Stays false when the output ends, or is cut off, before a "done" or "error" line; the end of
    // `run` depends on it.
    bool final_seen = false;
    proc_util::Feed feed;
    feed.input = config;  // written while the output is read, then standard input is closed
    feed.stop = [this] { return job->cancelled(); };
    feed.on_line = [&](std::string_view line) {
      if (job->cancelled()) return false;
      if (!state::is_valid_utf8(line)) return false;  // read as the end of the output
      if (state::trim_ws(line).empty()) return true;
      common::Json value = common::try_parse_json(line);
      // A line that is not JSON, such as a stray print from a Python library, is skipped and the
      // reading goes on.
      if (value.is_discarded()) return true;
      ChatStreamEvent e = event_from_agent_line(value, job_id, case_id);
      if (is_final_event(e.event)) final_seen = true;
      emit(e);
      return true;
    };
    auto ex = proc_util::exchange(child, feed);
    std::string err_text;
    if (ex && state::is_valid_utf8(ex->err)) err_text = std::move(ex->err);

    // The pid leaves the slot before the child is waited for, because a reaped pid can be reused
    // by the system and a late cancel must not signal a stranger.
    std::optional<int> held = job->take_child();
    // A cancel whose kill found the slot already empty still ends the child here.
    if (job->cancelled()) child.kill_group();
    if (held == pid) (void)child.wait();
    state->remove_job(job_id);

    // Cancellation is tested first, since a stopped child usually leaves no final event and would
    // otherwise be reported as a failure.
    if (job->cancelled()) {
      emit_own("cancelled", "已停止生成");
    } else if (!final_seen) {
      // Blank or unreadable error output gives "ended early"; other text becomes the detail of
      // "engine failed". A failed exchange also leaves the text empty.
      std::string trimmed = state::trim_ws(err_text);
      emit_failure(trimmed.empty() ? chat_error(ChatError::kEndedEarly)
                                   : chat_error(ChatError::kEngineFailed, {{"detail", trimmed}}));
    }
  }
};

}  // namespace

std::string_view error_kind_name(ChatError kind) {
  switch (kind) {
    case ChatError::kEmptyMessages:
      return "chat.empty_messages";
    case ChatError::kStartFailed:
      return "chat.start_failed";
    case ChatError::kEndedEarly:
      return "chat.ended_early";
    case ChatError::kEngineFailed:
      return "chat.engine_failed";
  }
  // Reached only by a value outside the enumeration, as each enumerator returns above.
  return "";
}

common::Error chat_error(ChatError kind, common::ErrorFields fields) {
  // Read before `fields` is moved into the result on the last line.
  const std::string detail = common::error_field(fields, "detail");
  std::string text;
  switch (kind) {
    case ChatError::kEmptyMessages:
      text = "对话消息不能为空";
      break;
    case ChatError::kStartFailed:
      text = "无法启动对话引擎边车: " + detail;
      break;
    case ChatError::kEndedEarly:
      text = "对话边车提前退出，未返回完整结果";
      break;
    case ChatError::kEngineFailed:
      text = "对话边车异常: " + detail;
      break;
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

common::Json chat_agent_config(const StartChatRequest& request, const std::string& db_path,
                               const std::string& security_level,
                               const state::ResolvedEndpoint& endpoint,
                               const state::VlmSettings& settings) {
  common::Json messages = common::Json::array();
  for (const auto& m : request.messages)
    messages.push_back(common::Json{{"content", m.content}, {"role", m.role}});
  // A language of blanks counts as not given: "  " falls back to the settings, while " en " is
  // passed on with its blanks.
  const bool lang_given = request.ui_lang && !state::trim_ws(*request.ui_lang).empty();
  common::Json config = common::Json::object();
  config["case_id"] = request.case_id;
  config["current_doc_id"] =
      request.current_doc_id ? common::Json(*request.current_doc_id) : common::Json(nullptr);
  config["current_page_no"] =
      request.current_page_no ? common::Json(*request.current_page_no) : common::Json(nullptr);
  config["db_path"] = db_path;
  config["deliverable_kind"] =
      request.deliverable_kind ? common::Json(*request.deliverable_kind) : common::Json(nullptr);
  config["lawyer_profile"] = state::lawyer_profile_to_json(settings.lawyer_profile);
  config["messages"] = std::move(messages);
  config["security_level"] = security_level;
  // Only an absent value becomes "disabled"; an empty string given by the request is kept.
  config["thinking"] = request.thinking.value_or("disabled");
  config["ui_lang"] = lang_given ? *request.ui_lang : settings.ui_lang;
  config["vlm"] = state::endpoint_block(endpoint);
  config["vlm"]["name"] = endpoint.profile_name;  // the plan's name, for messages about it
  return config;
}

// Everything that can refuse the request runs before the job is registered, so those early returns
// leave nothing to clean up. The id is returned while the job runs, so its first events may arrive
// before the caller has it.
common::Result<std::string> spawn_case_chat(common::EventSink& app, state::AppState& state,
                                            const StartChatRequest& request) {
  if (request.messages.empty()) return chat_error(ChatError::kEmptyMessages);
  const fs::path db_path = state.get_db_path();
  auto project = db::get_case(state.get_db_path(), request.case_id);
  if (!project) return project.failure();
  auto endpoint = state.resolve_endpoint(project->security_level, "llm");
  if (!endpoint) return endpoint.failure();

  auto worker = std::make_shared<ChatWorker>();
  worker->app = &app;
  worker->state = &state;
  worker->job_id = sidecar::new_job_id("chat_");
  worker->case_id = request.case_id;
  worker->python = state.python_path();
  worker->vault_root = state.vault_root();
  // The agent runs in the vault root: it gets the database as an absolute path.
  std::error_code ec;
  // If the absolute path cannot be formed, the path is used as it stands.
  fs::path abs_db = fs::absolute(db_path, ec);
  const std::string db_text = state::utf8_lossy((ec ? db_path : abs_db).string());
  worker->config =
      chat_agent_config(request, db_text, project->security_level, *endpoint, state.get_settings())
          .dump(-1, ' ', false, common::Json::error_handler_t::replace);
  // Must precede the thread, which uses `job` at once and removes the entry when it ends.
  worker->job = state.register_job(worker->job_id, request.case_id);
  try {
    std::thread([worker] {
      try {
        worker->run();
      } catch (...) {
        // Nothing escapes a job thread; the registry entry must not outlive it.
        worker->state->remove_job(worker->job_id);
      }
    }).detach();
  } catch (const std::exception& e) {
    // The thread never started, so nobody else would remove the entry.
    state.remove_job(worker->job_id);
    return common::Error{std::string("无法启动对话任务线程: ") + e.what()};
  }
  return worker->job_id;
}

}  // namespace ai

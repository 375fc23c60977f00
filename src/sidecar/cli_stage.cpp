#include "sidecar/cli_stage.h"
#include "common/json_parse.h"

#include <exception>
#include <utility>

#include "common/json.h"
#include "proc_util/process.h"
#include "sidecar/cli_call.h"
#include "state/text_util.h"

namespace sidecar {
namespace {

std::optional<std::uint64_t> count_of(const common::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

bool is_blank(std::string_view line) { return state::trim_ws(line).empty(); }

}  // namespace

std::optional<StageProgress> parse_progress_line(std::string_view line) {
  if (is_blank(line)) return std::nullopt;
  common::Json value = common::try_parse_json(line);
  if (value.is_discarded()) return std::nullopt;
  StageProgress p;
  p.stage = "running";
  p.message = "处理中…";
  if (value.is_object()) {
    auto msg = value.find("message");
    if (msg != value.end() && msg->is_string()) p.message = msg->get<std::string>();
    p.done = count_of(value, "done");
    p.total = count_of(value, "total");
    p.total_tokens = count_of(value, "total_tokens");
  }
  return p;
}

common::Status run_cli_stage(const std::shared_ptr<state::JobControl>& job,
                             const std::filesystem::path& python,
                             const std::filesystem::path& vault_root,
                             const std::filesystem::path& db_path, const StageCall& call,
                             const ProgressCallback& on_progress) {
  const std::string& verb = call.verb;
  const std::optional<std::string>& config = call.config;
  std::vector<std::string> args{verb, "--case-id=" + call.case_id, "--mode=" + call.mode,
                                "--event-stream", "--ui-lang=" + call.ui_lang};
  if (config) args.emplace_back("--config-stdin");
  proc_util::Command cmd = core_cli_command(python, vault_root, db_path, args);
  // Without a configuration the child gets the null device: a child of a process group of
  // its own that read a terminal would be stopped, not fed.
  cmd.in = config ? proc_util::Stdio::kPipe : proc_util::Stdio::kNull;
  cmd.out = proc_util::Stdio::kPipe;
  cmd.err = proc_util::Stdio::kPipe;

  auto spawned = proc_util::spawn_owned(cmd);
  if (!spawned) return common::with_words("无法启动分析引擎 (" + verb + "): ", spawned.failure());
  proc_util::Child child = std::move(*spawned);
  const int pid = child.pid();

  job->set_child(pid);
  if (job->cancelled()) job->cancel();

  proc_util::Feed feed;
  if (config) feed.input = *config;
  feed.stop = [&job] { return job->cancelled(); };
  feed.on_line = [&on_progress](std::string_view line) {
    if (!state::is_valid_utf8(line)) return false;
    auto p = parse_progress_line(line);
    if (p && on_progress) {
      try {
        on_progress(*p);
      } catch (...) {
        // A listener that fails loses its update; the stage goes on.
      }
    }
    return true;
  };
  auto ex = proc_util::exchange(child, feed);
  std::string err_text;
  if (ex && state::is_valid_utf8(ex->err)) err_text = std::move(ex->err);

  std::optional<int> held = job->take_child();
  if (held != pid) {
    // The job no longer holds this child. Give back one that is not ours.
    if (held) {
      job->set_child(*held);
      if (job->cancelled()) job->cancel();
    }
    if (job->cancelled()) child.kill_group();
    return common::Error{std::string(kCancelled)};
  }
  // A cancel that came between the flag and the kill found the slot already empty.
  if (job->cancelled()) child.kill_group();

  auto status = child.wait();
  if (!status) return status.failure();
  if (job->cancelled()) return common::Error{std::string(kCancelled)};
  if (status->success()) return common::ok_status();
  std::string trimmed = state::trim_ws(err_text);
  if (!trimmed.empty()) return common::Error{std::move(trimmed)};
  return common::Error{"分析子进程异常退出 (code=" + std::to_string(status->code) + ")"};
}

}  // namespace sidecar

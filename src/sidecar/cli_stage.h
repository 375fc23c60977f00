// A streaming sidecar stage: JSON progress lines on standard output, cancellable by its job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "state/app_state.h"

namespace sidecar {

// The error text of a cancelled stage; callers compare it exactly.
inline constexpr std::string_view kCancelled = "CANCELLED";

struct StageProgress {
  std::string stage;  // always "running"
  std::optional<std::uint64_t> done;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> total_tokens;
  std::string message;
};
using ProgressCallback = std::function<void(const StageProgress&)>;

// One line of a stage's output read as progress; nothing for a blank or non-JSON line.
std::optional<StageProgress> parse_progress_line(std::string_view line);

// What a stage runs: the verb over a project in a mode; its own words (its progress lines, what
// it records) in the interface's language; a model-backed stage's configuration, on its input.
struct StageCall {
  std::string verb;
  std::string case_id;
  std::string mode;
  std::string ui_lang = "zh";
  std::optional<std::string> config;
};

// Runs `-m core.cli --db <db> --vault-root <vault> <verb> --case-id <case> --mode <mode>
// --event-stream --ui-lang <ui_lang> [--config-stdin]` in the vault root. The child belongs to `job` while it
// runs; cancelling the job kills its process group and the stage ends with kCancelled.
// Other failures: "无法启动分析引擎 ({verb}): {cause}", the system's text when waiting fails,
// the trimmed standard error of a failed exit, or "分析子进程异常退出 (code={code})".
common::Status run_cli_stage(const std::shared_ptr<state::JobControl>& job,
                             const std::filesystem::path& python,
                             const std::filesystem::path& vault_root,
                             const std::filesystem::path& db_path, const StageCall& call,
                             const ProgressCallback& on_progress);

}  // namespace sidecar

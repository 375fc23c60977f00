// The study subsystem's calls to the sidecar's command line, with their failure texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "sidecar/engine_errors.h"
#include "state/app_state.h"

namespace study {

// The core command line with `args` (verb first; `--config-stdin` among them when a
// configuration is given). Failures: "{label}: {cause}", "{label} JSON 解析失败: {error}".
common::Result<common::Json> run_academic_cli_json(const state::AppState& app,
                                                   const std::vector<std::string>& args,
                                                   const std::optional<common::Json>& config,
                                                   std::string_view label);
// As above, without a configuration.
common::Result<common::Json> run_academic_cli_json(const state::AppState& app,
                                                   const std::vector<std::string>& args,
                                                   std::string_view label);

// A call's failure under `label` as a failure of `kind`: the text stays as written; what follows
// the label (after ": " and spaces) is the field "detail", the cause as it came. An answer the
// core could not read keeps its own kind.
template <class Kind>
requires std::is_enum_v<Kind> common::Error labelled_failure(Kind kind, std::string_view label,
                                                             const common::Error& failure) {
  if (common::is_kind(failure, sidecar::EngineError::kUnreadableReply)) return failure;
  std::string_view rest = failure.text;
  if (rest.substr(0, label.size()) == label) rest.remove_prefix(label.size());
  if (rest.substr(0, 2) == ": ") rest.remove_prefix(2);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return common::kinded_error(kind, failure.text, {{"detail", std::string(rest)}});
}

}  // namespace study

// The shared steps of the organisation verbs (dossier, filing, semantic plans): one sidecar
// process per call, one JSON value back, the project's language-model endpoint when a verb
// works with a model, and the checks that keep the verbs' writes where the user chose.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/cases.h"
#include "sidecar/cli_call.h"
#include "state/app_state.h"
#include "state/endpoint.h"

namespace organize {

// Runs the core command line with `args`; `stdin_doc` (when given) goes to standard input
// through a pipe, else standard input is the null device. `secret` (an API key sent on
// standard input) is masked wherever it would appear in an error text.
common::Result<common::Json> run_organize_call(const state::AppState& app,
                                               const std::vector<std::string>& args,
                                               const std::optional<std::string>& stdin_doc,
                                               const sidecar::CallMessages& messages,
                                               const std::string& secret = {});

// `text` with every occurrence of `secret` masked (nothing to mask when it is short).
std::string mask_secret(std::string text, const std::string& secret);

// A folder a verb writes into must be given as an absolute path, taken as given, and be a folder
// an export may fill (common::checked_output_folder); the refusal is worded as the verb's
// failure: "{exit_failed}: 未指定目标文件夹" / "{exit_failed}: 目标文件夹必须是绝对路径：{dir}" /
// "{exit_failed}: " and the folder rule's cause, with its kind.
common::Status check_target_dir(const std::string& target_dir, const std::string& exit_failed);

// The trimmed text when it is not blank.
std::optional<std::string> non_blank(const std::optional<std::string>& v);

}  // namespace organize

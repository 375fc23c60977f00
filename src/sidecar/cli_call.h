// The sidecar's command line and its one-shot calls: one JSON document in, one JSON value out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "proc_util/process.h"
#include "sidecar/engine_errors.h"
#include "state/app_state.h"
#include "state/endpoint.h"

namespace sidecar {

// interpreter -m core.cli --db <db> [--vault-root <vault>] <args…>, run in the vault root,
// from proc_util::python_command. Both paths are passed absolute, so that the child, which
// runs in the vault root, finds the same files as the core.
proc_util::Command core_cli_command(const std::filesystem::path& python,
                                    const std::filesystem::path& vault_root,
                                    const std::filesystem::path& db_path,
                                    const std::vector<std::string>& args,
                                    bool with_vault_root = true);
// The same, with the interpreter, vault root and database path of the state at this moment.
proc_util::Command core_cli_command(const state::AppState& app,
                                    const std::vector<std::string>& args,
                                    bool with_vault_root = true);

// The endpoint object of model-backed configurations (state::endpoint_block): provider, model,
// base_url, api_key and the core's network_scope.
common::Json endpoint_json(const state::ResolvedEndpoint& endpoint);

// A configuration document as written to standard input: compact, no trailing line feed.
std::string config_text(const common::Json& config);

// The four messages of one call; each is followed by ": " and the cause.
struct CallMessages {
  std::string start_failed;
  std::string wait_failed;
  std::string exit_failed;
  // The failed-exit text condensed (format_clean_python_error) instead of whole and trimmed.
  bool condense_stderr = false;
  std::string bad_reply;
  // The unreadable-reply message ends with the whole decoded standard output in parentheses.
  bool quote_stdout = true;
  // The step an unreadable reply names (engine.unreadable_reply's field "step"); empty: the
  // words of `bad_reply`.
  std::string step = {};
  // A child still running after this long is ended with all it started (engine.timed_out,
  // named by `exit_failed`).
  std::chrono::seconds time_bound = kDefaultCallBound;
};

// Runs one call: standard input from the null device without a document, else a pipe that
// gets the document and is closed; both outputs collected; judged by exit status, then by
// standard output parsed as exactly one JSON value. An unreadable reply is an
// engine.unreadable_reply: "{bad_reply}: {description}[ ({standard output})]".
common::Result<common::Json> run_json_call(proc_util::Command command,
                                           const std::optional<std::string>& stdin_doc,
                                           const CallMessages& messages);
// As above, for a call without a document.
common::Result<common::Json> run_json_call(proc_util::Command command,
                                           const CallMessages& messages);

}  // namespace sidecar

/*
 * Builds the command line of the Python sidecar and runs it as a one-shot child that may get a
 * document and must answer with JSON. The outcome is judged in a fixed order: start, wait, time
 * bound, exit status, then the reply. The first check that fails decides the error, so standard
 * output is parsed only after a successful exit.
 */
#include "sidecar/cli_call.h"
#include "common/json_parse.h"

#include <exception>
#include <utility>

#include "proc_util/python_command.h"
#include "sidecar/engine_errors.h"
#include "sidecar/python_error.h"
#include "state/text_util.h"

namespace sidecar {
namespace {

std::filesystem::path absolute_or_same(const std::filesystem::path& p) {
  // With the error_code overload a path that cannot be made absolute is passed on as given instead
  // of throwing.
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  return ec ? p : abs;
}

std::string with_cause(const std::string& prefix, std::string_view cause) {
  return prefix + ": " + std::string(cause);
}

}  // namespace

proc_util::Command core_cli_command(const std::filesystem::path& python,
                                    const std::filesystem::path& vault_root,
                                    const std::filesystem::path& db_path,
                                    const std::vector<std::string>& args, bool with_vault_root) {
  proc_util::Command c = proc_util::python_command(python);
  c.cwd = vault_root;
  c.arg("-m").arg("core.cli").arg("--db").arg(absolute_or_same(db_path).string());
  if (with_vault_root) c.arg("--vault-root").arg(absolute_or_same(vault_root).string());
  for (const auto& a : args) c.arg(a);
  return c;
}

proc_util::Command core_cli_command(const state::AppState& app,
                                    const std::vector<std::string>& args, bool with_vault_root) {
  return core_cli_command(app.python_path(), app.vault_root(), app.get_db_path(), args,
                          with_vault_root);
}

common::Json endpoint_json(const state::ResolvedEndpoint& endpoint) {
  // The core's answer travels with it; the sidecar sends only to endpoints that carry it.
  return state::endpoint_block(endpoint);
}

std::string config_text(const common::Json& config) {
  // Text that is not UTF-8 is replaced rather than failing the whole call.
  return config.dump(-1, ' ', false, common::Json::error_handler_t::replace);
}

common::Result<common::Json> run_json_call(proc_util::Command command,
                                           const CallMessages& messages) {
  const std::optional<std::string> no_document;
  return run_json_call(std::move(command), no_document, messages);
}

common::Result<common::Json> run_json_call(proc_util::Command command,
                                           const std::optional<std::string>& stdin_doc,
                                           const CallMessages& m) {
  // Presence decides, not length: an empty document still gets a pipe.
  command.in = stdin_doc ? proc_util::Stdio::kPipe : proc_util::Stdio::kNull;
  command.out = proc_util::Stdio::kPipe;
  command.err = proc_util::Stdio::kPipe;
  auto child = proc_util::spawn_owned(command);
  if (!child) return start_failed(m.start_failed, child.failure());
  auto out = proc_util::finish_within(*child, stdin_doc ? std::string_view(*stdin_doc) : "",
                                      m.time_bound);
  if (!out) return common::with_words(m.wait_failed + ": ", out.failure());
  // Tested before the exit status, so that a call ended at its bound is reported as
  // engine.timed_out and not as an ordinary failed exit.
  if (out->timed_out) return timed_out(m.exit_failed, m.time_bound);

  if (!out->status.success()) {
    std::string err = state::trim_ws(state::utf8_lossy(out->err));
    // The runner keeps the last 64 KiB of a longer standard error; the mark says so.
    if (out->err_truncated) err = "\u2026" + err;
    // with_cause puts "{exit_failed}: " in front, and engine_failed takes it off again for its
    // "detail" field.
    return engine_failed(m.exit_failed, m.condense_stderr
                                            ? format_clean_python_error(m.exit_failed, err)
                                            : with_cause(m.exit_failed, err));
  }
  std::string text = state::utf8_lossy(out->out);
  try {
    return common::parse_json(state::trim_ws(text));
  } catch (const std::exception& e) {
    std::string detail = e.what();
    // Quotes the decoded output untrimmed, although the parser was given it trimmed.
    if (m.quote_stdout) detail += " (" + text + ")";
    // The step fills the "step" field, while the text is reworded below. With step "scan" and
    // bad_reply "Bad output", the field says "scan" and the text reads "Bad output: {detail}".
    common::Error failure = unreadable_reply(m.step.empty() ? m.bad_reply : m.step, detail);
    // The words before the description stay those of the call.
    if (!m.step.empty()) failure.text = with_cause(m.bad_reply, detail);
    return failure;
  }
}

}  // namespace sidecar

/*
 * Runs the redaction scan as a child process and turns its reply into typed counts.
 * scan_case_redaction brings the schema up, runs the command, then passes the captured output to
 * read_reply with read_scan_result as the reader. to_json writes the same five keys that the
 * reader expects.
 */
#include "redaction/scan.h"

#include "redaction/redaction_errors.h"

#include "db/connection.h"
#include "sidecar/cli_call.h"
#include "sidecar/one_shot.h"

namespace redaction {

common::OJson to_json(const RedactionScanResult& r) {
  common::OJson j;
  j["case_id"] = r.case_id;
  j["added"] = r.added;
  j["updated"] = r.updated;
  j["total_entries"] = r.total_entries;
  j["enabled_entries"] = r.enabled_entries;
  return j;
}

common::Result<RedactionScanResult> read_scan_result(const common::Json& v) {
  sidecar::ReplyFields f(v);
  RedactionScanResult r;
  r.case_id = f.text("case_id");
  r.added = f.count("added");
  r.updated = f.count("updated");
  r.total_entries = f.count("total_entries");
  r.enabled_entries = f.count("enabled_entries");
  // Faults from all five reads are gathered in the reader, so this one check must come before r is
  // handed out.
  if (!f.ok()) return f.failure();
  return r;
}

common::Result<RedactionScanResult> scan_case_redaction(state::AppState& state,
                                                        const ScanCaseRedactionArgs& args) {
  const auto db_path = state.get_db_path();
  // The child works on the same database file, so the schema step comes first; if it fails, no
  // process is started.
  if (auto s = db::ensure_schema_once(db_path, state.vault_root()); !s) return s.failure();
  auto cmd = sidecar::core_cli_command(state.python_path(), state.vault_root(), db_path,
                                       {"redact-scan", "--case-id=" + args.case_id});
  cmd.set_env("PYTHONPATH", state.vault_root().string());
  auto out = sidecar::run_one_shot(std::move(cmd), {.start_failed = "启动敏感词扫描失败",
                                                    .wait_failed = "启动敏感词扫描失败",
                                                    .exit_failed = "敏感词扫描失败",
                                                    .condense_stderr = true});
  // Start, wait and exit failures all become kScanFailed; an unreadable reply is reported by
  // read_reply below.
  if (!out) return sidecar::kinded_failure(RedactionErrorKind::kScanFailed, out.failure());
  return sidecar::read_reply<RedactionScanResult>(*out, read_scan_result, "解析扫描结果失败",
                                                  /*quote_output=*/false);
}

}  // namespace redaction

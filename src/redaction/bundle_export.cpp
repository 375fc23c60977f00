/*
 * Turns an export or backup request into one run of the core command line and the JSON it prints
 * into a typed result. Both calls take the same path: the output path is checked, its checked form
 * goes into the argument list, the child runs to its end, and the matching reader parses its
 * standard output. A failure returns at once, so a refused path starts no child. No state is kept
 * here; the app state serves only to build the command and to give the interface language.
 */
#include "redaction/bundle_export.h"

#include "common/output_path.h"
#include "redaction/redaction_errors.h"

#include "sidecar/cli_call.h"
#include "sidecar/one_shot.h"
#include "state/json_read.h"

namespace redaction {
namespace {

// An absent key and a value that read_json_string refuses fail with different texts; `out` is left
// untouched in both cases.
common::Status read_text_key(const common::Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return common::Error{std::string("missing field `") + key + "`"};
  auto r = state::read_json_string(*it, key);
  if (!r) return r.failure();
  out = std::move(*r);
  return common::ok_status();
}

}  // namespace

// The object check comes first because the look-ups need one. Reading then stops at the first bad
// field, in the order case_id, mode, output_path, include_summary.
common::Result<RedactExportRequest> read_export_request(const common::Json& v) {
  if (!v.is_object()) return state::type_error(v, "struct RedactExportRequest", "");
  RedactExportRequest r;
  for (auto [key, out] : {std::pair<const char*, std::string*>{"case_id", &r.case_id},
                          {"mode", &r.mode},
                          {"output_path", &r.output_path}}) {
    if (auto s = read_text_key(v, key, *out); !s) return s.failure();
  }
  // Null is treated like an absent key and leaves the optional empty; another value has to read as
  // a boolean or the whole request fails.
  if (auto it = v.find("include_summary"); it != v.end() && !it->is_null()) {
    auto b = state::read_json_bool(*it, "include_summary");
    if (!b) return b.failure();
    r.include_summary = *b;
  }
  return r;
}

// The keys are the same ones read_export_result reads, so a field renamed in one place has to be
// renamed in the other.
common::OJson to_json(const RedactExportResult& r) {
  common::OJson j;
  j["case_id"] = r.case_id;
  j["export_mode"] = r.export_mode;
  j["output_path"] = r.output_path;
  j["size_bytes"] = r.size_bytes;
  j["docs_exported"] = r.docs_exported;
  j["pages_exported"] = r.pages_exported;
  j["total_replacements"] = r.total_replacements;
  j["unique_tokens_used"] = r.unique_tokens_used;
  j["enabled_rules"] = r.enabled_rules;
  j["residual_warnings"] = r.residual_warnings;
  return j;
}

common::OJson to_json(const RedactBackupResult& r) {
  common::OJson j;
  j["case_id"] = r.case_id;
  j["output_path"] = r.output_path;
  j["entry_count"] = r.entry_count;
  j["size_bytes"] = r.size_bytes;
  return j;
}

// The reads run in a row without separate checks: `f` remembers a failure, and the one ok() test
// at the end keeps a partly filled result from being returned.
common::Result<RedactExportResult> read_export_result(const common::Json& v) {
  sidecar::ReplyFields f(v);
  RedactExportResult r;
  r.case_id = f.text("case_id");
  r.export_mode = f.text("export_mode");
  r.output_path = f.text("output_path");
  r.size_bytes = f.count("size_bytes");
  r.docs_exported = f.count("docs_exported");
  r.pages_exported = f.count("pages_exported");
  r.total_replacements = f.count("total_replacements");
  r.unique_tokens_used = f.count("unique_tokens_used");
  r.enabled_rules = f.count("enabled_rules");
  r.residual_warnings = f.text_list("residual_warnings");
  if (!f.ok()) return f.failure();
  return r;
}

common::Result<RedactBackupResult> read_backup_result(const common::Json& v) {
  sidecar::ReplyFields f(v);
  RedactBackupResult r;
  r.case_id = f.text("case_id");
  r.output_path = f.text("output_path");
  r.entry_count = f.count("entry_count");
  r.size_bytes = f.count("size_bytes");
  if (!f.ok()) return f.failure();
  return r;
}

// Each value is joined to its option in a single argument, so a path with blanks or a leading dash
// stays with its option: mode "single_md" gives "--mode=single_md".
std::vector<std::string> export_verb_args(const RedactExportRequest& req,
                                          const std::string& ui_lang) {
  std::vector<std::string> args = {"redact-export", "--case-id=" + req.case_id,
                                   "--mode=" + req.mode, "--output=" + req.output_path,
                                   "--ui-lang=" + ui_lang};
  // An empty optional does not compare equal to false, so the flag is added for an explicit false
  // and not for an unset value.
  if (req.include_summary == false) args.emplace_back("--no-summary");
  return args;
}

// The mode decides how the path is checked: anything but "folder_md", an unknown mode included, is
// checked as a single file.
common::Result<RedactExportResult> export_redacted_bundle(state::AppState& state,
                                                          const RedactExportRequest& req) {
  // "folder_md" makes a new folder; the other modes write one file.
  auto output = req.mode == "folder_md" ? common::checked_new_output_folder(req.output_path)
                                        : common::checked_output_file(req.output_path);
  if (!output) return common::with_words("脱敏导出失败: ", output.failure());
  // The copy lets the verb get the checked path while the caller's request stays as it was.
  RedactExportRequest checked = req;
  checked.output_path = *output;
  auto cmd = sidecar::core_cli_command(state, export_verb_args(checked, state.ui_lang()));
  auto out = sidecar::run_one_shot(std::move(cmd), {.start_failed = "启动脱敏导出失败",
                                                    .wait_failed = "启动脱敏导出失败",
                                                    .exit_failed = "脱敏导出失败",
                                                    .condense_stderr = true});
  // Failures of the run get the export kind; a refused path above keeps the path check's own error
  // with words put before it.
  if (!out) return sidecar::kinded_failure(RedactionErrorKind::kExportFailed, out.failure());
  return sidecar::read_reply<RedactExportResult>(*out, read_export_result, "解析脱敏导出结果失败",
                                                 /*quote_output=*/true);
}

// Follows the export's course without a mode or summary choice, so the target is checked as a file
// in every case.
common::Result<RedactBackupResult> export_redaction_map_backup(
    state::AppState& state, const ExportRedactionMapBackupArgs& args) {
  auto output = common::checked_output_file(args.output_path);
  if (!output) return common::with_words("备份对照表失败: ", output.failure());
  auto cmd = sidecar::core_cli_command(
      state, {"redact-backup", "--case-id=" + args.case_id, "--output=" + *output,
              "--ui-lang=" + state.ui_lang()});  // the map's own line
  // Start, wait and exit failures share one wording; only the detail after it tells them apart.
  auto out = sidecar::run_one_shot(std::move(cmd), {.start_failed = "备份对照表失败",
                                                    .wait_failed = "备份对照表失败",
                                                    .exit_failed = "备份对照表失败",
                                                    .condense_stderr = false});
  if (!out) return sidecar::kinded_failure(RedactionErrorKind::kBackupFailed, out.failure());
  return sidecar::read_reply<RedactBackupResult>(*out, read_backup_result, "解析备份结果失败",
                                                 /*quote_output=*/true);
}

}  // namespace redaction

/*
 * Checks a report request, runs the sidecar's export on it and turns the reply into a typed
 * result. The output path is checked before a process is started, and the checked form replaces
 * the requested one on the command line. The reply goes through the reader below, so a field it
 * cannot read fails the whole call.
 */
#include "review/case_report.h"

#include "common/output_path.h"
#include "review/review_errors.h"

#include "sidecar/cli_call.h"
#include "sidecar/one_shot.h"
#include "state/json_read.h"

namespace review {

common::Result<ExportReportRequest> read_export_report_request(const common::Json& v) {
  if (!v.is_object()) return state::type_error(v, "struct ExportReportRequest", "");
  ExportReportRequest r;
  // The pointers lead into `r`, so one loop fills the four fields. They are tried in this order
  // and the first bad one is reported: with both `case_id` and `format` absent, the error names
  // `case_id`.
  for (auto [key, out] : {std::pair<const char*, std::string*>{"case_id", &r.case_id},
                          {"report", &r.report},
                          {"format", &r.format},
                          {"output_path", &r.output_path}}) {
    auto it = v.find(key);
    if (it == v.end()) return common::Error{std::string("missing field `") + key + "`"};
    auto s = state::read_json_string(*it, key);
    if (!s) return s.failure();
    *out = std::move(*s);
  }
  return r;
}

common::OJson to_json(const ExportReportResult& r) {
  common::OJson j;
  j["case_id"] = r.case_id;
  j["report"] = r.report;
  j["format"] = r.format;
  j["output_path"] = r.output_path;
  j["size_bytes"] = r.size_bytes;
  j["section_count"] = r.section_count;
  j["row_count"] = r.row_count;
  return j;
}

common::Result<ExportReportResult> read_export_report_result(const common::Json& v) {
  sidecar::ReplyFields f(v);
  ExportReportResult r;
  r.case_id = f.text("case_id");
  r.report = f.text("report");
  r.format = f.text("format");
  r.output_path = f.text("output_path");
  r.size_bytes = f.count("size_bytes");
  r.section_count = f.count("section_count");
  r.row_count = f.count("row_count");
  // The reader collects failures while the fields are taken, so this one test covers the seven
  // reads above.
  if (!f.ok()) return f.failure();
  return r;
}

// Each value shares one argument with its option, so a value that begins with a dash still belongs
// to that option.
std::vector<std::string> report_verb_args(const ExportReportRequest& req,
                                          std::string_view ui_lang) {
  return {"export",
          "--case-id=" + req.case_id,
          "--report=" + req.report,
          "--format=" + req.format,
          "--output=" + req.output_path,
          "--ui-lang=" + std::string(ui_lang)};
}

common::Result<ExportReportResult> export_case_report(state::AppState& state,
                                                      const ExportReportRequest& req) {
  auto output = common::checked_output_file(req.output_path);
  if (!output) return common::with_words("导出失败: ", output.failure());
  ExportReportRequest checked = req;
  checked.output_path = *output;
  auto out = sidecar::run_one_shot(
      sidecar::core_cli_command(state, report_verb_args(checked, state.ui_lang())),
      {.start_failed = "启动导出脚本失败",
       .wait_failed = "启动导出脚本失败",
       .exit_failed = "导出失败",
       .condense_stderr = false});
  // A failed start, wait or exit gets the same kind; the words before the detail tell them apart.
  if (!out) return sidecar::kinded_failure(ReviewErrorKind::kExportFailed, out.failure());
  return sidecar::read_reply<ExportReportResult>(*out, read_export_report_result,
                                                 "解析导出结果失败", /*quote_output=*/true);
}

}  // namespace review

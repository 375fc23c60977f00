// Case reports: the sidecar's `export` verb writes one table-shaped report of the project
// (documents, persons and seals, timeline, figures, review items) to a file the user chose.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"

namespace review {

struct ExportReportRequest {
  std::string case_id;
  std::string report;  // "dossier", "evidence_catalog", "timeline", "finance", "pending",
                       // "persons_stamps"; passed on unchecked
  std::string format;  // "docx", "md", "csv"
  std::string output_path;
};

struct ExportReportResult {
  std::string case_id;
  std::string report;
  std::string format;
  std::string output_path;
  std::uint64_t size_bytes = 0;
  std::uint64_t section_count = 0;
  std::uint64_t row_count = 0;
};

common::Result<ExportReportRequest> read_export_report_request(const common::Json& v);
common::OJson to_json(const ExportReportResult& r);
common::Result<ExportReportResult> read_export_report_result(const common::Json& v);

// The report's own words come in `ui_lang`, the interface's language.
std::vector<std::string> report_verb_args(const ExportReportRequest& req, std::string_view ui_lang);

// Errors: "启动导出脚本失败: …", "导出失败: {whole standard error}",
// "解析导出结果失败: {description} ({standard output})".
common::Result<ExportReportResult> export_case_report(state::AppState& state,
                                                      const ExportReportRequest& req);

}  // namespace review

// Handing the dictionary to the sidecar: the redacted export of the whole project
// (`redact-export`) and the owner-only backup of the token map (`redact-backup`). The core
// passes the request on and reads the verb's reply; the verbs write the files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_args.h"
#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"

namespace redaction {

struct RedactExportRequest {
  std::string case_id;
  std::string mode;  // "single_md", "single_docx", "folder_md"; passed on unchecked
  std::string output_path;
  std::optional<bool> include_summary;  // none: true
};

struct RedactExportResult {
  std::string case_id;
  std::string export_mode;
  std::string output_path;
  std::uint64_t size_bytes = 0;
  std::uint64_t docs_exported = 0;
  std::uint64_t pages_exported = 0;
  std::uint64_t total_replacements = 0;
  std::uint64_t unique_tokens_used = 0;
  std::uint64_t enabled_rules = 0;
  std::vector<std::string> residual_warnings;
};

struct RedactBackupResult {
  std::string case_id;
  std::string output_path;
  std::uint64_t entry_count = 0;
  std::uint64_t size_bytes = 0;
};

// The argument `req`: case_id, mode and output_path required texts, include_summary a boolean
// or null; other keys ignored.
common::Result<RedactExportRequest> read_export_request(const common::Json& v);
common::OJson to_json(const RedactExportResult& r);
common::OJson to_json(const RedactBackupResult& r);
common::Result<RedactExportResult> read_export_result(const common::Json& v);
common::Result<RedactBackupResult> read_backup_result(const common::Json& v);

// The verb's arguments after the database and vault options; `ui_lang` words the bundle's own
// texts (its title, notice, overview and page labels).
std::vector<std::string> export_verb_args(const RedactExportRequest& req,
                                          const std::string& ui_lang);

// Errors: "启动脱敏导出失败: …", "脱敏导出失败: {condensed standard error}",
// "解析脱敏导出结果失败: {description} ({standard output})".
common::Result<RedactExportResult> export_redacted_bundle(state::AppState& state,
                                                          const RedactExportRequest& req);

// Errors: "备份对照表失败: {system error | whole standard error}",
// "解析备份结果失败: {description} ({standard output})".
common::Result<RedactBackupResult> export_redaction_map_backup(
    state::AppState& state, const ExportRedactionMapBackupArgs& args);

}  // namespace redaction

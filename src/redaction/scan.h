// The redaction scan: the sidecar's `redact-scan` fills the project's dictionary with entries of
// source "auto" and answers its counts.
#pragma once

#include <cstdint>
#include <string>

#include "command_args.h"
#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"

namespace redaction {

struct RedactionScanResult {
  std::string case_id;
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t total_entries = 0;
  std::uint64_t enabled_entries = 0;
};

common::OJson to_json(const RedactionScanResult& r);
// Every field required, none twice; other keys ignored.
common::Result<RedactionScanResult> read_scan_result(const common::Json& v);

// The one-time schema check, then the verb. Errors: the schema step's text,
// "启动敏感词扫描失败: …", "敏感词扫描失败: {condensed standard error}",
// "解析扫描结果失败: {reader's description}".
common::Result<RedactionScanResult> scan_case_redaction(state::AppState& state,
                                                        const ScanCaseRedactionArgs& args);

}  // namespace redaction

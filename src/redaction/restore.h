// Restoring text and files that come back with tokens: the sidecar's `redact-restore-text`
// (the text on standard input) and `redact-restore-file` put each entry's sensitive text back
// in place of its token.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command_args.h"
#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"

namespace redaction {

struct RestoreTextResult {
  std::string restored_text;
  std::uint64_t exact_replacements = 0;
  std::uint64_t fuzzy_replacements = 0;
  std::uint64_t unique_tokens_restored = 0;
  std::vector<std::string> unresolved_tokens;
};

struct RestoreFileResult {
  std::string case_id;
  std::string input_path;
  std::string output_path;
  std::string format;
  std::uint64_t exact_replacements = 0;
  std::uint64_t fuzzy_replacements = 0;
  std::vector<std::string> unresolved_tokens;
  std::uint64_t size_bytes = 0;
};

common::OJson to_json(const RestoreTextResult& r);
common::OJson to_json(const RestoreFileResult& r);
common::Result<RestoreTextResult> read_restore_text_result(const common::Json& v);
common::Result<RestoreFileResult> read_restore_file_result(const common::Json& v);

// The text goes to the child on standard input as {"text": …} while its reply is read, so any
// size of text on either side completes. Errors: "启动文本还原失败: …", "等待文本还原失败: …",
// "文本还原失败: {whole standard error}", "解析还原结果失败: {description} ({what was
// printed})". The reply carries the restored, confidential text: an unreadable one is
// described by its size, never quoted.
common::Result<RestoreTextResult> restore_redacted_text(state::AppState& state,
                                                        const RestoreRedactedTextArgs& args);

// Whether the output path names the input file: the same path once links are resolved, or
// the same file (device and inode).
bool names_same_file(const std::string& input_path, const std::string& output_path);

// Errors: "文件还原失败: 输出文件不能是输入文件本身" (nothing started),
// "启动文件还原失败: …", "文件还原失败: {whole standard error}",
// "解析文件还原结果失败: {description} ({standard output})".
common::Result<RestoreFileResult> restore_redacted_file(state::AppState& state,
                                                        const RestoreRedactedFileArgs& args);

}  // namespace redaction

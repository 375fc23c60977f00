/*
 * Sends tokenised text or a tokenised file through one run of the core command line and reads the
 * JSON reply into a typed result. The text call passes its input on standard input and gets the
 * restored text back in the reply. The file call passes two checked paths and gets back a report
 * about the file. Before starting anything, it uses names_same_file to refuse an output that is
 * the input.
 */
#include "redaction/restore.h"

#include "common/output_path.h"
#include "redaction/redaction_errors.h"

#include <sys/stat.h>

#include <filesystem>

#include "sidecar/cli_call.h"
#include "sidecar/one_shot.h"

namespace redaction {

common::OJson to_json(const RestoreTextResult& r) {
  common::OJson j;
  j["restored_text"] = r.restored_text;
  j["exact_replacements"] = r.exact_replacements;
  j["fuzzy_replacements"] = r.fuzzy_replacements;
  j["unique_tokens_restored"] = r.unique_tokens_restored;
  j["unresolved_tokens"] = r.unresolved_tokens;
  return j;
}

// Uses the same keys as read_restore_file_result, so the two have to change together.
common::OJson to_json(const RestoreFileResult& r) {
  common::OJson j;
  j["case_id"] = r.case_id;
  j["input_path"] = r.input_path;
  j["output_path"] = r.output_path;
  j["format"] = r.format;
  j["exact_replacements"] = r.exact_replacements;
  j["fuzzy_replacements"] = r.fuzzy_replacements;
  j["unresolved_tokens"] = r.unresolved_tokens;
  j["size_bytes"] = r.size_bytes;
  return j;
}

// The reads are not checked one by one; the ok() test after the last decides whether the result is
// returned at all.
common::Result<RestoreTextResult> read_restore_text_result(const common::Json& v) {
  sidecar::ReplyFields f(v);
  RestoreTextResult r;
  r.restored_text = f.text("restored_text");
  r.exact_replacements = f.count("exact_replacements");
  r.fuzzy_replacements = f.count("fuzzy_replacements");
  r.unique_tokens_restored = f.count("unique_tokens_restored");
  r.unresolved_tokens = f.text_list("unresolved_tokens");
  if (!f.ok()) return f.failure();
  return r;
}

common::Result<RestoreFileResult> read_restore_file_result(const common::Json& v) {
  sidecar::ReplyFields f(v);
  RestoreFileResult r;
  r.case_id = f.text("case_id");
  r.input_path = f.text("input_path");
  r.output_path = f.text("output_path");
  r.format = f.text("format");
  r.exact_replacements = f.count("exact_replacements");
  r.fuzzy_replacements = f.count("fuzzy_replacements");
  r.unresolved_tokens = f.text_list("unresolved_tokens");
  r.size_bytes = f.count("size_bytes");
  if (!f.ok()) return f.failure();
  return r;
}

common::Result<RestoreTextResult> restore_redacted_text(state::AppState& state,
                                                        const RestoreRedactedTextArgs& args) {
  auto cmd = sidecar::core_cli_command(state, {"redact-restore-text", "--case-id=" + args.case_id});
  // Only the case id is an argument. On standard input the text is free of the system's limit on
  // argument length and does not show in process listings.
  const std::string input = sidecar::config_text(common::Json{{"text", args.text}});
  auto out = sidecar::run_one_shot(std::move(cmd), input,
                                   {"启动文本还原失败", "等待文本还原失败", "文本还原失败",
                                    /*condense_stderr=*/false});
  // A failed run gets the restore kind here, while a reply that cannot be read takes the separate
  // way below.
  if (!out) return sidecar::kinded_failure(RedactionErrorKind::kRestoreTextFailed, out.failure());
  auto r =
      sidecar::read_reply<RestoreTextResult>(*out, read_restore_text_result, "解析还原结果失败",
                                             /*quote_output=*/false);
  // The size counts bytes, not characters; a common Chinese character takes three in UTF-8.
  if (!r) {
    return common::with_words_after(r.failure(), " (标准输出 " + std::to_string(out->size()) +
                                                     " 字节，含还原后的敏感原文，不予显示)");
  }
  return r;
}

// Compares resolved paths first and file identity second, because neither is enough alone: the
// paths also work for a file that does not exist yet, and the identity finds two names of one
// file.
bool names_same_file(const std::string& input_path, const std::string& output_path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // weakly_canonical resolves links in the part that exists and tidies the rest, so a missing
  // output can be compared. With no directory x, "/d/x/../a.md" becomes "/d/a.md" and matches that
  // input.
  fs::path in = fs::weakly_canonical(fs::absolute(input_path, ec), ec);
  // If resolving fails, the path is only tidied as text: dots are removed, but no link is
  // followed.
  if (ec) in = fs::path(input_path).lexically_normal();
  std::error_code ec2;
  fs::path out = fs::weakly_canonical(fs::absolute(output_path, ec2), ec2);
  if (ec2) out = fs::path(output_path).lexically_normal();
  if (in == out) return true;
  struct stat a {
  }, b{};
  // If either file cannot be examined, as with an output not yet written, there is no identity to
  // compare and the answer is no.
  if (::stat(input_path.c_str(), &a) != 0 || ::stat(output_path.c_str(), &b) != 0) return false;
  // Hard links have different paths but share device and inode. Both are compared because an inode
  // number is unique only within its device.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

common::Result<RestoreFileResult> restore_redacted_file(state::AppState& state,
                                                        const RestoreRedactedFileArgs& args) {
  auto input = common::checked_output_path(args.input_path);
  if (!input) {
    // Editing a copy of the error puts the words that name the input file before its text and
    // leaves the rest of the error as it was.
    common::Error refused = input.failure();
    refused.text = "文件还原失败: 输入文件" + refused.text;
    return refused;
  }
  auto output = common::checked_output_file(args.output_path);
  if (!output) return common::with_words("文件还原失败: ", output.failure());
  // Works on the checked paths, the same ones the verb receives, so the comparison concerns the
  // files that would really be used.
  if (names_same_file(*input, *output))
    return redaction_error(RedactionErrorKind::kRestoreIntoInput);
  auto cmd = sidecar::core_cli_command(state, {"redact-restore-file", "--case-id=" + args.case_id,
                                               "--input=" + *input, "--output=" + *output});
  auto out = sidecar::run_one_shot(std::move(cmd), {.start_failed = "启动文件还原失败",
                                                    .wait_failed = "启动文件还原失败",
                                                    .exit_failed = "文件还原失败",
                                                    .condense_stderr = false});
  if (!out) return sidecar::kinded_failure(RedactionErrorKind::kRestoreFileFailed, out.failure());
  return sidecar::read_reply<RestoreFileResult>(*out, read_restore_file_result,
                                                "解析文件还原结果失败", /*quote_output=*/true);
}

}  // namespace redaction

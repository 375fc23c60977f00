/*
 * Carries the steps the organizing verbs share: naming a failure, running the sidecar, hiding a
 * key in error texts and vetting a target folder. A verb calls check_target_dir where it will
 * write, then run_organize_call, which sends the arguments and optional document and turns a
 * failure into one of the verb's kind. Masking comes last, on the finished error, so it covers the
 * words added on the way. Nothing is kept between calls.
 */
#include "organize/organize_call.h"
#include "common/output_path.h"

#include "db/cases.h"
#include "sidecar/one_shot.h"
#include "state/text_util.h"

namespace organize {

namespace {

// Six bullets of three bytes each in UTF-8, so size() is 18 and not 6; mask_secret relies on that
// byte count to step over it.
constexpr std::string_view kSecretMask = "••••••";
// Shorter keys are not looked for: they could match ordinary words of a message.
constexpr std::size_t kMinSecret = 6;

}  // namespace

std::string mask_secret(std::string text, const std::string& secret) {
  // This also stops an empty secret, which find would match at every position, so that the loop
  // below would never end.
  if (secret.size() < kMinSecret) return text;
  // The search resumes behind the inserted mask, never inside it. With "abcdef" found at 4 in "key
  // abcdef", the next search starts at 22, the end of the new text.
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kSecretMask.size())) {
    text.replace(at, secret.size(), kSecretMask);
  }
  return text;
}

// There is no default case, so a compiler with switch warnings can point out a new kind that has
// no name here. The last return serves only a value outside the enumeration.
std::string_view error_kind_name(OrganizeError kind) {
  switch (kind) {
    case OrganizeError::kCatalogsFailed:
      return "organize.catalogs_failed";
    case OrganizeError::kPlanFailed:
      return "organize.plan_failed";
    case OrganizeError::kApplyFailed:
      return "organize.apply_failed";
    case OrganizeError::kFilingFailed:
      return "organize.filing_failed";
    case OrganizeError::kExportFailed:
      return "organize.export_failed";
    case OrganizeError::kAuditFailed:
      return "organize.audit_failed";
    case OrganizeError::kScanFailed:
      return "organize.scan_failed";
    case OrganizeError::kFinalizeFailed:
      return "organize.finalize_failed";
    case OrganizeError::kSemanticPlanFailed:
      return "organize.semantic_plan_failed";
    case OrganizeError::kSemanticApplyFailed:
      return "organize.semantic_apply_failed";
    case OrganizeError::kSemanticExportFailed:
      return "organize.semantic_export_failed";
  }
  return "";
}

// Returns literals, so callers may keep the pointer. A new kind needs its words here as well as
// its name in error_kind_name.
const char* failed_words(OrganizeError kind) {
  switch (kind) {
    case OrganizeError::kCatalogsFailed:
      return "检测目录/题录失败";
    case OrganizeError::kPlanFailed:
      return "生成整理方案失败";
    case OrganizeError::kApplyFailed:
      return "执行文献整理失败";
    case OrganizeError::kFilingFailed:
      return "生成文献归档预案失败";
    case OrganizeError::kExportFailed:
      return "导出实体文献目录失败";
    case OrganizeError::kAuditFailed:
      return "文献目录体检失败";
    case OrganizeError::kScanFailed:
      return "增量扫描失败";
    case OrganizeError::kFinalizeFailed:
      return "增量归位同步失败";
    case OrganizeError::kSemanticPlanFailed:
      return "文件语义理解分析失败";
    case OrganizeError::kSemanticApplyFailed:
      return "应用语义整理失败";
    case OrganizeError::kSemanticExportFailed:
      return "导出自定义语义目录失败";
  }
  return "";
}

common::Error organize_error(OrganizeError kind, common::ErrorFields fields) {
  // Built before `fields` is moved from in the next statement. For kScanFailed with the detail
  // "timeout" the text is "增量扫描失败: timeout".
  std::string text = std::string(failed_words(kind)) + ": " + common::error_field(fields, "detail");
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

common::Result<common::Json> run_organize_call(const state::AppState& app, OrganizeError kind,
                                               const std::vector<std::string>& args,
                                               const sidecar::CallMessages& messages) {
  // An empty optional means no document at all, which is not the same as sending an empty one.
  const std::optional<std::string> no_document;
  return run_organize_call(app, kind, args, no_document, messages);
}

common::Result<common::Json> run_organize_call(const state::AppState& app, OrganizeError kind,
                                               const std::vector<std::string>& args,
                                               const std::optional<std::string>& stdin_doc,
                                               const sidecar::CallMessages& messages,
                                               const std::string& secret) {
  auto r = sidecar::run_json_call(sidecar::core_cli_command(app, args), stdin_doc, messages);
  if (!r) {
    common::Error masked = sidecar::kinded_failure(kind, r.failure());
    // The key may stand in the message and again in a field such as "detail", so both are masked
    // before the error leaves.
    masked.text = mask_secret(std::move(masked.text), secret);
    for (auto& [name, value] : masked.kind.fields) value = mask_secret(std::move(value), secret);
    return masked;
  }
  return r;
}

common::Status check_target_dir(const std::string& target_dir, const std::string& exit_failed) {
  // Must come before front(), which is undefined on an empty string. Trimming serves this test
  // only: " /out" passes it, then is refused below as relative because its first character is a
  // space.
  if (state::trim_ws(target_dir).empty())
    return common::kinded_error(common::OutputPathError::kMissing,
                                exit_failed + ": 未指定目标文件夹");
  if (target_dir.front() != '/') {
    return common::kinded_error(common::OutputPathError::kRelative,
                                exit_failed + ": 目标文件夹必须是绝对路径：" + target_dir,
                                {{"path", target_dir}});
  }
  // The rules of every folder an export fills: taken as given, an existing folder or a new one,
  // never a file or a system folder.
  auto checked = common::checked_output_folder(target_dir);
  if (!checked) return common::with_words(exit_failed + ": ", checked.failure());
  return common::ok_status();
}

// Absent, empty and whitespace-only text all give nullopt, so a caller has a single case to test.
std::optional<std::string> non_blank(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = state::trim_ws(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace organize

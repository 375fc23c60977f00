/*
 * Maps each failure kind to its dotted name and builds its Chinese text. Callers give a kind and
 * its fields; redaction_error words the text from them and returns kind, text and fields together.
 * Neither switch has a default, so a new kind needs a case in both.
 */
#include "redaction/redaction_errors.h"

#include "redaction/dictionary.h"
#include "redaction/tokens.h"

namespace redaction {

std::string_view error_kind_name(RedactionErrorKind kind) {
  switch (kind) {
    case RedactionErrorKind::kEntryNotFound:
      return "redaction.entry_not_found";
    case RedactionErrorKind::kEmptyText:
      return "redaction.empty_text";
    case RedactionErrorKind::kNoUniqueToken:
      return "redaction.no_unique_token";
    case RedactionErrorKind::kRestoreIntoInput:
      return "redaction.restore_into_input";
    case RedactionErrorKind::kScanFailed:
      return "redaction.scan_failed";
    case RedactionErrorKind::kBackupFailed:
      return "redaction.backup_failed";
    case RedactionErrorKind::kRestoreTextFailed:
      return "redaction.restore_text_failed";
    case RedactionErrorKind::kRestoreFileFailed:
      return "redaction.restore_file_failed";
    case RedactionErrorKind::kExportFailed:
      return "redaction.export_failed";
  }
  // Reached only by a value that is none of the named kinds, since each case returns.
  return "";
}

common::Error redaction_error(RedactionErrorKind kind, common::ErrorFields fields) {
  std::string text;
  // Words a failed call: the detail "disk full" under kScanFailed gives "敏感词扫描失败: disk full". It
  // captures `fields` by reference and so must run before they are moved.
  const auto detail = [&](const char* words) {
    return std::string(words) + ": " + common::error_field(fields, "detail");
  };
  switch (kind) {
    case RedactionErrorKind::kEntryNotFound:
      text = "脱敏规则不存在: " + common::error_field(fields, "id");
      break;
    case RedactionErrorKind::kEmptyText:
      text = kEmptyTextMessage;
      break;
    case RedactionErrorKind::kNoUniqueToken:
      text = kNoUniqueTokenText;
      break;
    case RedactionErrorKind::kRestoreIntoInput:
      text = "文件还原失败: 输出文件不能是输入文件本身，请另选保存位置";
      break;
    case RedactionErrorKind::kScanFailed:
      text = detail("敏感词扫描失败");
      break;
    case RedactionErrorKind::kBackupFailed:
      text = detail("备份对照表失败");
      break;
    case RedactionErrorKind::kRestoreTextFailed:
      text = detail("文本还原失败");
      break;
    case RedactionErrorKind::kRestoreFileFailed:
      text = detail("文件还原失败");
      break;
    case RedactionErrorKind::kExportFailed:
      text = detail("脱敏导出失败");
      break;
  }
  // The fields are moved last, after the text has been made from them.
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

}  // namespace redaction

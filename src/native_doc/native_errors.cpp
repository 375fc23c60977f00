/*
 * Makes the refusals met while reading originals, each a kind with its fields and a Chinese text
 * built from them. native_doc_error puts the text together; workbook_too_large and unreadable fill
 * in the fields and go through it, except that unreadable lets a cause with a kind of its own keep
 * it. Field names are plain strings, so a caller's spelling must match the one looked up here.
 */
#include "native_doc/native_errors.h"

#include <string>

#include "native_doc/delimited.h"
#include "native_doc/text_decode.h"
#include "native_doc/workbook_model.h"

namespace native_doc {

namespace {

// Only kTableUnreadable is told apart; another kind would get the workbook's words, so this is
// meant for the two unreadable kinds.
std::string_view unreadable_words(NativeDocError kind) {
  return kind == NativeDocError::kTableUnreadable ? kDelimitedUnreadable : "无法打开电子表格: ";
}

// The words of a failed read of the original, by what was being read.
std::string_view original_words(std::string_view what) {
  if (what == "markdown") return "读取 Markdown 原件失败: ";
  if (what == "text") return "读取文本原件失败: ";
  if (what == "word") return "读取 Word 原件失败: ";
  if (what == "media") return "读取录音/视频原件失败: ";
  // "info" has no test above and ends up here, as an unknown value would.
  return "无法读取原件文件信息: ";
}

}  // namespace

std::string_view error_kind_name(NativeDocError kind) {
  switch (kind) {
    case NativeDocError::kTooLarge:
      return "native_doc.too_large";
    case NativeDocError::kTableUnreadable:
      return "native_doc.table_unreadable";
    case NativeDocError::kWorkbookUnreadable:
      return "native_doc.workbook_unreadable";
    case NativeDocError::kWordTooLarge:
      return "native_doc.word_too_large";
    case NativeDocError::kMediaTooLarge:
      return "native_doc.media_too_large";
    case NativeDocError::kUndecodable:
      return "native_doc.undecodable";
    case NativeDocError::kNotNative:
      return "native_doc.not_native";
    case NativeDocError::kOriginalUnreadable:
      return "native_doc.original_unreadable";
  }
  // Reached only by a value without a case above. A new enumerator needs one here and in
  // native_doc_error, where its text would otherwise stay empty.
  return "";
}

common::Error native_doc_error(NativeDocError kind, common::ErrorFields fields) {
  const std::string detail = common::error_field(fields, "detail");
  std::string text;
  switch (kind) {
    case NativeDocError::kTooLarge:
      text = "内容超出读取上限（最多 " + common::error_field(fields, "cells") + " 个单元格、" +
             common::error_field(fields, "mib") + " MiB 文字），已拒绝读取";
      break;
    case NativeDocError::kTableUnreadable:
    case NativeDocError::kWorkbookUnreadable:
      text = std::string(unreadable_words(kind)) + detail;
      break;
    case NativeDocError::kWordTooLarge:
      text = "Word 原件体积过大 (" + common::error_field(fields, "size_mb") + " MB)";
      break;
    case NativeDocError::kMediaTooLarge:
      text = "录音/视频原件过大 (" + common::error_field(fields, "size_mb") + " MB)，超过页内播放上限 " +
             common::error_field(fields, "limit_mb") + " MB，请用系统播放器打开";
      break;
    case NativeDocError::kUndecodable:
      text = std::string(kUndecodableText);
      break;
    case NativeDocError::kNotNative:
      text = "该格式 (." + common::error_field(fields, "ext") + ") 不属于原生直读电子文档";
      break;
    case NativeDocError::kOriginalUnreadable:
      text = std::string(original_words(common::error_field(fields, "what"))) + detail;
      break;
  }
  // The fields are moved last because the cases above still read them.
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

common::Error workbook_too_large() {
  // The text bound is given in whole MiB: shifting by 20 divides by 1,048,576 and drops the
  // remainder, so 67,108,864 bytes would read as 64.
  return native_doc_error(NativeDocError::kTooLarge,
                          {{"cells", std::to_string(wb::kMaxWorkbookCells)},
                           {"mib", std::to_string(wb::kMaxWorkbookTextBytes >> 20)}});
}

common::Error unreadable(NativeDocError kind, const common::Error& cause) {
  // Here with_words gets the prefix directly, while the other path has native_doc_error put it
  // before the detail; both take it from unreadable_words, which keeps the wording in step.
  if (!cause.kind.name.empty()) return common::with_words(unreadable_words(kind), cause);
  return native_doc_error(kind, {{"detail", cause.text}});
}

}  // namespace native_doc

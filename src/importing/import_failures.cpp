/*
 * Turns failure codes and kinds into error values that carry a kind, its fields and a Chinese
 * text. An engine's code is looked up in one table to find its kind, and the same table gives the
 * code back when the text is made. Codes outside the table share one general kind, which therefore
 * has to carry the code among its fields. Failures that do not come from an engine code enter
 * directly by their kind.
 */
#include "importing/import_failures.h"

#include <array>
#include <utility>

#include "importing/import_scan.h"

namespace importing {
namespace {

using K = ImportFailure;

// The kinds named after one engine code each: the code in the text, the engine's line after it.
constexpr std::array<std::pair<K, std::string_view>, 14> kEngineCodes{{
    {K::kPdfEncrypted, "PDF_ENCRYPTED"},
    {K::kFileUnreadable, "FILE_UNREADABLE"},
    {K::kTooLarge, "OFFICE_TOO_LARGE"},
    {K::kUnsafeContent, "OFFICE_UNSAFE"},
    {K::kSheetsUnreadable, "SHEETS_UNREADABLE"},
    {K::kBadPages, "BAD_PAGES"},
    {K::kPdfEmpty, "PDF_EMPTY"},
    {K::kInputMissing, "INPUT_MISSING"},
    {K::kToolMissing, "TOOL_MISSING"},
    {K::kSpeechBadReply, "ASR_BAD_REPLY"},
    {K::kEngineCrash, "ENGINE_CRASH"},
    {K::kQuotaExhausted, "QUOTA_EXHAUSTED"},
    {K::kNetwork, "NETWORK_ERROR"},
    {K::kAuthOrModel, "AUTH_OR_MODEL_ERROR"},
}};

// Empty for a kind that is not in the table, such as kSpawnFailed; the default text below relies
// on its kinds being there.
std::string_view code_of(K kind) {
  for (const auto& [k, code] : kEngineCodes)
    if (k == kind) return code;
  return {};
}

}  // namespace

std::string_view error_kind_name(ImportFailure kind) {
  // There is no default, so a compiler that checks enum switches can point out a kind without a
  // name. The empty name after the switch is reached only by a value outside the enum.
  switch (kind) {
    case K::kPdfEncrypted:
      return "import.pdf_encrypted";
    case K::kFileUnreadable:
      return "import.file_unreadable";
    case K::kTooLarge:
      return "import.too_large";
    case K::kUnsafeContent:
      return "import.unsafe_content";
    case K::kSheetsUnreadable:
      return "import.sheets_unreadable";
    case K::kBadPages:
      return "import.bad_pages";
    case K::kPdfEmpty:
      return "import.pdf_empty";
    case K::kInputMissing:
      return "import.input_missing";
    case K::kToolMissing:
      return "import.tool_missing";
    case K::kSpeechBadReply:
      return "import.speech_bad_reply";
    case K::kEngineCrash:
      return "import.engine_crash";
    case K::kEngineFailed:
      return "import.engine_failed";
    case K::kQuotaExhausted:
      return "import.quota_exhausted";
    case K::kNetwork:
      return "import.network";
    case K::kAuthOrModel:
      return "import.auth_or_model";
    case K::kSpawnFailed:
      return "import.spawn_failed";
    case K::kWaitFailed:
      return "import.wait_failed";
    case K::kStoreStartFailed:
      return "import.store_start_failed";
    case K::kStoreFailed:
      return "import.store_failed";
    case K::kUnsupportedType:
      return "import.unsupported_type";
    case K::kCloudTimeout:
      return "import.cloud_timeout";
    case K::kFileGone:
      return "import.file_gone";
    case K::kArchiveEmpty:
      return "import.archive_empty";
  }
  return "";
}

// Matches the whole code exactly. "PDF_EMPTY" gives kPdfEmpty, while "RUNNER_EXIT_3", an empty
// code or any other unlisted one gives kEngineFailed.
ImportFailure import_failure_of(std::string_view code) {
  for (const auto& [kind, c] : kEngineCodes)
    if (c == code) return kind;
  return K::kEngineFailed;
}

common::Error import_failure(ImportFailure kind, common::ErrorFields fields) {
  // Taken out as strings of their own before the fields are moved into the error at the end.
  const std::string detail = common::error_field(fields, "detail");
  const std::string name = common::error_field(fields, "name");
  std::string text;
  switch (kind) {
    // The text of this kind and the next two is fixed; a detail passed with them still travels in
    // the error's fields.
    case K::kQuotaExhausted:
      text = "算力额度已耗尽（已完成页已保留断点缓存，未转本地 OCR；充值或换 Key 后可一键续传）";
      break;
    case K::kNetwork:
      text = "网络连接中断或超时（已完成页已保留断点缓存，未转本地 OCR；恢复网络后可一键续传）";
      break;
    case K::kAuthOrModel:
      text = "API Key 无效或所选模型不支持视觉输入（未转本地 OCR；请在设置检查模型/Key）";
      break;
    case K::kEngineFailed:
      text = "解析失败 (" + common::error_field(fields, "code") + "): " + detail;
      break;
    case K::kSpawnFailed:
      text = "无法启动 Python 边车: " + detail;
      break;
    case K::kWaitFailed:
      text = "等待解析进程失败: " + detail;
      break;
    case K::kStoreStartFailed:
      text = "启动入库脚本失败: " + detail;
      break;
    case K::kStoreFailed:
      text = "入库失败: " + detail;
      break;
    case K::kUnsupportedType:
      text = unimportable_type_text(name, common::error_field(fields, "ext"));
      break;
    case K::kCloudTimeout:
      text = "云盘文件《" + name +
             "》连续 45 秒无下载进展已自动跳过。请先在 iCloud / OneDrive / "
             "网盘客户端将其下载到本机后再增量扫描。";
      break;
    case K::kFileGone:
      text = "文件已不在原位置: " + common::error_field(fields, "path");
      break;
    case K::kArchiveEmpty:
      text = "压缩包《" + name + "》内未发现可解析文献或解析未完成";
      break;
    default:
      // Serves the table's kinds without a case above: kBadPages with the detail "9-12" gives
      // "解析失败 (BAD_PAGES): 9-12". A new kind with neither a case nor a table entry would show
      // empty brackets here.
      text = "解析失败 (" + std::string(code_of(kind)) + "): " + detail;
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

common::Error engine_failure(const std::string& code, const std::string& detail) {
  const ImportFailure kind = import_failure_of(code);
  // Only the general kind needs the code as a field, because many codes share it; for the others
  // the kind alone leads back to the code through the table.
  if (kind == K::kEngineFailed) return import_failure(kind, {{"code", code}, {"detail", detail}});
  return import_failure(kind, {{"detail", detail}});
}

}  // namespace importing

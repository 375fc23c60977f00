/*
 * Words each log line in Chinese from its kind and named fields, and maps kinds to event names and
 * back through one table. log_line chooses the sentence by kind, then hands the same fields on
 * beside the kind's name, so the text and the event data rest on the same values.
 */
#include "importing/log_lines.h"

#include <array>
#include <utility>

#include "importing/import_scan.h"

namespace importing {
namespace {

using L = LogLine;

// A new kind needs a row here and a larger count. If the count is raised without a row, the spare
// row holds the first enumerator with an empty name, and log_line_of would answer kSourceRead for
// an empty string.
constexpr std::array<std::pair<L, std::string_view>, 19> kNames{{
    {L::kSourceRead, "import_log.source_read"},
    {L::kPageStarted, "import_log.page_started"},
    {L::kPageDone, "import_log.page_done"},
    {L::kPageRetry, "import_log.page_retry"},
    {L::kContentUnavailable, "import_log.content_unavailable"},
    {L::kLocalOcrDone, "import_log.local_ocr_done"},
    {L::kModerationFallback, "import_log.moderation_fallback"},
    {L::kEnginePaused, "import_log.engine_paused"},
    {L::kEngineError, "import_log.engine_error"},
    {L::kEngineEvent, "import_log.engine_event"},
    {L::kSkippedCancelled, "import_log.skipped_cancelled"},
    {L::kReadCancelled, "import_log.read_cancelled"},
    {L::kReadStopped, "import_log.read_stopped"},
    {L::kCloudFetching, "import_log.cloud_fetching"},
    {L::kCloudCancelled, "import_log.cloud_cancelled"},
    {L::kUnpackingArchive, "import_log.unpacking_archive"},
    {L::kEntryLeftOut, "import_log.entry_left_out"},
    {L::kWaitingForHalt, "import_log.waiting_for_halt"},
    {L::kStoredByOther, "import_log.stored_by_other"},
}};

// The first step's line, after the kind of source the engine read (a PDF when it names none).
std::string source_read_text(const std::string& source, const std::string& n) {
  // An empty source is worded as a PDF, and a word matched by none of these tests gets the general
  // sentence at the end.
  if (source.empty() || source == "pdf") return "PDF 渲染完成，共 " + n + " 页";
  if (source == "image") return "图像已载入，共 " + n + " 页";
  if (source == "docx") return "Word 文档已读取，共 " + n + " 页";
  if (source == "spreadsheet") return "工作簿已读取，共 " + n + " 张工作表";
  if (source == "delimited") return "表格文件已读取，共 " + n + " 页";
  if (source == "text") return "文本文件已读取，共 " + n + " 页";
  // Audio and video lines leave out the total, since they announce a transcription that is about
  // to start.
  if (source == "audio") return "音频已载入，开始语音转写";
  if (source == "video") return "视频已载入，开始语音转写";
  return "文件已读取，共 " + n + " 页";
}

}  // namespace

std::string_view log_line_name(LogLine line) {
  for (const auto& [l, name] : kNames)
    if (l == line) return name;
  // A kind without a row gets an empty name rather than an error, and log_line would pass that on
  // as the event's kind.
  return {};
}

std::optional<LogLine> log_line_of(std::string_view name) {
  for (const auto& [l, n] : kNames)
    if (n == name) return l;
  return std::nullopt;
}

LogWords log_line(LogLine line, common::ErrorFields fields) {
  auto f = [&fields](std::string_view key) { return common::error_field(fields, key); };
  const std::string name = f("name");
  std::string text;
  switch (line) {
    case L::kSourceRead:
      text = source_read_text(f("source"), f("total"));
      break;
    case L::kPageStarted:
      // The place among the pages read counts against their total; a page of a selection
      // names its own number too.
      text = f("position") == f("page") || f("position").empty()
                 ? "正在解析第 " + f("page") + " / " + f("total") + " 页…"
                 : "正在解析所选第 " + f("position") + " / " + f("total") + " 页（第 " + f("page") +
                       " 页）…";
      break;
    case L::kPageDone:
      // Position 2 of 3 on page 7 gives "所选第 2 / 3 页完成（第 7 页）". When position equals page, or is
      // empty, the short form is used, even for a page of a selection.
      text = f("position") == f("page") || f("position").empty()
                 ? "第 " + f("page") + " / " + f("total") + " 页完成"
                 : "所选第 " + f("position") + " / " + f("total") + " 页完成（第 " + f("page") + " 页）";
      // Seconds of "1.5" add " (1.5s)", and an empty value adds nothing. The fallback note needs
      // exactly "yes".
      if (!f("seconds").empty()) text += " (" + f("seconds") + "s)";
      if (f("ocr_fallback") == "yes") text += " · 本机截图OCR保底";
      break;
    case L::kPageRetry:
      text = "第 " + f("page") + " 页触发重试：" + f("reason");
      break;
    case L::kContentUnavailable:
      text = "第 " + f("page") + " / " + f("total") + " 页未提取到内容：" + f("reason");
      break;
    case L::kLocalOcrDone:
      text = "本机离线高精度字形预识别完成（" + f("pages") + " 页）";
      break;
    case L::kModerationFallback:
      text = "🛡️ 第 " + f("page") +
             " 页触发云端内容风控，已自动切换 300 DPI 页面截图本机离线 OCR（识别 " + f("chars") +
             " 字）";
      break;
    case L::kEnginePaused:
      text = f("detail").empty() ? std::string("已保护断点缓存并暂停") : f("detail");
      break;
    case L::kEngineError:
      text = "错误 [" + f("code") + "]：" + f("detail");
      break;
    case L::kEngineEvent:
      text = "事件: " + f("event");
      break;
    case L::kSkippedCancelled:
      text = "已跳过《" + name + "》（任务已取消）";
      break;
    case L::kReadCancelled:
      text = "《" + name + "》已取消解析";
      break;
    case L::kReadStopped:
      text = "《" + name + "》解析已中止（已完成页已保留断点缓存）";
      break;
    case L::kCloudFetching:
      // The 45s is fixed text, not a field, so it does not follow the limit a fetch is given.
      text = "正在请求云盘下载《" + name + "》到本地（可随时中止，45s 无响应自动跳过）…";
      break;
    case L::kCloudCancelled:
      text = "已中止云盘下载《" + name + "》";
      break;
    case L::kUnpackingArchive:
      text = "正在解包云盘压缩包《" + name + "》…";
      break;
    case L::kEntryLeftOut:
      // The wording is shared with the import scan, so a refused type reads the same in both
      // places.
      text = unimportable_type_text(name, f("ext"));
      break;
    case L::kWaitingForHalt:
      text = "已暂停等待处理（" + f("reason") + "）";
      break;
    case L::kStoredByOther:
      text = "《" + name + "》已由同时进行的另一个导入任务入库，未重复导入";
      break;
  }
  // The fields are moved out last because f reads them by reference, so any new wording must be
  // finished before this point.
  return LogWords{std::move(text),
                  common::ErrorKind{std::string(log_line_name(line)), std::move(fields)}};
}

}  // namespace importing

// One file through the import pipeline, against a scripted engine run as a real child process:
// the event stream, the exit-code rules, the run folder, and engines that crash, hang, print
// junk, flood their standard error or leave helpers behind.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "import_fixture.h"
#include "importing/import_item.h"

namespace {

using common::Json;
using import_test::ImportVault;
using import_test::process_gone;
using import_test::wait_pid_file;
using importing::ItemCancelled;
using importing::ItemCompleted;
using importing::ItemFailed;
using importing::ProgressUpdate;
namespace fs = std::filesystem;

// What one import leaves for a test to check: the final outcome, the progress updates in the order
// the callback received them, and the wall-clock time of the whole call, which the tests on
// hanging and flooding engines bound.
struct Run {
  importing::ItemOutcome outcome;
  std::vector<ProgressUpdate> updates;
  std::chrono::milliseconds took{};
};

// Fills a request as for a plain import of one file: the engine script is chosen from the vault by
// the input, and the stem later names the run folder, so a.txt runs under runs/case_1/a. Pages,
// resume, replace and provenance keep their defaults; a test that needs them sets them on the
// returned value before running.
importing::ItemRequest request(const ImportVault& v, const fs::path& input) {
  importing::ItemRequest r;
  r.python = real_python();
  r.script = importing::choose_engine_script(v.vault, input);
  r.vault_root = v.vault;
  r.db_path = v.db;
  r.case_id = "case_1";
  r.input = input;
  r.display_name = input.filename().string();
  r.stem = input.stem().string();
  r.config = R"({"case_id":"case_1"})";
  return r;
}

// Runs the item to its end on the calling thread and collects its updates. The callback holds a
// reference to the local result, so it is valid only while run_single_item is running. The steady
// clock keeps the measured time free of changes to the system clock.
Run run(const std::shared_ptr<state::JobControl>& job, const importing::ItemRequest& r) {
  Run out;
  auto t0 = std::chrono::steady_clock::now();
  out.outcome = importing::run_single_item(
      job, r, [&out](const ProgressUpdate& u) { out.updates.push_back(u); });
  out.took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  return out;
}

// The short form for tests that never cancel. A fresh JobControl for each call means no
// cancellation or child process is carried over from an earlier run.
Run run(const ImportVault& v, const fs::path& input) {
  return run(std::make_shared<state::JobControl>(), request(v, input));
}

// Gives the failure inside the outcome, or a static placeholder whose code is "<not failed>", so a
// wrong outcome shows up as a readable mismatch instead of an exception from std::get. The
// reference may point into the Run passed in, so that Run must be a named variable that outlives
// it.
const ItemFailed& failed(const Run& r) {
  static const ItemFailed none{"<not failed>", "", std::nullopt};
  const auto* f = std::get_if<ItemFailed>(&r.outcome);
  return f ? *f : none;
}

// A selection of pages 4-5 reads as the first and second of two, not "page 4 of 2".
TEST(ImportItem, ProgressOfASelectionCountsThePagesOfTheSelection) {
  ImportVault v;
  // The page numbers are those of the document while total counts the selection, so page 4 must
  // become position 1 of 2 and page 5 position 2 of 2. Only the last event has elapsed_ms, so only
  // its line ends in a time: 800 ms reads as 0.8s.
  Json events = Json::array({
      Json{{"event", "page_started"}, {"page", 4}, {"total", 2}},
      Json{{"event", "page_done"}, {"page", 4}, {"total", 2}},
      Json{{"event", "page_started"}, {"page", 5}, {"total", 2}},
      Json{{"event", "page_done"}, {"page", 5}, {"total", 2}, {"elapsed_ms", 800}},
  });
  auto r = run(v, v.plan("a.txt", {{"events", events}, {"pages", 2}}));
  ASSERT_TRUE(std::holds_alternative<ItemCompleted>(r.outcome)) << failed(r).code;
  std::vector<std::string> got;
  // The start, ingest, extract and completion updates have stages of their own; the filter leaves
  // just the lines made from the engine's events.
  for (const auto& u : r.updates)
    if (u.stage == "transcribing") got.push_back(u.message);
  EXPECT_EQ(got, (std::vector<std::string>{"正在解析所选第 1 / 2 页（第 4 页）…", "所选第 1 / 2 页完成（第 4 页）",
                                           "正在解析所选第 2 / 2 页（第 5 页）…",
                                           "所选第 2 / 2 页完成（第 5 页） (0.8s)"}));
}

TEST(ImportItem, EngineEventsBecomeProgressLines) {
  ImportVault v;
  // One run covers the known events, two unknown ones with odd number types, and four raw strings
  // that are not event objects. The eleven objects give one line each, and the four strings add a
  // single line between them, the closing "info" one.
  Json events = Json::array({
      Json{{"event", "render_done"}, {"total", 3}},
      Json{{"event", "page_started"}, {"page", 1}},
      Json{{"event", "page_done"},
           {"page", 1},
           {"elapsed_ms", 1500},
           {"moderation_fallback", true},
           {"total_tokens", 100}},
      Json{{"event", "page_retry"}, {"page", 2}, {"reason", "超时"}},
      Json{{"event", "page_moderation_ocr_fallback"}, {"page", 2}, {"chars", 42}},
      Json{{"event", "local_ocr_done"}, {"pages_processed", 3}},
      Json{{"event", "odd"}, {"total", "12"}, {"total_pages", 12}, {"total_tokens", -5}},
      Json{{"event", "odd2"}, {"total_pages", 12}, {"total_tokens", 2.5}},
      Json{{"event", "qa_completed"}},
      Json{{"event", "error"}, {"code", "E1"}, {"message", "坏了"}},
      Json{{"event", "job_aborted_recoverable"}},
      "",
      "   ",
      "not json",
      "[1,2]",
  });
  auto r = run(v, v.plan("a.txt", {{"events", events}, {"pages", 3}}));
  ASSERT_TRUE(std::holds_alternative<ItemCompleted>(r.outcome)) << failed(r).code;
  const auto& done = std::get<ItemCompleted>(r.outcome);
  // The page count comes from the total_pages of the odd2 event, which overrides both the 3 of
  // render_done and the plan's own pages value.
  EXPECT_EQ(done.pages, 12u);
  EXPECT_EQ(done.total_tokens, 100u);
  // Two events mention moderation, the flag on page 1's page_done and the fallback event of page
  // 2, and together they give a count of 1, not 2.
  EXPECT_EQ(done.moderation_ocr_pages, 1u);

  std::vector<std::string> got;
  for (const auto& u : r.updates)
    if (u.stage == "transcribing") got.push_back(u.message);
  // The page events carry no total of their own, so the 3 announced by render_done is remembered
  // and used in their lines. The 1500 ms of page 1 reads as 1.5s, and its moderation flag adds the
  // note about local OCR after the time.
  std::vector<std::string> want = {
      "PDF 渲染完成，共 3 页",
      "正在解析第 1 / 3 页…",
      "第 1 / 3 页完成 (1.5s) · 本机截图OCR保底",
      "第 2 页触发重试：超时",
      "🛡️ 第 2 页触发云端内容风控，已自动切换 300 DPI "
      "页面截图本机离线 "
      "OCR（识别 "
      "42 "
      "字）",
      "本机离线高精度字形预识别完成（3 页）",
      "事件: odd",
      "事件: odd2",
      "质检完成：全部页面已通过",
      "错误 [E1]：坏了",
      "已保护断点缓存并暂停",
      "事件: info",
  };
  EXPECT_EQ(got, want);
  // Each line but that of the check also says what it says as a kind and fields (the check's
  // own fields travel as "quality").
  using F = common::ErrorFields;
  // An update without words is recorded as an empty name with no fields, so the line of the check
  // keeps its place in the list and the two sequences can be compared one to one.
  std::vector<std::pair<std::string, F>> kinds;
  for (const auto& u : r.updates)
    if (u.stage == "transcribing")
      kinds.emplace_back(u.words ? u.words->name : "", u.words ? u.words->fields : F{});
  // Field values are text, numbers included. For a whole document the position equals the page
  // number. E1 is no known engine code, so its failure falls under import.engine_failed; the pause
  // event has no code of its own and takes over the E1 of the error before it.
  const std::vector<std::pair<std::string, F>> want_kinds = {
      {"import_log.source_read", {{"source", "pdf"}, {"total", "3"}}},
      {"import_log.page_started", {{"page", "1"}, {"position", "1"}, {"total", "3"}}},
      {"import_log.page_done",
       {{"page", "1"}, {"position", "1"}, {"total", "3"}, {"seconds", "1.5"}, {"ocr_fallback", "yes"}}},
      {"import_log.page_retry", {{"page", "2"}, {"reason", "超时"}}},
      {"import_log.moderation_fallback", {{"page", "2"}, {"chars", "42"}}},
      {"import_log.local_ocr_done", {{"pages", "3"}}},
      {"import_log.engine_event", {{"event", "odd"}}},
      {"import_log.engine_event", {{"event", "odd2"}}},
      {"", {}},
      {"import_log.engine_error",
       {{"code", "E1"}, {"failure", "import.engine_failed"}, {"detail", "坏了"}}},
      {"import_log.engine_paused", {{"code", "E1"}, {"detail", ""}}},
      {"import_log.engine_event", {{"event", "info"}}},
  };
  EXPECT_EQ(kinds, want_kinds);
  // "total" as text keeps the known total (3); "total_pages" alone sets it (12).
  EXPECT_EQ(r.updates[7].total, 3u);
  // The first update is starting/init, so the nth engine line is at index n: odd is the seventh
  // and odd2 the eighth.
  EXPECT_EQ(r.updates[8].total, 12u);
  EXPECT_EQ(r.updates[8].total_tokens, 100u);  // negative and fractional counts add nothing

  // What remains after the engine's lines is the fixed order of the pipeline: storing must come
  // before extraction, which reads what was stored, and completion is reported once at the end.
  std::vector<std::string> stages;
  for (const auto& u : r.updates)
    if (u.stage != "transcribing") stages.push_back(u.stage + "/" + u.event);
  EXPECT_EQ(stages,
            (std::vector<std::string>{"starting/init", "ingesting/ingest_start",
                                      "extracting/extract_start", "completed/item_completed"}));
  EXPECT_EQ(r.updates.front().message, "准备解析《a.txt》…");
  // The user reads this line: the library and its search index, not the engine's parts.
  for (const auto& u : r.updates)
    if (u.event == "ingest_start") {
      // This check runs only if an ingest_start update exists, which the comparison of stages
      // above has already established.
      EXPECT_EQ(u.message, "正在写入本地文献库与检索索引…");
    }
  EXPECT_EQ(r.updates.back().message,
            "《a.txt》已完成入库（其中 1 页因触发云端内容风控，已自动使用 300 DPI 页面截图本机离线 "
            "OCR 识别并加入待核清单）");
  // The note is optional, and reading an empty one is undefined, so the test must stop here if it
  // is absent. The moderated page does not change the item's final event, which stays
  // item_completed; it is told through this note and the message.
  ASSERT_TRUE(r.updates.back().final_note);
  EXPECT_EQ(r.updates.back().final_note->kind, "moderated");
  EXPECT_EQ(r.updates.back().final_note->pages, 1u);
}

// "全部页面已通过" only when it is true: repaired text layers, OCR pages, failed pages, pages
// decoded by a doubtful choice of encoding and parts of the file not stored are named.
TEST(ImportItem, QualityLineSaysWhatWasRepairedOrReadByOcr) {
  // One check event and all that must follow from it: the line shown while reading, the closing
  // message, and the JSON sent with the last event.
  struct Case {
    const char* what;
    // The sole event the engine sends in this case. A count it leaves out reads as 0, a missing
    // status as "done", and a missing list as an empty array.
    Json qa;
    std::string line;
    std::string last_message;
    // A null here means that the key must be absent altogether, which is expected when the engine
    // sent no check.
    Json quality;  // the last event's "quality" key
  };
  // Each closing message starts with this sentence and adds a clause for pages put on the review
  // list. The clause names what to compare with: the page image for repaired or OCR pages, the
  // recording for a transcript, and the original file once missing images, doubtful encoding,
  // unreadable text or parts left out are involved.
  const std::string plain = "《q.txt》已完成解析、入库与时间线抽取！";
  // Some findings appear in the check's line but not in the closing message: pages whose content
  // was not extracted and pages with an OCR layer from another tool. With 1 unextracted, 2
  // imageless and 1 OCR page, the line names all three counts and the message only the last two. A
  // "partial" status alone changes the line and leaves the message plain. The engine's
  // "unread_causes" list travels on as "unread".
  const Case cases[] = {
      {"all passed", Json{{"event", "qa_completed"}, {"status", "done"}},
       "质检完成：全部页面已通过", plain,
       Json{{"status", "done"},
            {"repaired_pages", 0},
            {"ocr_pages", 0},
            {"unextracted_pages", 0},
            {"imageless_pages", 0},
            {"doubtful_pages", 0},
            {"unreadable_pages", 0},
            {"transcript_pages", 0},
            {"ocr_layer_pages", 0},
            {"unread", Json::array()},
            {"left_out", Json::array()}}},
      {"repaired and OCR",
       Json{{"event", "qa_completed"}, {"status", "done"}, {"repaired_pages", 2}, {"ocr_pages", 3}},
       "质检完成：2 页文字层已修复，3 页经 OCR 识别，请复核",
       plain + "其中 2 页文字层经修复、3 页经 OCR 识别，已加入待核清单，请对照页面图像复核。",
       Json{{"status", "done"},
            {"repaired_pages", 2},
            {"ocr_pages", 3},
            {"unextracted_pages", 0},
            {"imageless_pages", 0},
            {"doubtful_pages", 0},
            {"unreadable_pages", 0},
            {"transcript_pages", 0},
            {"ocr_layer_pages", 0},
            {"unread", Json::array()},
            {"left_out", Json::array()}}},
      {"OCR only", Json{{"event", "qa_completed"}, {"ocr_pages", 1}},
       "质检完成：1 页经 OCR 识别，请复核",
       plain + "其中 1 页经 OCR 识别，已加入待核清单，请对照页面图像复核。",
       Json{{"status", "done"},
            {"repaired_pages", 0},
            {"ocr_pages", 1},
            {"unextracted_pages", 0},
            {"imageless_pages", 0},
            {"doubtful_pages", 0},
            {"unreadable_pages", 0},
            {"transcript_pages", 0},
            {"ocr_layer_pages", 0},
            {"unread", Json::array()},
            {"left_out", Json::array()}}},
      {"partial with a repair",
       Json{{"event", "qa_completed"}, {"status", "partial"}, {"repaired_pages", 1}},
       "质检完成：部分页面未通过，1 页文字层已修复，请复核",
       plain + "其中 1 页文字层经修复，已加入待核清单，请对照页面图像复核。",
       Json{{"status", "partial"},
            {"repaired_pages", 1},
            {"ocr_pages", 0},
            {"unextracted_pages", 0},
            {"imageless_pages", 0},
            {"doubtful_pages", 0},
            {"unreadable_pages", 0},
            {"transcript_pages", 0},
            {"ocr_layer_pages", 0},
            {"unread", Json::array()},
            {"left_out", Json::array()}}},
      {"partial alone", Json{{"event", "qa_completed"}, {"status", "partial"}},
       "质检完成：部分页面未通过，请复核", plain,
       Json{{"status", "partial"},
            {"repaired_pages", 0},
            {"ocr_pages", 0},
            {"unextracted_pages", 0},
            {"imageless_pages", 0},
            {"doubtful_pages", 0},
            {"unreadable_pages", 0},
            {"transcript_pages", 0},
            {"ocr_layer_pages", 0},
            {"unread", Json::array()},
            {"left_out", Json::array()}}},
      {"pages lost and pages without their image",
       Json{{"event", "qa_completed"},
            {"status", "done"},
            {"unextracted_pages", 1},
            {"imageless_pages", 2},
            {"ocr_pages", 1}},
       "质检完成：1 页内容未能提取，2 页缺少页面图像，1 页经 OCR 识别，请复核",
       plain + "其中 2 页缺少页面图像、1 页经 OCR 识别，已加入待核清单，请对照原文件复核。",
       Json{{"status", "done"},
            {"repaired_pages", 0},
            {"ocr_pages", 1},
            {"unextracted_pages", 1},
            {"imageless_pages", 2},
            {"doubtful_pages", 0},
            {"unreadable_pages", 0},
            {"transcript_pages", 0},
            {"ocr_layer_pages", 0},
            {"unread", Json::array()},
            {"left_out", Json::array()}}},
      {"a text read by a doubtful choice of encoding",
       Json{{"event", "qa_completed"}, {"status", "done"}, {"doubtful_pages", 2}},
       "质检完成：2 页文字编码存疑，请复核",
       plain + "其中 2 页文字编码存疑，已加入待核清单，请对照原文件复核。",
       Json{{"status", "done"},
            {"repaired_pages", 0},
            {"ocr_pages", 0},
            {"unextracted_pages", 0},
            {"imageless_pages", 0},
            {"doubtful_pages", 2},
            {"unreadable_pages", 0},
            {"transcript_pages", 0},
            {"ocr_layer_pages", 0},
            {"unread", Json::array()},
            {"left_out", Json::array()}}},
      {"pages whose text does not read, and why",
       Json{{"event", "qa_completed"},
            {"status", "done"},
            {"unreadable_pages", 2},
            {"unread_causes", Json::array({Json{{"cause", "text_unmapped_letters"},
                                                {"pages", 2},
                                                {"layer", true},
                                                {"model", "rus"}}})}},
       "质检完成：2 页文字无法读取，请复核",
       plain + "其中 2 页文字无法读取，已加入待核清单，请对照原文件复核。",
       Json{{"status", "done"},
            {"repaired_pages", 0},
            {"ocr_pages", 0},
            {"unextracted_pages", 0},
            {"imageless_pages", 0},
            {"doubtful_pages", 0},
            {"unreadable_pages", 2},
            {"transcript_pages", 0},
            {"ocr_layer_pages", 0},
            {"unread", Json::array({Json{{"cause", "text_unmapped_letters"},
                                         {"pages", 2},
                                         {"layer", true},
                                         {"model", "rus"}}})},
            {"left_out", Json::array()}}},
      {"an OCR layer another tool drew over a scan",
       Json{
           {"event", "qa_completed"}, {"status", "done"}, {"ocr_pages", 1}, {"ocr_layer_pages", 1}},
       "质检完成：1 页经 OCR 识别，1 页文字来自扫描件自带的 OCR 文字层，请复核",
       plain + "其中 1 页经 OCR 识别，已加入待核清单，请对照页面图像复核。",
       Json{{"status", "done"},
            {"repaired_pages", 0},
            {"ocr_pages", 1},
            {"unextracted_pages", 0},
            {"imageless_pages", 0},
            {"doubtful_pages", 0},
            {"unreadable_pages", 0},
            {"transcript_pages", 0},
            {"ocr_layer_pages", 1},
            {"unread", Json::array()},
            {"left_out", Json::array()}}},
      {"a machine transcript",
       Json{{"event", "qa_completed"}, {"status", "done"}, {"transcript_pages", 1}},
       "质检完成：1 页为机器转写，请复核",
       plain + "其中 1 页为机器转写，已加入待核清单，请对照录音复核。",
       Json{{"status", "done"},
            {"repaired_pages", 0},
            {"ocr_pages", 0},
            {"unextracted_pages", 0},
            {"imageless_pages", 0},
            {"doubtful_pages", 0},
            {"unreadable_pages", 0},
            {"transcript_pages", 1},
            {"ocr_layer_pages", 0},
            {"unread", Json::array()},
            {"left_out", Json::array()}}},
      {"parts of the file not stored (a Word comment, cells past a sheet's grid)",
       Json{{"event", "qa_completed"},
            {"status", "done"},
            {"left_out", Json::array({Json{{"part", "comments"}, {"count", 2}},
                                      Json{{"part", "cells"}, {"count", 1}}})}},
       "质检完成：2 条批注、1 个超出可存入范围的单元格未能存入，请复核",
       plain + "其中 原文件中的 2 条批注、1 个超出可存入范围的单元格未能存入，已加入待核清单，请对照原文件复核。",
       Json{{"status", "done"},
            {"repaired_pages", 0},
            {"ocr_pages", 0},
            {"unextracted_pages", 0},
            {"imageless_pages", 0},
            {"doubtful_pages", 0},
            {"unreadable_pages", 0},
            {"transcript_pages", 0},
            {"ocr_layer_pages", 0},
            {"unread", Json::array()},
            {"left_out", Json::array({Json{{"part", "comments"}, {"count", 2}},
                                      Json{{"part", "cells"}, {"count", 1}}})}}},
      {"no check at all", Json{{"event", "page_done"}, {"page", 1}}, "", plain, nullptr},
  };
  for (const auto& c : cases) {
    // All cases use the file name q.txt, so each gets its own vault; in a shared one they would be
    // the same input and reuse one run folder.
    ImportVault v;
    auto r = run(v, v.plan("q.txt", {{"events", Json::array({c.qa})}, {"pages", 1}}));
    ASSERT_TRUE(std::holds_alternative<ItemCompleted>(r.outcome)) << c.what;
    // Stays empty if no qa_completed update arrives, which is what the last case expects.
    std::string line;
    for (const auto& u : r.updates)
      if (u.event == "qa_completed") line = u.message;
    EXPECT_EQ(line, c.line) << c.what;
    const ProgressUpdate& last = r.updates.back();
    // A check that counts problems, even an unextracted page, still ends in item_completed here.
    // The next test shows the other ending, reached when the engine reports a page as unavailable
    // in an event of its own.
    EXPECT_EQ(last.event, "item_completed") << c.what;
    EXPECT_EQ(last.message, c.last_message) << c.what;
    // Only the quality is set, since the test looks at nothing else in the JSON. The result is
    // dumped and parsed again as Json, the type of the expected value, so both sides are compared
    // as the same type.
    importing::ImportProgressEvent e;
    e.quality = last.quality;
    const Json j = Json::parse(importing::to_json(e).dump());
    if (c.quality.is_null())
      EXPECT_FALSE(j.contains("quality")) << c.what;
    else
      EXPECT_EQ(j["quality"], c.quality) << c.what;
    const auto& done = std::get<ItemCompleted>(r.outcome);
    // The same presence rule holds on the returned outcome: quality is set exactly when a check
    // was reported, so "not checked" can be told from "checked, nothing found".
    EXPECT_EQ(done.quality.has_value(), !c.quality.is_null()) << c.what;
  }
}

// An engine that reported a page unavailable and then a check of no such page never gets the
// page reported as passed.
TEST(ImportItem, PagesReportedUnavailableAreNeverReportedPassed) {
  ImportVault v;
  // The check says "done" and gives no counts, so the one unextracted page can only come from the
  // content_unavailable event for page 2. The importer has to merge its own tally with the
  // engine's verdict.
  Json events = Json::array({
      Json{{"event", "render_done"}, {"total", 2}},
      Json{{"event", "content_unavailable"},
           {"page", 2},
           {"reason", "此页内容过大"},
           {"setup", "请查看原文件。"}},
      Json{{"event", "qa_completed"}, {"status", "done"}},
  });
  auto r = run(v, v.plan("scan.pdf", {{"events", events}, {"pages", 2}}));
  ASSERT_TRUE(std::holds_alternative<ItemCompleted>(r.outcome)) << failed(r).code;
  std::string line;
  for (const auto& u : r.updates)
    if (u.event == "qa_completed") line = u.message;
  EXPECT_EQ(line, "质检完成：1 页内容未能提取，请复核");
  const auto& done = std::get<ItemCompleted>(r.outcome);
  ASSERT_TRUE(done.quality);
  EXPECT_EQ(done.quality->unextracted_pages, 1u);
  EXPECT_FALSE(done.quality->all_passed());
  // The outcome type is still ItemCompleted, because the file was stored; the need for a person to
  // look is carried by the event name alone.
  EXPECT_EQ(r.updates.back().event, "item_needs_attention");
}

TEST(ImportItem, CommandLinesCarryTheItemsSwitches) {
  ImportVault v;
  auto req = request(v, v.plan("b.txt", {{"pages", 1}}));
  // The values are padded on purpose. The page range must reach the engine as "1-5" and the party
  // must reach ingest as "甲方", both trimmed, while a reason of blanks only counts as not given and
  // adds no switch.
  req.pages = "  1-5 ";
  req.resume = true;
  req.replace = false;
  req.provenance.submitting_party = "  甲方 ";
  req.provenance.party_reason = "   ";
  req.provenance.pinned_folder_key = "k";
  auto r = run(std::make_shared<state::JobControl>(), req);
  ASSERT_TRUE(std::holds_alternative<ItemCompleted>(r.outcome)) << failed(r).code;

  auto calls = v.engine_calls();
  ASSERT_EQ(calls.size(), 1u);
  auto argv = calls[0]["argv"].get<std::vector<std::string>>();
  fs::path run_dir = v.db.parent_path() / "runs/case_1/b";
  // A text file is handed to the engine decoded.
  EXPECT_EQ(argv,
            (std::vector<std::string>{"--input", (v.files / "b.txt").string(), "--output",
                                      run_dir.string(), "--config-stdin", "--event-stream",
                                      "--decoded-text=" + (run_dir / "_decoded_text.json").string(),
                                      "--resume", "--pages", "1-5"}));
  // The configuration is passed through standard input, as --config-stdin announces, and arrives
  // byte for byte; it does not appear among the arguments compared above.
  EXPECT_EQ(calls[0]["stdin"], R"({"case_id":"case_1"})");
  EXPECT_EQ(calls[0]["cwd"], v.vault.string());

  auto cli = v.cli_calls();
  // One ingest call and then one extract call, in that order; the indexes below rely on it.
  ASSERT_EQ(cli.size(), 2u);
  auto ingest = cli[0]["argv"].get<std::vector<std::string>>();
  // Skips the four arguments that come before the verb, so that just the verb and its switches are
  // compared. The extract call below has two such arguments, hence the different offset.
  std::vector<std::string> tail(ingest.begin() + 4, ingest.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"ingest", "--case-id", "case_1", "--output-dir",
                                            run_dir.string(), "--source-file",
                                            (v.files / "b.txt").string(), "--submitting-party",
                                            "甲方", "--pinned-folder-key", "k"}));
  auto extract = cli[1]["argv"].get<std::vector<std::string>>();
  EXPECT_EQ(std::vector<std::string>(extract.begin() + 2, extract.end()),
            (std::vector<std::string>{"extract", "--case-id", "case_1", "--mode", "rules"}));
}

// Some exit codes decide by themselves: 4 is quota even though the event says OTHER, 5 is network,
// 6 is authentication or model. With exit 2 the engine's events decide, through error_category or
// code. Anything else becomes RUNNER_EXIT_ plus the number, with -1 for a crash. Exit 0 is a
// failure too when no blocks were written.
TEST(ImportItem, ExitCodesChooseTheFailure) {
  ImportVault v;
  struct Case {
    Json plan;
    std::string code;
    std::string kind;
    std::string detail;  // the engine's last line, never its traceback
    // Whether the failure comes with advice for the user. In these cases quota, network and
    // authentication failures do; those that fall under the engine's general failure do not.
    bool hint;
  } cases[] = {
      {{{"exit", 4}, {"events", {{{"event", "error"}, {"error_category", "OTHER"}}}}},
       "QUOTA_EXHAUSTED",
       "import.quota_exhausted",
       "",
       true},
      {{{"exit", 5}}, "NETWORK_ERROR", "import.network", "", true},
      {{{"exit", 6}, {"stderr", "HTTP 401"}},
       "AUTH_OR_MODEL_ERROR",
       "import.auth_or_model",
       "HTTP 401",
       true},
      {{{"exit", 2}, {"events", {{{"event", "error"}, {"error_category", "NETWORK_ERROR"}}}}},
       "NETWORK_ERROR",
       "import.network",
       "",
       true},
      {{{"exit", 2},
        {"events", {{{"event", "job_aborted_recoverable"}, {"code", "BUDGET"}}}},
        {"stderr", "Traceback\n  细节\n"}},
       "BUDGET",
       "import.engine_failed",
       "细节",
       false},
      {{{"exit", 0}, {"blocks", false}}, "RUNNER_EXIT_0", "import.engine_failed", "", false},
      {{{"crash", true}, {"stderr", "崩溃前"}},
       "RUNNER_EXIT_-1",
       "import.engine_failed",
       "崩溃前",
       false},
  };
  // Numbers the input files f0.txt, f1.txt and so on. The vault is shared, so a repeated name
  // would put a case into the run folder of the one before.
  int n = 0;
  for (const auto& c : cases) {
    auto r = run(v, v.plan("f" + std::to_string(n++) + ".txt", c.plan));
    const auto& f = failed(r);
    EXPECT_EQ(f.code, c.code) << c.plan.dump();
    EXPECT_EQ(f.hint.has_value(), c.hint) << c.plan.dump();
    ASSERT_FALSE(r.updates.empty());
    const ProgressUpdate& last = r.updates.back();
    EXPECT_EQ(last.stage, "failed");
    EXPECT_EQ(last.event, c.code);
    ASSERT_TRUE(last.failure.has_value()) << c.plan.dump();
    EXPECT_EQ(last.failure->name, c.kind) << c.plan.dump();
    // For the standard error "Traceback\n  细节\n" this is "细节": the last line that has text, with
    // its indent removed. An engine that wrote nothing gives an empty detail.
    EXPECT_EQ(common::error_field(last.failure->fields, "detail"), c.detail) << c.plan.dump();
    // The general kind covers many codes, so it has to name the one it stands for; the specific
    // kinds already say it by their name.
    if (c.kind == "import.engine_failed") {
      EXPECT_EQ(common::error_field(last.failure->fields, "code"), c.code);
    }
  }
  // Checked once after the loop, as the call log of the shared vault covers all the cases: a
  // failed engine run must stop the pipeline before ingest.
  EXPECT_TRUE(v.cli_calls().empty());  // nothing was ingested
}

TEST(ImportItem, StaleBlocksFromAnEarlierRunAreNotIngested) {
  ImportVault v;
  fs::path input = v.plan("stale.txt", {{"exit", 1}, {"blocks", false}});
  // An earlier run of the same file left its blocks and report in the plain run folder.
  fs::path plain = v.db.parent_path() / "runs/case_1/stale";
  fs::create_directories(plain);
  std::ofstream(plain / "blocks.jsonl") << R"({"page":1})"
                                        << "\n";
  // The report names this very input, so the folder looks like the item's own from an earlier run.
  // That makes the old blocks a real temptation: taking them for this run's output would turn exit
  // 1 into a success and store old content.
  std::ofstream(plain / "qa_report.json") << Json{{"run_config", {{"input", input.string()}}}};
  auto r = run(v, input);
  EXPECT_EQ(failed(r).code, "RUNNER_EXIT_1");
  EXPECT_TRUE(v.cli_calls().empty());

  // Exit 1 with blocks written by this run is a success.
  v.plan("stale.txt", {{"exit", 1}, {"pages", 2}});
  // The same file now has a plan that writes blocks. The log was empty until here, so the two
  // calls counted below are the ingest and extract of this run.
  r = run(v, input);
  ASSERT_TRUE(std::holds_alternative<ItemCompleted>(r.outcome)) << failed(r).code;
  EXPECT_EQ(v.cli_calls().size(), 2u);
}

TEST(ImportItem, RunFolderIsReusedOnlyForTheSameInput) {
  ImportVault v;
  fs::path a = v.plan("same.txt", {{"pages", 1}});
  // The second file has the same name and stem in another folder, so only its path and content
  // tell the two apart.
  fs::create_directories(v.files / "other");
  fs::path b = v.files / "other/same.txt";
  std::ofstream(b) << "different content";
  auto first = importing::choose_run_folder(v.db, v.vault, "case_1", "same", a);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, v.db.parent_path() / "runs/case_1/same");
  // Running the first file fills the folder and ties it to that input. Only after this do the next
  // two calls show the difference: the same input gets the folder back, the other one must get a
  // new name.
  ASSERT_TRUE(std::holds_alternative<ItemCompleted>(run(v, a).outcome));
  EXPECT_EQ(importing::choose_run_folder(v.db, v.vault, "case_1", "same", a), *first);
  auto second = importing::choose_run_folder(v.db, v.vault, "case_1", "same", b);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->filename().string().substr(0, 5), "same_");
  // The name is "same_" followed by a suffix of 8 characters, 5 + 8 = 13.
  EXPECT_EQ(second->filename().string().size(), 13u);
  // Neither the project id nor the stem may climb out of the runs folder.
  EXPECT_FALSE(importing::choose_run_folder(v.db, v.vault, "case_1/../x", "same", a));
  EXPECT_FALSE(importing::choose_run_folder(v.db, v.vault, "case_1", "..", a));
}

TEST(ImportItem, JunkAndUnreadableOutputNeverStopTheImport) {
  ImportVault v;
  // The stream mixes lines that are no JSON, a page_started without its page number, and bytes
  // that are not UTF-8. Success depends on the exit code and the blocks written, so an unreadable
  // progress stream costs only progress lines.
  auto r = run(v, v.plan("junk.txt", {{"events", {"<<<", "{broken", {{"event", "page_started"}}}},
                                      {"invalid_utf8", true}}));
  ASSERT_TRUE(std::holds_alternative<ItemCompleted>(r.outcome)) << failed(r).code;
  for (const auto& u : r.updates) EXPECT_NE(u.event, "after_invalid");  // reading stopped
}

TEST(ImportItem, StderrFloodIsBoundedAndDoesNotWedge) {
  ImportVault v;
  // A pipe holds a limited amount, so an engine that writes this much would block for good if its
  // standard error were not drained while it runs.
  auto r = run(v, v.plan("flood.txt", {{"stderr_flood", 20000}, {"exit", 3}, {"blocks", false}}));
  const auto& f = failed(r);
  EXPECT_EQ(f.code, "RUNNER_EXIT_3");
  // Just the kept text is bounded, here to 71,680 bytes; the rest of the flood is read and
  // dropped.
  EXPECT_LE(f.detail.size(), 70u * 1024u);
  EXPECT_LT(r.took, std::chrono::seconds(30));
}

TEST(ImportItem, HelperHoldingThePipesDoesNotWedgeAndIsCleared) {
  ImportVault v;
  fs::path helper = v.dir.path() / "helper.pid";
  // The helper outlives the engine and keeps the inherited pipes open, so a reader waiting for end
  // of file would not return when the engine exits. The import has to finish on the engine's own
  // exit and then clear what it left running.
  auto r = run(v, v.plan("helper.txt", {{"helper_pid_file", helper.string()}, {"pages", 2}}));
  ASSERT_TRUE(std::holds_alternative<ItemCompleted>(r.outcome)) << failed(r).code;
  EXPECT_LT(r.took, std::chrono::seconds(20));
  int pid = wait_pid_file(helper);
  // wait_pid_file gives 0 when no pid turned up in time; without this stop the next check would
  // say nothing about the helper.
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(process_gone(pid));
}

TEST(ImportItem, HangingEngineEndsOnCancelWithNothingLeft) {
  ImportVault v;
  fs::path pidf = v.dir.path() / "engine.pid";
  auto job = std::make_shared<state::JobControl>();
  auto req = request(v, v.plan("hang.txt", {{"pid_file", pidf.string()},
                                            {"events", {{{"event", "page_started"}, {"page", 1}}}},
                                            {"sleep", 120}}));
  // Cancelling waits for the engine's pid file, so that it hits a running child and not the time
  // before the start; the extra 200 ms leaves room for the first event. If no pid appears within
  // the default 20 seconds it cancels all the same, so the test does not sit through the 120
  // second sleep.
  std::thread canceller([&] {
    if (wait_pid_file(pidf) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    job->cancel();
  });
  auto r = run(job, req);
  // Must come before the first ASSERT: a failing one returns from the test, and destroying a
  // thread that was not joined ends the whole program.
  canceller.join();
  ASSERT_TRUE(std::holds_alternative<ItemCancelled>(r.outcome));
  EXPECT_EQ(r.updates.back().stage, "cancelled");
  EXPECT_EQ(r.updates.back().message, "《hang.txt》解析已中止（已完成页已保留断点缓存）");
  ASSERT_TRUE(r.updates.back().words);
  EXPECT_EQ(r.updates.back().words->name, "import_log.read_stopped");
  EXPECT_EQ(r.updates.back().words->fields, (common::ErrorFields{{"name", "hang.txt"}}));
  EXPECT_TRUE(process_gone(wait_pid_file(pidf)));
  // The job must let go of the child once the item has ended; a pid kept here could later be
  // signalled after the system had given it to another process.
  EXPECT_FALSE(job->take_child().has_value());
  EXPECT_TRUE(v.cli_calls().empty());
}

TEST(ImportItem, IngestFailureCarriesItsStandardError) {
  ImportVault v;
  // The plan is an ordinary one-page success, so the engine passes and the failure belongs to the
  // ingest step. The file's name is the only thing that sets this case apart.
  auto r = run(v, v.plan("fail_ingest.txt", {{"pages", 1}}));
  const auto& f = failed(r);
  EXPECT_EQ(f.code, "INGEST_FAILED");
  // The ingest step's standard error is kept with all its lines, unlike an engine failure, whose
  // event carries just the last one.
  EXPECT_EQ(f.detail, "Traceback\n入库出错了");
  EXPECT_EQ(r.updates.back().event, "ingest_failed");
  ASSERT_TRUE(r.updates.back().failure.has_value());
  EXPECT_EQ(r.updates.back().failure->name, "import.store_failed");
  EXPECT_EQ(r.updates.back().failure->fields,
            (common::ErrorFields{{"detail", "Traceback\n入库出错了"}}));
}

TEST(ImportItem, EngineThatCannotStart) {
  ImportVault v;
  auto req = request(v, v.plan("x.txt", {}));
  // Everything else in the request is valid, so the missing interpreter is the one cause of
  // failure. The detail is the system's own text, which differs between platforms, so it is only
  // required not to be empty.
  req.python = v.dir.path() / "no-such-python";
  auto r = run(std::make_shared<state::JobControl>(), req);
  EXPECT_EQ(failed(r).code, "SPAWN_ERROR");
  EXPECT_EQ(r.updates.back().event, "spawn_error");
  ASSERT_TRUE(r.updates.back().failure.has_value());
  EXPECT_EQ(r.updates.back().failure->name, "import.spawn_failed");
  EXPECT_NE(common::error_field(r.updates.back().failure->fields, "detail"), "");
}

// The kind is decided from the extension alone, in any letter case; none of these files exist. A
// name without an extension belongs to neither kind.
TEST(ImportItem, FileKinds) {
  EXPECT_TRUE(importing::is_media_file("a/b.MP3"));
  EXPECT_TRUE(importing::is_media_file("x.m4v"));
  EXPECT_FALSE(importing::is_media_file("x.pdf"));
  EXPECT_TRUE(importing::is_office_file("x.XLS"));
  EXPECT_TRUE(importing::is_office_file("x.markdown"));
  EXPECT_FALSE(importing::is_office_file("x.pptx"));
  EXPECT_FALSE(importing::is_office_file("noext"));
}

}  // namespace

namespace {

// A minimal workbook written with the standard library's zip module.
void write_workbook(const std::filesystem::path& p) {
  proc_util::Command c;
  c.program = real_python();
  // One sheet, S1, with one cell. The text is an inline string, so the workbook needs no shared
  // strings part.
  c.args = {"-c",
            "import zipfile,sys\n"
            "z=zipfile.ZipFile(sys.argv[1],'w')\n"
            "z.writestr('[Content_Types].xml','<?xml version=\"1.0\"?><Types "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>')\n"
            "z.writestr('xl/workbook.xml','<?xml version=\"1.0\"?><workbook "
            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
            "relationships\"><sheets><sheet name=\"S1\" sheetId=\"1\" "
            "r:id=\"rId1\"/></sheets></workbook>')\n"
            "z.writestr('xl/_rels/workbook.xml.rels','<?xml version=\"1.0\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
            "Id=\"rId1\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
            "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>')\n"
            "z.writestr('xl/worksheets/sheet1.xml','<?xml version=\"1.0\"?><worksheet "
            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row "
            "r=\"1\"><c r=\"A1\" "
            "t=\"inlineStr\"><is><t>cell</t></is></c></row></sheetData></worksheet>')\n"
            "z.close()\n",
            p.string()};
  // In a helper, a failed ASSERT leaves only the helper, not the test that called it.
  ASSERT_TRUE(proc_util::run(c).ok());
}

TEST(ImportItem, EveryWorkbookGetsTheCoreSheetsFile) {
  ImportVault v;
  struct Case {
    std::string name;
    bool readable;
    // Whether the engine must be given --sheets-json. It holds for the legacy extension, here in
    // capitals, as well as for .xlsx.
    bool flag;
  } cases[] = {{"Legacy.XLS", true, true}, {"book.xlsx", true, true}};
  for (const auto& c : cases) {
    fs::path p = v.files / c.name;
    if (c.readable)
      write_workbook(p);
    else
      std::ofstream(p) << "not a workbook";
    auto r = run(v, p);
    // The engine cannot read the zip as a plan, so it runs with an empty plan and succeeds.
    ASSERT_TRUE(std::holds_alternative<ItemCompleted>(r.outcome)) << c.name << failed(r).code;
    // The vault and its call log are shared by the cases, so the newest entry is the call of this
    // one.
    auto argv = v.engine_calls().back()["argv"].get<std::vector<std::string>>();
    bool has_flag = std::find(argv.begin(), argv.end(), "--sheets-json") != argv.end();
    EXPECT_EQ(has_flag, c.flag) << c.name;
    if (c.flag) {
      // The stem keeps its letter case, so the first file's sheets are in
      // runs/case_1/Legacy/_xls_sheets.json. The file name is the same for .xlsx input.
      fs::path sheets = v.db.parent_path() / "runs/case_1" / p.stem() / "_xls_sheets.json";
      auto j = Json::parse(std::ifstream(sheets));
      ASSERT_TRUE(j.is_array());
      EXPECT_EQ(j[0]["name"], "S1");
    }
  }
}

TEST(ImportItem, ADamagedLegacyWorkbookIsAnUnreadableFileNotAMissingSheetsFile) {
  ImportVault v;
  fs::path p = v.files / "junk.xls";
  // The temporary stream is closed at the end of this statement, so the content is on disk before
  // the import reads it.
  std::ofstream(p) << "not a workbook";
  // Taken before the run, so that the comparison at the end shows whether this import started the
  // engine.
  const std::size_t engine_runs = v.engine_calls().size();
  auto r = run(v, p);
  ASSERT_TRUE(std::holds_alternative<ItemFailed>(r.outcome));
  EXPECT_EQ(failed(r).code, "FILE_UNREADABLE");
  // The reader's name leads the detail, which shows that the failure comes from reading the
  // workbook before any engine was involved.
  EXPECT_TRUE(failed(r).detail.starts_with("xls: ")) << failed(r).detail;
  EXPECT_EQ(failed(r).detail.find("SHEETS_MISSING"), std::string::npos);
  // The engine, which reads .xls only through the core's sheets file, is not started.
  EXPECT_EQ(v.engine_calls().size(), engine_runs);
}

}  // namespace

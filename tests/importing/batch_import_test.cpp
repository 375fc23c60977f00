// The batch import job through real child processes and its captured "import-progress"
// stream: validation at start, per-item progress, documents with their page counts, cancel
// mid-batch, the halt after a quota failure, the network alert and archives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../support/expect_kind.h"
#include "db/connection.h"
#include "db/documents.h"
#include "import_fixture.h"
#include "importing/batch_import.h"
#include "importing/warm_python.h"
#include "proc_util/python_command.h"

namespace {

using common::Json;
using import_test::ImportVault;
using import_test::process_gone;
using import_test::wait_pid_file;
using importing::BatchImportItemInput;
using importing::BatchImportRequest;
namespace fs = std::filesystem;

BatchImportRequest batch(const std::vector<fs::path>& files) {
  return import_test::batch_for(files);
}

// Settings that read one document at a time (each stored as its reading ends, beside the
// reading of the next).
state::VlmSettings one_at_a_time() {
  state::VlmSettings s;
  s.workers = 1;
  return s;
}

// Runs of the same stage and event are folded into one entry, so a list of expected steps does not
// depend on how often a step reports. Only neighbours are folded: a step that comes back after
// another one is listed again, which keeps the order visible.
std::vector<std::string> stage_events(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    std::string s = e["stage"].get<std::string>() + "/" + e["event"].get<std::string>();
    if (out.empty() || out.back() != s) out.push_back(s);
  }
  return out;
}

TEST(BatchImport, StartRefusesBadRequestsAndStartsNothing) {
  ImportVault v;
  auto& s = *v.state;
  // Both the project and the queue are wrong here. The answer names the empty queue, so that check
  // comes before the project is looked up.
  auto none = importing::spawn_batch_import(*v.app, s, BatchImportRequest{"case_nope", {}, {}, {}});
  ASSERT_FALSE(none.ok());
  EXPECT_KIND(none, "batch.queue_empty");

  fs::path ok = v.plan("ok.txt", {});
  auto unknown = importing::spawn_batch_import(*v.app, s, [&] {
    auto r = batch({ok});
    r.case_id = "case_nope";
    return r;
  }());
  ASSERT_FALSE(unknown.ok());
  EXPECT_KIND(unknown, "cases.not_found", {{"id", "case_nope"}});

  auto missing = importing::spawn_batch_import(*v.app, s, batch({ok, v.files / "gone.txt"}));
  ASSERT_FALSE(missing.ok());
  EXPECT_KIND(missing, "batch.file_missing", {{"path", (v.files / "gone.txt").string()}});

  // A PDF needs a vision endpoint; the settings have no plan at all.
  auto pdf = importing::spawn_batch_import(*v.app, s, batch({v.plan("scan.pdf", {})}));
  ASSERT_FALSE(pdf.ok());
  EXPECT_KIND(pdf, "endpoint.no_plans");

  // A project whose id cannot name a folder (written by something else than this program).
  for (const char* id : {"case_../x", "case_a b", "notcase_1"}) {
    // The rows go in through SQL so that ids exist which the program would not make itself. The
    // project is then found, and the refusal has to come from the check of the id.
    v.sql(std::string("INSERT INTO cases (id, name, security_level) VALUES ('") + id +
          "', 'x', 'local_only')");
    auto unsafe = importing::spawn_batch_import(*v.app, s, [&] {
      auto r = batch({ok});
      r.case_id = id;
      return r;
    }());
    ASSERT_FALSE(unsafe.ok()) << id;
    EXPECT_KIND(unsafe, "batch.unsafe_case_id", {{"case_id", id}});
  }

  // A job started by mistake would report from its own thread, so the absence of events means
  // something only after a short wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(v.app->events().empty());
  EXPECT_TRUE(v.engine_calls().empty());

  // This vault has no engine runner. The file itself is fine, so the request gets as far as the
  // check for the script, whose full path the error carries.
  ImportVault bare(/*with_runner=*/false);
  auto no_runner =
      importing::spawn_batch_import(*bare.app, *bare.state, batch({bare.plan("a.txt", {})}));
  ASSERT_FALSE(no_runner.ok());
  EXPECT_KIND(
      no_runner, "batch.runner_missing",
      {{"path", (bare.vault / "engines/vlm-scan-transcription/scripts/runner.py").string()}});
}

TEST(BatchImport, ItemsRunInOrderWithProgressAndDocumentsAppear) {
  ImportVault v(true, one_at_a_time());
  Json events = Json::array({Json{{"event", "page_started"}, {"page", 1}, {"total", 3}},
                             Json{{"event", "page_done"}, {"page", 1}, {"total_tokens", 7}}});
  auto req = batch(
      {v.plan("one.txt", {{"events", events}, {"pages", 3}}), v.plan("two.txt", {{"pages", 2}})});
  // A given id is kept byte for byte, outer blanks included, whereas one made of blanks alone is
  // replaced. The replacement carries the item's index: "item_1_" and six more characters make 13.
  // In the same way "job_" and ten characters make 14.
  req.items[0].item_id = "  keep me ";
  req.items[1].item_id = "   ";
  auto started = importing::spawn_batch_import(*v.app, *v.state, req);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->job_id.size(), 14u);
  EXPECT_EQ(started->job_id.rfind("job_", 0), 0u);
  ASSERT_EQ(started->items.size(), 2u);
  EXPECT_EQ(started->items[0].item_id, "  keep me ");
  EXPECT_EQ(started->items[1].item_id.rfind("item_1_", 0), 0u);
  EXPECT_EQ(started->items[1].item_id.size(), 13u);
  EXPECT_EQ(started->items[1].file_name, "two.txt");
  auto j = importing::to_json(*started);
  // The first key is job_id although "items" would come first in alphabetical order, so the
  // written order is kept.
  EXPECT_EQ(j.begin().key(), "job_id");

  ASSERT_TRUE(v.app->wait_end());
  auto end = v.app->end_event();
  EXPECT_EQ(end["stage"], "batch_completed");
  EXPECT_EQ(end["message"], "批量任务结束：成功 2 / 2 份，失败 0 份。");
  // The counts the interface words the summary from.
  EXPECT_EQ(end["summary"], (common::Json{{"succeeded", 2},
                                          {"total", 2},
                                          {"needs_attention", 0},
                                          {"failed", 0},
                                          {"cancelled", 0},
                                          {"moderation_pages", 0},
                                          {"halt_code", nullptr},
                                          {"halt_reason", nullptr}}));
  // The closing event belongs to the job and not to an item: its index equals the total, one past
  // the last item's index 1, and its item id is empty.
  EXPECT_EQ(end["item_index"], 2);
  EXPECT_EQ(end["item_total"], 2);
  EXPECT_EQ(end["item_id"], "");
  EXPECT_EQ(end["job_id"], started->job_id);

  auto first = v.app->of_item(0);
  EXPECT_EQ(stage_events(first),
            (std::vector<std::string>{"starting/init", "transcribing/page_started",
                                      "transcribing/page_done", "ingesting/ingest_start",
                                      "extracting/extract_start", "completed/item_completed"}));
  for (const auto& e : first) {
    EXPECT_EQ(e["item_id"], "  keep me ");
    EXPECT_EQ(e["file_name"], "one.txt");
    EXPECT_EQ(e["case_id"], "case_1");
  }
  EXPECT_EQ(first.back()["total_tokens"], 7);
  EXPECT_EQ(first.back()["message"], "《one.txt》已完成解析、入库与时间线抽取！");
  // The second item's reading starts only after the first's has ended.
  auto all = v.app->events();
  // The value all.size() means "not seen yet", so the second item's first event is recorded once
  // and later ones do not move it. For the first item the last reading event wins, since each
  // match overwrites the one before.
  std::size_t last_read = 0, first_second = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i]["item_index"] == 0 && all[i]["stage"] == "transcribing") last_read = i;
    if (all[i]["item_index"] == 1 && first_second == all.size()) first_second = i;
  }
  EXPECT_LT(last_read, first_second);

  // The payload keys stand in the fixed order.
  std::string raw = v.app->raw().front();
  // The order of keys is checked on the raw text, because looking a key up in the parsed object
  // would not show where it stood.
  EXPECT_EQ(raw.rfind(R"({"job_id":)", 0), 0u);
  EXPECT_LT(raw.find(R"("elapsed_ms")"), raw.find(R"("total_tokens")"));

  auto docs = db::list_documents(v.db, "case_1");
  ASSERT_TRUE(docs.ok()) << docs.error();
  ASSERT_EQ(docs->size(), 2u);
  EXPECT_EQ((*docs)[0].doc_title, "one.txt");
  EXPECT_EQ((*docs)[0].page_count, 3);
  EXPECT_EQ((*docs)[1].page_count, 2);

  // The configuration document: compact, sorted keys, settings' fields when no endpoint.
  auto calls = v.engine_calls();
  ASSERT_EQ(calls.size(), 2u);
  auto cfg = Json::parse(calls[0]["stdin"].get<std::string>());
  EXPECT_EQ(cfg["case_id"], "case_1");
  EXPECT_EQ(cfg["security_level"], "local_only");
  EXPECT_TRUE(cfg["vlm"].contains("api_key"));
  // No endpoint was resolved: the settings' fields go without a scope, so nothing is sent there.
  ASSERT_TRUE(cfg["vlm"].contains("network_scope"));
  EXPECT_TRUE(cfg["vlm"]["network_scope"].is_null());
  EXPECT_TRUE(cfg["asr"].contains("base_url"));
  EXPECT_TRUE(cfg["options"].contains("tile_overlap"));
  // Writing the parsed document out again gives the same text only if the engine's input had no
  // extra spacing.
  EXPECT_EQ(calls[0]["stdin"].get<std::string>(), cfg.dump());
  EXPECT_FALSE(v.state->cancel_job(started->job_id));  // the job has unregistered itself
}

// An item stored without its content (the engine reports pages it could not read for want of a
// service) ends as needing attention and is counted apart: never among the successes, never a
// failure; the end message says so, also when the batch is cancelled later.
TEST(BatchImport, ItemsStoredWithoutContentAreCountedApart) {
  ImportVault v;
  Json missing =
      Json::array({Json{{"event", "render_done"}, {"total", 1}, {"source_kind", "audio"}},
                   Json{{"event", "content_unavailable"},
                        {"page", 1},
                        {"reason", "未配置语音转写服务"},
                        {"setup", "请配置语音转写服务后重新导入。"},
                        {"cause", "speech_service_missing"}}});
  // Items one and three report unavailable content, item two reads normally. That gives 1 success
  // of 3 and 2 needing attention, with no failure.
  auto req = batch({v.plan("talk.txt", {{"events", missing}, {"pages", 1}}),
                    v.plan("fine.txt", {{"pages", 1}}),
                    v.plan("scan.txt", {{"events", missing}, {"pages", 1}})});
  auto started = importing::spawn_batch_import(*v.app, *v.state, req);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(v.app->wait_end());
  EXPECT_EQ(v.app->end_event()["message"],
            "批量任务结束：成功 1 / 3 份，需处理 2 份（内容未能提取），失败 0 份。");
  auto talk = v.app->of_item(0);
  EXPECT_EQ(stage_events(talk),
            (std::vector<std::string>{"starting/init", "transcribing/render_done",
                                      "transcribing/content_unavailable", "ingesting/ingest_start",
                                      "extracting/extract_start",
                                      "needs_attention/item_needs_attention"}));
  EXPECT_EQ(talk[1]["message"], "音频已载入，开始语音转写");
  EXPECT_EQ(talk[2]["message"], "第 1 / 1 页未提取到内容：未配置语音转写服务");
  // The fields meant for wording hold strings: total is "1" here, though the engine sent the
  // number 1.
  EXPECT_EQ(talk[1]["line_fields"], (Json{{"source", "audio"}, {"total", "1"}}));
  EXPECT_EQ(talk[2]["line_kind"], "import_log.content_unavailable");
  EXPECT_EQ(talk[2]["line_fields"]["cause"], "speech_service_missing");
  EXPECT_EQ(talk[2]["line_fields"]["reason"], "未配置语音转写服务");
  EXPECT_EQ(
      talk.back()["message"],
      "《talk.txt》已入库，但内容未能提取（未配置语音转写服务）。请配置语音转写服务后重新导入。");
  EXPECT_EQ(talk.back()["final_note"]["kind"], "unread");
  EXPECT_EQ(talk.back()["final_note"]["reason"], "未配置语音转写服务");
  EXPECT_EQ(talk.back()["final_note"]["setup"], "请配置语音转写服务后重新导入。");
  // The engine's name of the cause travels with the note, for the interface to word.
  EXPECT_EQ(talk.back()["final_note"]["cause"], "speech_service_missing");
  EXPECT_EQ(v.app->of_item(1).back()["stage"], "completed");
  // Stored all the same: the document is there, with the engine's note.
  auto docs = db::list_documents(v.db, "case_1");
  ASSERT_TRUE(docs.ok()) << docs.error();
  EXPECT_EQ(docs->size(), 3u);
}

TEST(BatchImport, ALocalSparseFileIsImportedWithoutWaitingForACloudDownload) {
  // A PDF is refused at the start without a vision endpoint, so the settings must provide one for
  // the file to reach the reading at all.
  ImportVault v(true, ImportVault::local_vision_settings());
  const fs::path sparse = v.files / "disk image.pdf";
  std::ofstream(sparse).close();
  // 64 MiB in size without a block on disk is also how a file not yet fetched from a cloud drive
  // looks, which is the likeness this test turns on.
  fs::resize_file(sparse, 64ull << 20);
  struct stat st {};
  ASSERT_EQ(::stat(sparse.c_str(), &st), 0);
  if (st.st_blocks != 0) GTEST_SKIP() << "this file system has no sparse files";
  auto started = importing::spawn_batch_import(*v.app, *v.state, batch({sparse}));
  ASSERT_TRUE(started.ok()) << started.error();
  // The limit is shorter than the 45 s a placeholder is given, so waiting that long for a download
  // would fail here as well as through the event checked below.
  ASSERT_TRUE(v.app->wait_end(std::chrono::seconds(30)));
  for (const auto& e : v.app->events()) EXPECT_NE(e["event"], "cloud_hydrating") << e.dump();
  EXPECT_EQ(v.app->of_item(0).back()["stage"], "completed") << v.app->of_item(0).back().dump();
  EXPECT_EQ(v.engine_calls().size(), 1u);
}

// The events of one job, in the order they came.
std::vector<Json> of_job(const import_test::CaptureApp& app, const std::string& job_id) {
  std::vector<Json> out;
  for (const auto& e : app.events())
    if (e["job_id"] == job_id) out.push_back(e);
  return out;
}

// Waits, to a deadline, until `n` jobs have ended.
bool wait_ends(const import_test::CaptureApp& app, std::size_t n) {
  // The whole list of events is counted afresh on each pass, so jobs that ended before the call
  // count too. Cancelled and completed batches both count as ended. At the deadline the answer is
  // false and the caller's assertion fails, so a stuck job does not hang the run.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    std::size_t ends = 0;
    for (const auto& e : app.events())
      if (e["stage"] == "batch_completed" || e["stage"] == "batch_cancelled") ++ends;
    if (ends >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::int64_t count_rows(const ImportVault& v, const std::string& table) {
  auto conn = db::open_conn(v.db);
  EXPECT_TRUE(conn.ok());
  // A table name cannot be bound as a parameter, so it is joined into the text; callers pass
  // literal names.
  auto st = conn->prepare("SELECT COUNT(*) FROM " + table);
  // This expectation also does the work: step_row moves to the row that is read next, and runs
  // only when the statement was prepared. Taking the line out would leave the column read without
  // a row.
  EXPECT_TRUE(st.ok() && st->step_row().ok());
  return st->column_int64(0);
}

// A queued file that is gone by its turn (deleted, or moved away) is missing: reported at once,
// with its path, never waited for as a cloud placeholder; the batch goes on.
TEST(BatchImport, AFileGoneByItsTurnIsMissingAtOnceNotAPlaceholder) {
  ImportVault v(true, one_at_a_time());
  const fs::path pid_file = v.dir.path() / "first.pid";
  const fs::path gone = v.plan("gone.txt", {{"pages", 1}});
  // With one document read at a time, the first file's one-second sleep holds the queue. That
  // leaves room to delete the second file after the start has accepted it and before its turn
  // comes. Deleting it earlier would make the start itself refuse the batch.
  auto req = batch({v.plan("first.txt", {{"pid_file", pid_file.string()}, {"sleep", 1.0}}), gone,
                    v.plan("after.txt", {{"pages", 1}})});
  const auto began = std::chrono::steady_clock::now();
  auto started = importing::spawn_batch_import(*v.app, *v.state, req);
  ASSERT_TRUE(started.ok()) << started.error();
  // The pid file appears once the first engine runs, so from here on the job is past its start
  // checks.
  ASSERT_GT(wait_pid_file(pid_file), 0);
  fs::remove(gone);
  ASSERT_TRUE(v.app->wait_end());
  // Well within the 45 s a placeholder is given.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  auto events = v.app->of_item(1);
  // One event in all: the item fails before it reports that it is starting, and no waiting step is
  // seen in between.
  ASSERT_EQ(events.size(), 1u) << events.back().dump();
  EXPECT_EQ(events[0]["stage"], "failed");
  EXPECT_EQ(events[0]["event"], "file_gone");
  EXPECT_EQ(events[0]["error_kind"], "import.file_gone");
  EXPECT_EQ(events[0]["error_fields"], (Json{{"name", "gone.txt"}, {"path", gone.string()}}));
  EXPECT_EQ(events[0]["message"], "文件已不在原位置: " + gone.string());
  EXPECT_EQ(v.app->of_item(2).back()["stage"], "completed");
  EXPECT_EQ(v.app->end_event()["message"], "批量任务结束：成功 2 / 3 份，失败 1 份。");
  for (const auto& e : v.app->events()) EXPECT_NE(e["event"], "cloud_hydrating");
}

TEST(BatchImport, TwoImportsOfOneFileAtOnceAreOneImport) {
  ImportVault v;
  // Two windows of one core import the same new file at once. The second starts once the
  // first's engine runs, so the first holds the file: its job's first event comes before that.
  fs::path pidf = v.dir.path() / "paper.pid";
  // The three-second sleep keeps the first job on the file long enough for the second to meet it
  // there; without it the second might find the import already finished.
  const fs::path file =
      v.plan("paper.txt", {{"pid_file", pidf.string()}, {"sleep", 3}, {"pages", 2}});
  auto first = importing::spawn_batch_import(*v.app, *v.state, batch({file}));
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_GT(wait_pid_file(pidf), 0);
  auto second = importing::spawn_batch_import(*v.app, *v.state, batch({file}));
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_TRUE(wait_ends(*v.app, 2));

  EXPECT_EQ(v.engine_calls().size(), 1u);
  EXPECT_EQ(count_rows(v, "raw_files"), 1);
  EXPECT_EQ(count_rows(v, "documents"), 1);
  const auto waiting = of_job(*v.app, second->job_id);
  // The second job's events are read by position: one at the start, then the wait at index 1, the
  // item's result next to last and the end of the batch last. At least three are needed for these
  // indexes to be valid and distinct.
  ASSERT_GE(waiting.size(), 3u);
  EXPECT_EQ(waiting[1]["event"], "waiting_same_file");
  EXPECT_EQ(waiting[1]["message"], "《paper.txt》正由另一个导入任务读取，等待其完成…");
  const Json last = waiting[waiting.size() - 2];
  // The waiting item counts as a success although this job stored nothing: it takes over the other
  // job's result, including its page total of 2, and the table counts above show one file and one
  // document.
  EXPECT_EQ(last["stage"], "completed") << last.dump();
  EXPECT_EQ(last["message"], "《paper.txt》已由同时进行的另一个导入任务入库，未重复导入");
  EXPECT_EQ(last["final_note"]["earlier"], "kept");
  EXPECT_EQ(last["line_kind"], "import_log.stored_by_other");
  EXPECT_EQ(last["line_fields"], (Json{{"name", "paper.txt"}}));
  EXPECT_EQ(last["total"], 2);
  EXPECT_EQ(waiting.back()["message"], "批量任务结束：成功 1 / 1 份，失败 0 份。");
}

TEST(BatchImport, AWaitForTheSameFileEndsWithACancel) {
  ImportVault v;
  fs::path pidf = v.dir.path() / "slow.pid";
  // The engine would sleep for 120 s, longer than the 60 s given to the ends below, so the second
  // job can end in time only through its cancel and not because the file became free.
  const fs::path file = v.plan("slow.txt", {{"pid_file", pidf.string()}, {"sleep", 120}});
  auto first = importing::spawn_batch_import(*v.app, *v.state, batch({file}));
  ASSERT_TRUE(first.ok());
  ASSERT_GT(wait_pid_file(pidf), 0);
  auto second = importing::spawn_batch_import(*v.app, *v.state, batch({file}));
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(v.app->wait_for([](const Json& e) { return e["event"] == "waiting_same_file"; }));
  // The second job is cancelled while the first still holds the file. The first is cancelled only
  // after the second's end was seen, which shows that the wait does not depend on the holder.
  EXPECT_TRUE(v.state->cancel_job(second->job_id));
  ASSERT_TRUE(v.app->wait_for([&](const Json& e) {
    return e["job_id"] == second->job_id && e["stage"] == "batch_cancelled";
  }));
  EXPECT_TRUE(v.state->cancel_job(first->job_id));
  ASSERT_TRUE(wait_ends(*v.app, 2));
  // The single engine run is the first job's; the second was stopped while waiting and started
  // none.
  EXPECT_EQ(v.engine_calls().size(), 1u);
}

TEST(BatchImport, CancelMidBatchStopsWithTheCounts) {
  ImportVault v(true, one_at_a_time());
  fs::path pidf = v.dir.path() / "slow.pid";
  // The plan for the counts: the first file is stored, the second is cancelled while being read,
  // the last two never get a turn. That is 1 succeeded and 3 cancelled of 4, and two engine runs.
  auto req = batch({v.plan("done.txt", {}),
                    v.plan("slow.txt", {{"pid_file", pidf.string()}, {"sleep", 120}}),
                    v.plan("later.txt", {}), v.plan("last.txt", {})});
  auto started = importing::spawn_batch_import(*v.app, *v.state, req);
  ASSERT_TRUE(started.ok()) << started.error();
  // Cancelling waits for the engine's pid, so it hits a running process. The same pid shows
  // afterwards that the process ended with the job instead of sleeping on.
  int pid = wait_pid_file(pidf);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(v.state->cancel_job(started->job_id));
  ASSERT_TRUE(v.app->wait_end());
  EXPECT_TRUE(process_gone(pid));

  auto end = v.app->end_event();
  EXPECT_EQ(end["stage"], "batch_cancelled");
  EXPECT_EQ(end["event"], "batch_cancelled");
  EXPECT_EQ(end["message"], "批量任务已中止：成功 1 份，失败 0 份，已取消 3 份。");
  EXPECT_EQ(end["summary"]["succeeded"], 1);
  EXPECT_EQ(end["summary"]["cancelled"], 3);
  EXPECT_EQ(end["summary"]["total"], 4);
  EXPECT_EQ(end["summary"]["halt_code"], nullptr);
  EXPECT_EQ(v.app->of_item(1).back()["message"],
            "《slow.txt》解析已中止（已完成页已保留断点缓存）");
  EXPECT_EQ(v.app->of_item(2).back()["message"], "已跳过《later.txt》（任务已取消）");
  // The lines say what they say as kinds, which the interface words.
  EXPECT_EQ(v.app->of_item(1).back()["line_kind"], "import_log.read_stopped");
  EXPECT_EQ(v.app->of_item(2).back()["line_kind"], "import_log.skipped_cancelled");
  EXPECT_EQ(v.app->of_item(2).back()["line_fields"], (Json{{"name", "later.txt"}}));
  EXPECT_EQ(v.app->of_item(3).back()["event"], "item_cancelled");
  EXPECT_EQ(v.engine_calls().size(), 2u);
  // The job is gone from the register once its end event has been sent, so a second cancel finds
  // nothing.
  EXPECT_FALSE(v.state->cancel_job(started->job_id));
}

TEST(BatchImport, QuotaFailureHaltsTheRest) {
  ImportVault v(true, one_at_a_time());
  // The engine's exit status 4 is reported as an exhausted quota. One worker matters here: with
  // several files read at once, later ones could already be under way when the second fails, and
  // would not be halted.
  auto req = batch({v.plan("a.txt", {}), v.plan("b.txt", {{"exit", 4}, {"blocks", false}}),
                    v.plan("c.txt", {}), v.plan("d.txt", {}), v.plan("e.txt", {})});
  auto started = importing::spawn_batch_import(*v.app, *v.state, req);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(v.app->wait_end());

  auto b = v.app->of_item(1).back();
  EXPECT_EQ(b["stage"], "failed");
  EXPECT_EQ(b["event"], "QUOTA_EXHAUSTED");
  // Each file behind the failed one gets a single event that gives the reason for the halt and its
  // code, without a start event before it.
  for (std::uint64_t i = 2; i < 5; ++i) {
    auto e = v.app->of_item(i);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]["event"], "batch_halted_quota_or_auth");
    EXPECT_EQ(e[0]["message"].get<std::string>().rfind("已暂停等待处理（当前模型端点的算力额度", 0),
              0u);
    EXPECT_EQ(e[0]["line_kind"], "import_log.waiting_for_halt");
    EXPECT_EQ(e[0]["line_fields"]["code"], "QUOTA_EXHAUSTED");
  }
  auto end = v.app->end_event();
  // A halt is not a cancel: the batch ends as completed, and the summary's halt code sets it apart
  // from an ordinary end.
  EXPECT_EQ(end["stage"], "batch_completed");
  const std::string msg = end["message"];
  EXPECT_EQ(msg.rfind("当前模型端点的算力额度", 0), 0u);
  EXPECT_NE(msg.find("（本轮已完成 1/5 份）"), std::string::npos);
  EXPECT_EQ(end["summary"]["halt_code"], "QUOTA_EXHAUSTED");
  EXPECT_EQ(end["summary"]["halt_reason"].get<std::string>().rfind("当前模型端点的算力额度", 0),
            0u);
  EXPECT_EQ(end["summary"]["succeeded"], 1);
  EXPECT_EQ(end["summary"]["total"], 5);
  // Two runs, for a.txt and b.txt: the three halted files did not reach an engine.
  EXPECT_EQ(v.engine_calls().size(), 2u);
}

TEST(BatchImport, NetworkFailureAlertsAndGoesOn) {
  ImportVault v;
  // Exit status 5 is reported as a network error. Unlike the quota case it does not stop the
  // batch, so b.txt is still read and the result is 1 of 2.
  auto req = batch({v.plan("net.txt", {{"exit", 5}, {"blocks", false}}), v.plan("b.txt", {})});
  auto started = importing::spawn_batch_import(*v.app, *v.state, req);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(v.app->wait_end());
  bool alert = false;
  for (const auto& e : v.app->events()) {
    // The alert speaks for the batch: item id and file name are empty, and the index 0 does not
    // point at the first file.
    if (e["stage"] != "error_alert") continue;
    alert = true;
    EXPECT_EQ(e["event"], "NETWORK_ERROR");
    EXPECT_EQ(e["item_id"], "");
    EXPECT_EQ(e["file_name"], "");
    EXPECT_EQ(e["item_index"], 0);
  }
  EXPECT_TRUE(alert);
  EXPECT_EQ(v.app->end_event()["message"], "批量任务结束：成功 1 / 2 份，失败 1 份。");
}

TEST(BatchImport, ArchiveEntriesImportUnderTheArchivesItem) {
  ImportVault v(true, ImportVault::local_vision_settings());  // archives need vision
  fs::path zip = v.files / "bundle.zip";
  proc_util::Command c;
  // The archives are made by the same Python the engines use, so no zip tool has to be installed.
  // After "-c" and its script, the archive's path arrives as sys.argv[1].
  c.program = real_python();
  c.args = {"-c",
            "import zipfile,sys\n"
            "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
            "  z.writestr('in/a.txt','{\"events\":[{\"event\":\"render_done\",\"total\":2}]}')\n"
            "  z.writestr('in/b.txt','{\"events\":[{\"event\":\"render_done\",\"total\":3}]}')\n"
            "  z.writestr('in/skip.exe','x')\n",
            zip.string()};
  ASSERT_TRUE(proc_util::run(c).ok());
  fs::path empty = v.files / "empty.zip";
  // The same command is run again with new arguments; the program set above stays.
  c.args = {"-c", "import zipfile,sys\nzipfile.ZipFile(sys.argv[1],'w').close()", empty.string()};
  ASSERT_TRUE(proc_util::run(c).ok());

  auto started = importing::spawn_batch_import(*v.app, *v.state, batch({zip, empty}));
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(v.app->wait_end());
  auto archive = v.app->of_item(0);
  EXPECT_EQ(archive.front()["event"], "unpacking_cloud_zip");
  EXPECT_EQ(archive.back()["event"], "item_completed");
  // Each text member holds the plan its engine run follows, reporting 2 and 3 pages. The archive's
  // item adds them up to 5, and its events carry the archive's name instead of the members' names.
  EXPECT_EQ(archive.back()["message"], "压缩包《bundle.zip》解包并入库完成（共 5 页）");
  EXPECT_EQ(archive.back()["page"], 5);
  for (const auto& e : archive) EXPECT_EQ(e["file_name"], "bundle.zip");
  // The member of a type not imported is named, not passed over without a word.
  std::vector<std::string> left_out;
  for (const auto& e : archive)
    if (e["event"] == "archive_entry_left_out") left_out.push_back(e["message"]);
  ASSERT_EQ(left_out.size(), 1u);
  EXPECT_EQ(left_out[0].rfind("《skip.exe》未导入: 不支持导入.exe 文件", 0), 0u) << left_out[0];
  EXPECT_EQ(archive.front()["line_kind"], "import_log.unpacking_archive");
  for (const auto& e : archive)
    if (e["event"] == "archive_entry_left_out") {
      EXPECT_EQ(e["line_kind"], "import_log.entry_left_out");
      EXPECT_EQ(e["line_fields"], (Json{{"name", "skip.exe"}, {"ext", "exe"}}));
    }
  EXPECT_EQ(v.app->of_item(1).back()["event"], "zip_empty_or_failed");
  EXPECT_EQ(v.app->end_event()["message"], "批量任务结束：成功 1 / 2 份，失败 1 份。");
  auto docs = db::list_documents(v.db, "case_1");
  ASSERT_TRUE(docs.ok());
  // One document for each text member; neither the left-out member nor the empty archive adds one.
  EXPECT_EQ(docs->size(), 2u);
  // The resolved endpoint goes to the engines.
  auto cfg = Json::parse(v.engine_calls().at(0)["stdin"].get<std::string>());
  EXPECT_EQ(cfg["vlm"]["provider"], "ollama");
  EXPECT_EQ(cfg["vlm"]["model"], "qwen-vl");
}

// The speech endpoint goes to the engines with the scope the project's level admits, or with
// none; the engine transcribes only with a scope (it keeps no host rule).
TEST(BatchImport, TheSpeechEndpointCarriesTheScopeTheLevelAdmits) {
  struct Case {
    const char* level;
    const char* url;
    const char* scope;  // nullptr: not admitted
  };
  const Case cases[] = {
      {"local_only", "http://127.0.0.1:8080/v1", "loopback"},
      {"local_only", "http://192.168.1.5/v1", nullptr},
      {"on_premise", "http://192.168.1.5/v1", "private"},
      {"on_premise", "https://asr.example.com/v1", nullptr},
      {"byok", "https://asr.example.com/v1", "public"},
      {"byok", "", nullptr},
  };
  state::VlmSettings settings = ImportVault::local_vision_settings();
  settings.asr_provider = "openai";
  settings.asr_model = "whisper-1";
  settings.asr_api_key = "sk-asr";
  ImportVault v(true, settings);
  // The rows share one vault, so the engine calls add up. The counter checks that each row adds
  // exactly one, and the last call is therefore the current row's.
  std::size_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.level) + " " + c.url);
    state::UpdateSettingsPayload change;
    change.asr_base_url = c.url;
    ASSERT_TRUE(v.state->update_settings(change).ok());
    v.sql(std::string("UPDATE cases SET security_level = '") + c.level + "' WHERE id = 'case_1'");
    auto started = importing::spawn_batch_import(*v.app, *v.state, batch({v.plan("a.txt", {})}));
    ASSERT_TRUE(started.ok()) << started.error();
    // Events of earlier rows stay in the list, so the end is matched by job id. Waiting for just
    // any end would return at once from the second row on.
    ASSERT_TRUE(v.app->wait_for([&](const Json& e) {
      return e["stage"] == "batch_completed" && e["job_id"] == started->job_id;
    }));
    auto calls = v.engine_calls();
    ASSERT_EQ(calls.size(), ++runs);
    auto asr = Json::parse(calls.back()["stdin"].get<std::string>())["asr"];
    EXPECT_EQ(asr["base_url"], c.url);
    EXPECT_EQ(asr["api_key"], "sk-asr");
    ASSERT_TRUE(asr.contains("network_scope"));
    if (c.scope == nullptr)
      EXPECT_TRUE(asr["network_scope"].is_null()) << asr.dump();
    else
      EXPECT_EQ(asr["network_scope"], c.scope);
  }
}

TEST(BatchImport, RequestReaders) {
  // A null for an optional field reads as if it were absent, and the unknown key "x" is passed
  // over without an error.
  auto r = importing::read_batch_import_request(Json::parse(
      R"({"case_id":"case_1","items":[{"pdf_path":"/a.pdf","replace":null,"pages":"1-2","x":1}],
          "resume":null})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->resume.has_value());
  EXPECT_FALSE(r->items[0].replace.has_value());
  EXPECT_EQ(r->items[0].pages, "1-2");
  auto missing = importing::read_batch_import_request(Json::parse(R"({"case_id":"c"})"));
  ASSERT_FALSE(missing.ok());
  // A required field that is missing is named in the message, while a value of the wrong type is
  // told apart by "invalid type".
  EXPECT_EQ(missing.error(), "missing field `items`");
  auto wrong = importing::read_batch_import_request(
      Json::parse(R"({"case_id":"c","items":[{"pdf_path":3}]})"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error().find("invalid type"), std::string::npos);
  auto pdf = importing::read_import_pdf_request(Json::parse(R"({"case_id":"c","pdf_path":"/x"})"));
  ASSERT_TRUE(pdf.ok());
  EXPECT_EQ(pdf->pdf_path, "/x");
}

}  // namespace

namespace {

// A one-page PDF with a text layer.
void write_text_pdf(const fs::path& p, const std::string& text) {
  // The string is one page's drawing commands: font F1 at size 18, moved to 20, 100, then the text
  // shown. The text stands between parentheses as a PDF string, so it must not hold a backslash or
  // an unpaired parenthesis.
  import_test::write_pdf_pages(p, {"BT /F1 18 Tf 20 100 Td (" + text + ") Tj ET"});
}

TEST(BatchImport, EndToEndThroughTheShippedRuntime) {
  if (!fs::exists(fs::path(VT_SOURCE_DIR) / "runtime/core/cli.py") ||
      !fs::exists("/usr/bin/pdftotext")) {
    GTEST_SKIP() << "the shipped runtime or pdftotext is missing";
  }
  ImportVault v(true, ImportVault::local_vision_settings());
  import_test::use_shipped_runtime(v.vault);
  write_text_pdf(v.files / "paper.pdf", "Hello import");
  std::ofstream(v.files / "notes.txt") << "第一段\n\n第二段\n";
  std::ofstream(v.files / "table.csv") << "a,b\n1,2\n";
  std::ofstream(v.files / "quota.txt") << "x";
  std::ofstream(v.files / "after.txt") << "y";
  // The runtime's test hook makes one engine run report an exhausted quota; the file after it
  // is read beside it (five documents at a time), and stored, its reading being done.
  setenv("VANTREL_ENGINE_SCRIPT", R"({"by_input":{"quota.txt":{"steps":[],"exit":4}}})", 1);
  // The environment variable has to be set before this call, because the processes started for the
  // job take over the environment as it is then.
  auto started = importing::spawn_batch_import(
      *v.app, *v.state,
      batch({v.files / "paper.pdf", v.files / "notes.txt", v.files / "table.csv",
             v.files / "quota.txt", v.files / "after.txt"}));
  ASSERT_TRUE(started.ok()) << started.error();
  bool ended = v.app->wait_end(std::chrono::seconds(120));
  // The hook is removed before the wait's result is asserted. An assertion that failed first would
  // leave the test early and pass the script on to the tests after it.
  unsetenv("VANTREL_ENGINE_SCRIPT");
  ASSERT_TRUE(ended);
  for (std::uint64_t i = 0; i < 3; ++i)
    EXPECT_EQ(v.app->of_item(i).back()["stage"], "completed") << v.app->of_item(i).back().dump();
  EXPECT_EQ(v.app->of_item(3).back()["event"], "QUOTA_EXHAUSTED");
  EXPECT_EQ(v.app->of_item(4).back()["stage"], "completed");
  // Four of five: the three ordinary files and after.txt, whose reading ran beside the failing
  // one. This differs from the halt test with one reader, where nothing behind the failure was
  // read.
  EXPECT_NE(v.app->end_event()["message"].get<std::string>().find("（本轮已完成 4/5 份）"),
            std::string::npos);

  auto docs = db::list_documents(v.db, "case_1");
  ASSERT_TRUE(docs.ok()) << docs.error();
  ASSERT_GE(docs->size(), 3u);
  for (const auto& d : *docs) EXPECT_GE(d.page_count, 1) << d.doc_title;
}

}  // namespace

namespace {

// Several small text files through the shipped runtime, whose warm interpreter forks every
// engine, ingest and extract: all are imported in request order with their whole event
// sequence, while an engine that fails or is killed still fails its own item only.
TEST(BatchImport, TextFilesThroughTheWarmInterpreterKeepOrderEventsAndFailures) {
  if (!fs::exists(fs::path(VT_SOURCE_DIR) / "runtime/core/fork_server.py")) {
    GTEST_SKIP() << "the shipped runtime is missing";
  }
  ImportVault v(true, ImportVault::local_vision_settings());
  import_test::use_shipped_runtime(v.vault);
  std::vector<fs::path> files;
  for (int i = 0; i < 6; ++i) {
    fs::path p = v.files / ("note_" + std::to_string(i) + ".txt");
    std::ofstream(p) << "原告：张" << i << "\n\n2024年3月" << (i + 1) << "日 签订。\n";
    files.push_back(p);
  }
  std::ofstream(v.files / "broken.txt") << "x";
  std::ofstream(v.files / "killed.txt") << "y";
  // The positions count after each insertion. The final order is note_0, note_1, broken, note_2,
  // note_3, killed, note_4, note_5, so each failing file has good ones before and after it.
  files.insert(files.begin() + 2, v.files / "broken.txt");
  files.insert(files.begin() + 5, v.files / "killed.txt");
  setenv("VANTREL_ENGINE_SCRIPT",
         R"({"by_input":{"broken.txt":{"steps":[{"stderr":"引擎读不懂这个文件"}],"exit":2},)"
         R"("killed.txt":{"steps":[{"kill":true}]}}})",
         1);
  auto started = importing::spawn_batch_import(*v.app, *v.state, batch(files));
  ASSERT_TRUE(started.ok()) << started.error();
  bool ended = v.app->wait_end(std::chrono::seconds(180));
  unsetenv("VANTREL_ENGINE_SCRIPT");
  ASSERT_TRUE(ended);

  // The start events are taken in the order they came, across the whole batch. Their indexes must
  // run 0 to 7, which shows the order of starts even when readings overlap.
  std::vector<std::uint64_t> started_order;
  for (const auto& e : v.app->events())
    if (e["event"] == "init") started_order.push_back(e["item_index"].get<std::uint64_t>());
  ASSERT_EQ(started_order.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(started_order[i], i);

  for (std::uint64_t i = 0; i < files.size(); ++i) {
    std::vector<std::string> names;
    for (const auto& e : v.app->of_item(i)) names.push_back(e["event"].get<std::string>());
    const std::string name = files[i].filename().string();
    if (name == "broken.txt") {
      ASSERT_FALSE(names.empty());
      // The event's name holds the engine's exit status, and its error output travels as the
      // detail.
      EXPECT_EQ(names.back(), "RUNNER_EXIT_2");
      EXPECT_EQ(v.app->of_item(i).back()["error_kind"], "import.engine_failed");
      EXPECT_EQ(v.app->of_item(i).back()["error_fields"]["detail"], "引擎读不懂这个文件");
    } else if (name == "killed.txt") {
      ASSERT_FALSE(names.empty());
      // A process ended by a signal has no exit status of its own; -1 takes its place in the name.
      EXPECT_EQ(names.back(), "RUNNER_EXIT_-1");
    } else {
      // The full list with no folding: one page per file, so each event stands exactly once, and a
      // lost, doubled or misplaced event fails the comparison.
      const std::vector<std::string> want{"init",          "render_done",   "page_started",
                                          "page_done",     "qa_completed",  "ingest_start",
                                          "extract_start", "item_completed"};
      EXPECT_EQ(names, want) << name;
    }
  }
  EXPECT_EQ(v.app->end_event()["event"], "batch_completed");
  EXPECT_NE(v.app->end_event()["message"].get<std::string>().find("成功 6 / 8 份，失败 2 份"),
            std::string::npos)
      << v.app->end_event().dump();

  auto docs = db::list_documents(v.db, "case_1");
  ASSERT_TRUE(docs.ok()) << docs.error();
  EXPECT_EQ(docs->size(), 6u);
  for (const auto& d : *docs) EXPECT_EQ(d.page_count, 1) << d.doc_title;
}

// The warm interpreter itself: a forked command gets its arguments, working directory,
// environment and streams, answers its exit status or signal, leads its own process group,
// and an unsupported command is refused (the caller then starts it directly).
TEST(WarmPython, ForkedCommandsBehaveAsStartedOnes) {
  if (!fs::exists(fs::path(VT_SOURCE_DIR) / "runtime/core/fork_server.py")) {
    GTEST_SKIP() << "the shipped runtime is missing";
  }
  ImportVault v;
  import_test::use_shipped_runtime(v.vault);
  // The probe reports what it was given as JSON on its output and lets its input choose how it
  // ends: digits become the exit status, "kill" makes it send itself signal 9, and other text ends
  // it with 0.
  std::ofstream(v.vault / "probe.py")
      << "import json, os, sys\n"
         "data = sys.stdin.read()\n"
         "print(json.dumps({'argv': sys.argv[1:], 'cwd': os.getcwd(), 'env': "
         "os.environ.get('PROBE_VAR'), 'in': data, 'pgid_is_pid': os.getpgid(0) == os.getpid(), "
         "'main': __name__}))\n"
         "sys.stderr.write('to stderr\\n')\n"
         "if data == 'kill':\n"
         "    os.kill(os.getpid(), 9)\n"
         "sys.exit(int(data) if data.isdigit() else 0)\n";
  auto warm = importing::WarmPython::start(real_python(), v.vault);
  ASSERT_TRUE(warm) << "the warm interpreter did not start";

  struct Case {
    std::string input;
    int code;
    int signal;
  };
  // The three ways to end: empty input gives status 0, "7" gives status 7, and "kill" gives code
  // -1 with signal 9. All run one after another on the same interpreter, so each also shows that
  // the one before left it usable.
  for (const Case& c : {Case{"", 0, 0}, Case{"7", 7, 0}, Case{"kill", -1, 9}}) {
    proc_util::Command cmd = proc_util::python_command(real_python());
    cmd.cwd = v.vault;
    cmd.arg("probe.py").arg("--flag").arg("值");
    // The value differs for each case, so a variable left over from the previous command would be
    // noticed.
    cmd.set_env("PROBE_VAR", "probe-" + c.input);
    cmd.in = cmd.out = cmd.err = proc_util::Stdio::kPipe;
    int pid = 0;
    auto child = warm->spawn(cmd, pid);
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_GT(pid, 0);
    proc_util::Feed feed;
    feed.input = c.input;
    // The exchange comes before the wait: the probe reads its input to the end before it prints,
    // and its output has to be taken from the pipes. Waiting first would leave it stuck on its
    // input.
    auto ex = proc_util::exchange(*child, feed);
    ASSERT_TRUE(ex.ok()) << ex.error();
    auto status = warm->wait();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->code, c.code) << c.input;
    EXPECT_EQ(status->signal, c.signal) << c.input;
    EXPECT_TRUE(warm->ended());
    auto out = Json::parse(ex->out);
    EXPECT_EQ(out["argv"], Json::array({"--flag", "值"}));
    // The child's getcwd gives the path with links resolved, so the vault's path is made canonical
    // before the two are compared.
    EXPECT_EQ(fs::path(out["cwd"].get<std::string>()), fs::canonical(v.vault));
    EXPECT_EQ(out["env"], "probe-" + c.input);
    EXPECT_EQ(out["in"], c.input);
    EXPECT_EQ(out["pgid_is_pid"], true);
    EXPECT_EQ(out["main"], "__main__");
    EXPECT_EQ(ex->err, "to stderr\n");
  }

  proc_util::Command odd = proc_util::python_command(real_python());
  odd.cwd = v.vault;
  // The command gives code with "-c" instead of a script file, a form the warm interpreter does
  // not take.
  odd.arg("-c").arg("pass");
  int pid = 0;
  EXPECT_FALSE(warm->spawn(odd, pid).ok());
  EXPECT_TRUE(warm->usable());  // a refusal does not break it
}

// The interpreter of the next job, started before it (WarmPython::prepare): a job asking as many
// lanes or fewer of the same interpreter and runtime, in the same environment, takes it without
// waiting for its start; one that asks more, or runs in another environment, starts its own; and
// one no job took ends when dropped. The runtime's start is made slow (one of the modules the
// server loads sleeps 1.5 s, then leaves a mark) so that waiting for it shows.
TEST(WarmPython, APreparedServerServesTheNextJobWithoutWaiting) {
  if (!fs::exists(fs::path(VT_SOURCE_DIR) / "runtime/core/fork_server.py")) {
    GTEST_SKIP() << "the shipped runtime is missing";
  }
  ImportVault v;
  import_test::use_shipped_runtime(v.vault);
  const fs::path mark = v.dir.path() / "loaded";
  {
    std::ofstream slow(v.vault / "core" / "store.py", std::ios::app);
    // The sleep comes before the mark is made, so a mark on disk means that the slow part of the
    // start is over.
    slow << "\nimport os as _os, time as _time\n_time.sleep(1.5)\n"
            "open(_os.environ['SLOW_START_MARK'], 'a').close()\n";
  }
  // The server reads the mark's path from its environment, so this must be set before the first
  // prepare below.
  setenv("SLOW_START_MARK", mark.c_str(), 1);
  std::ofstream(v.vault / "probe.py") << "print('served')\n";
  // Runs the probe on each lane in turn and answers false at the first lane that cannot start it,
  // ends with a status other than 0 or prints something else. A lane is waited for before the next
  // one is used.
  auto served = [&](std::vector<std::shared_ptr<importing::WarmPython>> lanes) {
    for (auto& lane : lanes) {
      proc_util::Command cmd = proc_util::python_command(real_python());
      cmd.cwd = v.vault;
      cmd.arg("probe.py");
      cmd.in = proc_util::Stdio::kNull;
      cmd.out = cmd.err = proc_util::Stdio::kPipe;
      int pid = 0;
      auto child = lane->spawn(cmd, pid);
      if (!child) return false;
      auto ex = proc_util::exchange(*child, proc_util::Feed{});
      auto status = lane->wait();
      if (!ex || !status || status->code != 0 || ex->out != "served\n") return false;
    }
    return true;
  };
  auto wait_mark = [&] {
    // Up to 3000 checks 10 ms apart, about 30 s. The mark is then deleted so that the next
    // server's start can be seen by a new one.
    for (int i = 0; i < 3000 && !fs::exists(mark); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(mark));
    fs::remove(mark);
  };
  using Clock = std::chrono::steady_clock;
  auto seconds_since = [](Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  };

  // Taken: prepared for four lanes, asked for three.
  importing::WarmPython::prepare(real_python(), v.vault, 4);
  wait_mark();
  auto t = Clock::now();
  auto lanes = importing::WarmPython::start_lanes(real_python(), v.vault, 3);
  // A fresh start takes at least the 1.5 s sleep, so staying below one second proves that the
  // prepared server was used. The gap of half a second leaves room for a slow machine.
  EXPECT_LT(seconds_since(t), 1.0);
  ASSERT_EQ(lanes.size(), 3u);
  EXPECT_TRUE(served(lanes));
  lanes.clear();

  // Not taken: too few lanes, another environment.
  struct Case {
    std::size_t prepared, asked;
    bool other_environment;
  };
  // The first row asks for 3 lanes where 2 were prepared. The second has enough lanes, but its
  // environment changes after the prepared server started, so only the environment can be the
  // reason for a new start.
  for (const Case& c : {Case{2, 3, false}, Case{3, 3, true}}) {
    importing::WarmPython::prepare(real_python(), v.vault, c.prepared);
    wait_mark();
    // Set after the mark was seen, so the prepared server already runs without this variable.
    if (c.other_environment) setenv("PREPARED_SERVER_PROBE", "1", 1);
    t = Clock::now();
    lanes = importing::WarmPython::start_lanes(real_python(), v.vault, c.asked);
    // At least the full sleep has to pass, which shows that the job started a server of its own
    // and did not take the prepared one.
    EXPECT_GE(seconds_since(t), 1.5) << c.prepared << " " << c.asked;
    ASSERT_EQ(lanes.size(), c.asked);
    EXPECT_TRUE(served(lanes));
    lanes.clear();
    unsetenv("PREPARED_SERVER_PROBE");
    // The job's own server has left a mark as well. If it stayed, the next wait would end before
    // the newly prepared server had loaded.
    fs::remove(mark);
  }

  // Dropped: the prepared server ends.
  importing::WarmPython::prepare(real_python(), v.vault, 2);
  wait_mark();
  // Counts this process's own children through /proc. Entries without a readable stat file fail
  // the parse and are skipped, as are children of other processes. The command line holds its
  // arguments with zero bytes between them, which a std::string keeps, so the search covers the
  // whole of it. Ended children not yet collected, state Z, do not count.
  auto servers = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::ifstream stat(e.path() / "stat");
      std::string pid, name, state;
      long ppid = 0;
      if (!(stat >> pid >> name >> state >> ppid) || ppid != ::getpid()) continue;
      std::ifstream cmdline(e.path() / "cmdline");
      std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
      if (text.find("core.fork_server") != std::string::npos && state != "Z") ++n;
    }
    return n;
  };
  // Two lanes were prepared, yet one server process is counted: the lanes share it.
  EXPECT_EQ(servers(), 1u);
  importing::WarmPython::drop_prepared();
  // There is no wait between the drop and this count, so the drop must return only when the server
  // no longer runs.
  EXPECT_EQ(servers(), 0u);
  unsetenv("SLOW_START_MARK");
}

TEST(WarmPython, NoneWithoutTheServerModule) {
  ImportVault v;  // a runtime without core/fork_server.py
  // A null result is the normal answer when the runtime has no server module, so callers have to
  // test it before using the interpreter.
  EXPECT_FALSE(importing::WarmPython::start(real_python(), v.vault));
}

}  // namespace

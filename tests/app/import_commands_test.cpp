// The import and document commands through the real dispatcher: argument reading, the job's
// answer and its events, cancelling, the documents list and the original-file commands.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "../support/expect_kind.h"
#include "app/dispatch.h"
#include "common/json.h"
#include "db/connection.h"
#include "db/schema.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::TempDir;

// A file that cannot be opened reads as an empty string, so a caller can poll for a file that does
// not exist yet.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A vault whose core command line and scan engine are replaced by test scripts, with one project,
// case_1. The files a test imports hold JSON that tells the engine script what to do, such as how
// many pages to report, how long to sleep or where to write its pid.
struct ImportCommandsEnv {
  TempDir dir;
  fs::path vault = dir.path() / "vault";
  fs::path files = dir.path() / "files";
  std::unique_ptr<FakeApp> app;

  ImportCommandsEnv() {
    const fs::path src(VT_SOURCE_DIR);
    fs::create_directories(vault / "core");
    fs::create_directories(vault / "engines/vlm-scan-transcription/scripts");
    fs::copy_file(src / "runtime/core/schema.sql", vault / "core/schema.sql");
    fs::copy_file(src / "tests/importing/fixtures/import_cli.py", vault / "core/cli.py");
    fs::copy_file(src / "tests/importing/fixtures/import_engine.py",
                  vault / "engines/vlm-scan-transcription/scripts/runner.py");
    testing_support::write_file(vault / "core/__init__.py", "");
    // The app is made only after the vault is filled. db() asks the app for the database path, so
    // the schema and the first insert have to come after this line.
    app = std::make_unique<FakeApp>(vault);
    auto st = db::ensure_schema(db(), vault);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
    sql("INSERT INTO cases (id, name, security_level) VALUES ('case_1', '课题', 'local_only')");
  }
  fs::path db() { return app->app_state().get_db_path(); }
  void sql(const std::string& text) {
    auto c = db::open_conn(db());
    ASSERT_TRUE(c.ok());
    auto st = c->exec(text);
    ASSERT_TRUE(st.ok()) << st.error();
  }
  Answer call(const std::string& name, Json args) {
    return testing_support::call(*app, name, std::move(args), std::chrono::seconds(30));
  }
  // The payloads of the "import-progress" events so far.
  std::vector<Json> events() {
    // Goes through the whole record of calls each time, so the result keeps its order, only grows,
    // and mixes the events of all jobs run in this environment.
    std::vector<Json> out;
    const std::string prefix = "emit import-progress ";
    for (const auto& c : app->calls())
      if (c.rfind(prefix, 0) == 0) out.push_back(Json::parse(c.substr(prefix.size())));
    return out;
  }
  // Returns the first end event of any job, or JSON null after 30 seconds, which callers must
  // check before reading fields. Since old events stay in the list, a second batch in the same
  // environment would get the first one's end again.
  Json wait_end() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& e : events())
        if (e["stage"] == "batch_completed" || e["stage"] == "batch_cancelled") return e;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
  }
};

TEST(ImportCommands, BatchStartsAnswersAtOnceAndReports) {
  ImportCommandsEnv env;
  // The script announces 4 rendered pages and returns 4, which is the page_count expected from
  // list_documents below.
  testing_support::write_file(env.files / "one.txt",
                              R"({"events":[{"event":"render_done","total":4}],"pages":4})");
  Json req = {{"case_id", "case_1"},
              {"items", {{{"item_id", "q1"}, {"pdf_path", (env.files / "one.txt").string()}}}}};
  auto a = env.call("start_batch_import", {{"req", req}});
  ASSERT_TRUE(a.ok) << a.text;
  auto started = Json::parse(a.text);
  EXPECT_EQ(started["case_id"], "case_1");
  EXPECT_EQ(started["items"][0]["item_id"], "q1");
  EXPECT_EQ(started["items"][0]["file_name"], "one.txt");
  auto end = env.wait_end();
  ASSERT_FALSE(end.is_null());
  EXPECT_EQ(end["job_id"], started["job_id"]);
  EXPECT_EQ(end["message"], "批量任务结束：成功 1 / 1 份，失败 0 份。");

  auto docs = env.call("list_documents", {{"caseId", "case_1"}});
  ASSERT_TRUE(docs.ok) << docs.text;
  auto list = Json::parse(docs.text);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["page_count"], 4);
  EXPECT_EQ(list[0]["doc_title"], "one.txt");

  // The batch has already ended, so there is nothing to cancel: the call succeeds and answers
  // false.
  auto cancel = env.call("cancel_import_job", {{"jobId", started["job_id"]}});
  ASSERT_TRUE(cancel.ok);
  EXPECT_EQ(cancel.text, "false");
}

TEST(ImportCommands, SingleFileAnswersTheJobIdAndCancelReachesIt) {
  ImportCommandsEnv env;
  // The pid file shows that the engine is running. The 120 second sleep outlasts every wait in
  // this test, so an end event in time can only come from the cancel.
  fs::path pidf = env.dir.path() / "engine.pid";
  testing_support::write_file(env.files / "slow.txt",
                              Json{{"pid_file", pidf.string()}, {"sleep", 120}}.dump());
  auto a = env.call("start_import_pdf", {{"req",
                                          {{"case_id", "case_1"},
                                           {"pdf_path", (env.files / "slow.txt").string()},
                                           {"pages", nullptr}}}});
  ASSERT_TRUE(a.ok) << a.text;
  // A single import answers with the job id as a bare JSON string, where a batch answers with an
  // object.
  std::string job_id = Json::parse(a.text).get<std::string>();
  EXPECT_EQ(job_id.rfind("job_", 0), 0u);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for the engine to start, so that the cancel meets a file being read and not one still
  // queued.
  while (!fs::exists(pidf) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto cancel = env.call("cancel_import_job", {{"jobId", job_id}});
  ASSERT_TRUE(cancel.ok);
  EXPECT_EQ(cancel.text, "true");
  auto end = env.wait_end();
  ASSERT_FALSE(end.is_null());
  EXPECT_EQ(end["stage"], "batch_cancelled");
  EXPECT_EQ(end["message"], "批量任务已中止：成功 0 份，失败 0 份，已取消 1 份。");
}

// The engine's pid, once it has written it (0 when it has not in time).
int engine_pid(const fs::path& pid_file) {
  // The file is opened afresh on each pass. While it is missing or still empty the read fails and
  // the loop tries again.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int pid = 0;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(pid_file);
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// Waits, to a deadline, until `pid` is gone (or only a zombie waiting for its parent).
bool gone_in_time(int pid, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // Signal 0 delivers nothing and only asks whether the process can be signalled, so a failure
    // is taken to mean it has gone.
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_s, comm, state;
    // A process that has exited but was not yet reaped still answers signal 0, so its state is
    // read too. The line starts with pid, name and state: "4242 (python3) Z" leaves Z in state and
    // counts as gone.
    if (stat >> pid_s >> comm >> state && state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ImportCommands, DeletingAProjectStopsItsImportAndRemovesItsVaultFolders) {
  ImportCommandsEnv env;
  fs::path pidf = env.dir.path() / "engine.pid";
  testing_support::write_file(env.files / "first.txt", "{}");
  testing_support::write_file(env.files / "slow.txt",
                              Json{{"pid_file", pidf.string()}, {"sleep", 120}}.dump());
  // The same file again: taken once the first is stored (they share a run folder), and read
  // long enough that the delete comes first.
  testing_support::write_file(env.files / "again" / "first.txt",
                              Json{{"sleep", 30}}.dump());
  // One item finishes quickly, one is held in the engine, and one has to wait for the first. The
  // delete thus meets a stored, a running and an unfinished item in the same batch.
  Json req = {{"case_id", "case_1"},
              {"items",
               {{{"pdf_path", (env.files / "first.txt").string()}},
                {{"pdf_path", (env.files / "slow.txt").string()}},
                {{"pdf_path", (env.files / "again" / "first.txt").string()}}}}};
  ASSERT_TRUE(env.call("start_batch_import", {{"req", req}}).ok);
  const int pid = engine_pid(pidf);
  // A pid of 0 must stop the test here, because kill would take it as the caller's own process
  // group and gone_in_time would not see it end.
  ASSERT_GT(pid, 0);
  // Items run side by side: the first is stored before the delete, the slow one is still read.
  const auto stored_until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // "completed" is the stage of a single item, told apart by item_index. The end of the whole
  // batch has its own stage, batch_completed.
  auto first_stored = [&] {
    for (const auto& e : env.events())
      if (e["item_index"] == 0 && e["stage"] == "completed") return true;
    return false;
  };
  while (!first_stored() && std::chrono::steady_clock::now() < stored_until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Asked once more because the loop above also ends when its deadline passes.
  ASSERT_TRUE(first_stored());
  const fs::path base = env.db().parent_path();
  // The run folder has to be there before the delete, or its absence afterwards would prove
  // nothing.
  ASSERT_TRUE(fs::exists(base / "runs/case_1"));
  fs::create_directories(base / "sources/case_1/abc");  // as an ingest leaves its copies

  // The slow engine would sleep for 120 seconds, so an answer within 10 shows that the delete
  // stops the import and does not wait for it to finish.
  const auto started = std::chrono::steady_clock::now();
  auto deleted = env.call("delete_case", {{"caseId", "case_1"}});
  ASSERT_TRUE(deleted.ok) << deleted.text;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(gone_in_time(pid, std::chrono::seconds(5)));
  auto end = env.wait_end();
  ASSERT_FALSE(end.is_null());
  EXPECT_EQ(end["stage"], "batch_cancelled");
  // Of the three items, the first was stored before the delete and still counts as a success. The
  // running one and the repeated one are the two cancelled.
  EXPECT_EQ(end["summary"]["succeeded"], 1);
  EXPECT_EQ(end["summary"]["cancelled"], 2);
  for (const char* folder : {"runs/case_1", "sources/case_1", "run_locks/case_1"})
    EXPECT_FALSE(fs::exists(base / folder)) << folder;
  // The stopped batch must not be listed later as an interrupted import of a project that no
  // longer exists.
  auto list = env.call("list_interrupted_imports", Json::object());
  ASSERT_TRUE(list.ok) << list.text;
  EXPECT_EQ(list.text, "[]");
}

// The engine's --input of each run so far, by file name.
std::map<std::string, std::string> engine_inputs(const fs::path& vault) {
  // The engine script logs one JSON object per line with its arguments. The map is keyed by bare
  // file name, so "章节/b.txt" is found under "b.txt", and a later run of the same name replaces the
  // earlier.
  std::map<std::string, std::string> out;
  std::ifstream in(vault / "engine_calls.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    const Json call = Json::parse(line);
    const auto& argv = call["argv"];
    // Stops one short of the end so that argv[i + 1] exists. Written as i + 1 < size, the test
    // also holds for an empty list, where size - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == "--input") {
        const std::string input = argv[i + 1];
        out[fs::path(input).filename().string()] = input;
      }
  }
  return out;
}

// The project's folder is moved while a batch of its files runs, one at a time: the items not
// yet read are read from the new place, and a batch asked for later with the old paths (a queue
// filled before the move) is read from there too.
TEST(ImportCommands, AFolderMoveRedirectsTheQueuedItemsOfABatch) {
  ImportCommandsEnv env;
  // With one worker, the items after the first stay queued while it is read. With more, they could
  // be read from the old folder before the move.
  ASSERT_TRUE(env.call("update_settings", {{"payload", {{"workers", 1}}}}).ok);
  const fs::path old_dir = env.files / "课题", new_dir = env.dir.path() / "新位置" / "课题";
  fs::path pidf = env.dir.path() / "engine.pid", moved_mark = env.dir.path() / "moved";
  // The first item is read until the folder has moved, however slow the machine.
  testing_support::write_file(
      old_dir / "first.txt",
      Json{{"pid_file", pidf.string()}, {"wait_file", moved_mark.string()}}.dump());
  testing_support::write_file(old_dir / "a.txt", Json{{"pages", 1}}.dump());
  testing_support::write_file(old_dir / "章节" / "b.txt", Json{{"pages", 2}}.dump());
  testing_support::write_file(old_dir / "c.txt", Json{{"pages", 3}}.dump());
  // The relocation takes the old folder from the project's row, so it has to be recorded before
  // the move.
  env.sql("UPDATE cases SET source_dir = '" + old_dir.string() + "' WHERE id = 'case_1'");
  Json req = {{"case_id", "case_1"},
              {"items",
               {{{"pdf_path", (old_dir / "first.txt").string()}},
                {{"pdf_path", (old_dir / "a.txt").string()}},
                {{"pdf_path", (old_dir / "章节" / "b.txt").string()}}}}};
  ASSERT_TRUE(env.call("start_batch_import", {{"req", req}}).ok);
  // Once the engine has written its pid the batch is under way and held on its first item, so the
  // move below really happens in the middle of a batch.
  ASSERT_GT(engine_pid(pidf), 0);
  auto moved = env.call("relocate_case_source_dir",
                        {{"caseId", "case_1"}, {"newSourceDir", new_dir.string()}});
  ASSERT_TRUE(moved.ok) << moved.text;
  // The files not yet read went with the folder (the one being read stays until it is stored).
  for (const char* name : {"a.txt", "章节", "c.txt"}) fs::remove_all(old_dir / name);
  // Releases the first item only now, when the old copies are gone. From here a.txt and b.txt can
  // be read from the new folder alone.
  testing_support::write_file(moved_mark, "");
  auto end = env.wait_end();
  ASSERT_FALSE(end.is_null());
  EXPECT_EQ(end["message"], "批量任务结束：成功 3 / 3 份，失败 0 份。") << end.dump();
  auto inputs = engine_inputs(env.vault);
  EXPECT_EQ(inputs["a.txt"], (new_dir / "a.txt").string());
  // The part of the path below the project folder is kept, so a file in a subfolder is looked for
  // in the same subfolder of the new place.
  EXPECT_EQ(inputs["b.txt"], (new_dir / "章节" / "b.txt").string());

  // A queue filled before the move still names the old place.
  const std::size_t before = env.events().size();
  Json later = {{"case_id", "case_1"},
                {"items", {{{"pdf_path", (old_dir / "c.txt").string()}}}}};
  auto again = env.call("start_batch_import", {{"req", later}});
  ASSERT_TRUE(again.ok) << again.text;
  const std::string job = Json::parse(again.text)["job_id"];
  // wait_end would return the first batch's end, so this loop starts at the events added since and
  // also matches the job id.
  Json second;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       second.is_null() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    auto all = env.events();
    for (std::size_t i = before; i < all.size(); ++i)
      if (all[i]["job_id"] == job && all[i]["stage"] == "batch_completed") second = all[i];
  }
  ASSERT_FALSE(second.is_null());
  EXPECT_EQ(second["message"], "批量任务结束：成功 1 / 1 份，失败 0 份。");
  EXPECT_EQ(engine_inputs(env.vault)["c.txt"], (new_dir / "c.txt").string());
  auto docs = env.call("list_documents", {{"caseId", "case_1"}});
  ASSERT_TRUE(docs.ok) << docs.text;
  // Three documents from the first batch and one from the second: the move has neither lost a file
  // nor stored one twice.
  EXPECT_EQ(Json::parse(docs.text).size(), 4u);
}

TEST(ImportCommands, AProjectDeletedElsewhereStopsItsImportHere) {
  ImportCommandsEnv env;
  fs::path pidf = env.dir.path() / "engine.pid";
  testing_support::write_file(env.files / "slow.txt",
                              Json{{"pid_file", pidf.string()}, {"sleep", 120}}.dump());
  Json req = {{"case_id", "case_1"},
              {"items", {{{"pdf_path", (env.files / "slow.txt").string()}}}}};
  ASSERT_TRUE(env.call("start_batch_import", {{"req", req}}).ok);
  const int pid = engine_pid(pidf);
  ASSERT_GT(pid, 0);
  // Another core deletes the project: only its row goes here.
  env.sql("DELETE FROM cases WHERE id = 'case_1'");
  // No command tells the app about the deletion, so the running import has to notice the missing
  // row by itself, well before the engine's 120 second sleep is over.
  EXPECT_TRUE(gone_in_time(pid, std::chrono::seconds(10)));
  auto end = env.wait_end();
  ASSERT_FALSE(end.is_null());
  EXPECT_EQ(end["stage"], "batch_cancelled");
  // The end message names the deleted project as the cause, unlike the plain message of a cancel
  // by the user.
  EXPECT_EQ(end["message"],
            "批量任务已中止（研究课题已被删除）：成功 0 份，失败 0 份，已取消 1 份。");
  EXPECT_FALSE(fs::exists(env.db().parent_path() / "runs/case_1"));
}

TEST(ImportCommands, RefusalsComeBackAsText) {
  ImportCommandsEnv env;
  auto empty =
      env.call("start_batch_import", {{"req", {{"case_id", "case_1"}, {"items", Json::array()}}}});
  ASSERT_FALSE(empty.ok);
  EXPECT_KIND(empty, "batch.queue_empty");
  // The list is empty here as well, but the missing case_id is what gets reported: the request's
  // fields are read before its contents are judged.
  auto bad = env.call("start_batch_import", {{"req", {{"items", Json::array()}}}});
  ASSERT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("missing field `case_id`"), std::string::npos) << bad.text;
  // An unknown job id is not an error. It answers false, just as a job that has already ended
  // does.
  auto unknown = env.call("cancel_import_job", {{"jobId", "job_none"}});
  ASSERT_TRUE(unknown.ok);
  EXPECT_EQ(unknown.text, "false");
}

TEST(DocumentCommands, EditDeleteAndOriginals) {
  ImportCommandsEnv env;
  testing_support::write_file(env.vault / "sources/a.pdf", "%PDF");
  // The document reaches its original through raw_file_id, and file_rel_path is relative to the
  // vault, where the file was just written.
  env.sql(
      "INSERT INTO raw_files (id, case_id, file_name, file_rel_path) "
      "VALUES ('r1', 'case_1', 'a.pdf', 'sources/a.pdf');"
      "INSERT INTO documents (id, case_id, raw_file_id, doc_title) VALUES ('d1', 'case_1', 'r1', "
      "'A');");
  // The title is stored without its outer spaces, and a null type is stored as "other".
  auto up =
      env.call("update_document", {{"docId", "d1"}, {"docTitle", " 新 "}, {"docType", nullptr}});
  ASSERT_TRUE(up.ok) << up.text;
  EXPECT_EQ(Json::parse(up.text)["doc_type"], "other");
  EXPECT_EQ(Json::parse(up.text)["doc_title"], "新");

  auto rel = env.call("resolve_source_file_path", {{"fileRelPath", "sources/a.pdf"}});
  ASSERT_TRUE(rel.ok) << rel.text;
  EXPECT_EQ(Json::parse(rel.text), fs::canonical(env.vault / "sources/a.pdf").string());

  // The opener is a stand-in on the search path that records what it was given.
  fs::path bin = env.dir.path() / "bin";
  fs::path log = env.dir.path() / "opened.txt";
  testing_support::write_file(bin / "xdg-open",
                              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
  // The script must be executable, or the search path lookup would pass over it.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  // The script's folder goes in front, so it is found before any real xdg-open, and the old path
  // stays behind it for the shell and other tools.
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  auto opened = env.call("open_doc_in_system_app", {{"caseId", "case_1"}, {"docId", "d1"}});
  ASSERT_TRUE(opened.ok) << opened.text;
  EXPECT_EQ(Json::parse(opened.text), fs::canonical(env.vault / "sources/a.pdf").string());
  // The shell creates the log before it writes the line: wait for the whole line.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string logged;
  while ((logged = read_file(log)).find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Compares the whole log, so it also shows that the opener was run once and with the full path.
  EXPECT_EQ(logged, fs::canonical(env.vault / "sources/a.pdf").string() + "\n");
  // The environment belongs to the whole process, so the old value is put back for the tests that
  // follow.
  setenv("PATH", old_path.c_str(), 1);

  auto gone = env.call("reveal_in_finder", {{"path", (env.dir.path() / "nope.pdf").string()}});
  ASSERT_FALSE(gone.ok);
  EXPECT_KIND(gone, "documents.path_missing", {{"path", (env.dir.path() / "nope.pdf").string()}});

  auto del = env.call("delete_document", {{"docId", "d1"}});
  ASSERT_TRUE(del.ok) << del.text;
  // The answer is the id of the document's project as a JSON string, so the quotes are part of the
  // text.
  EXPECT_EQ(del.text, "\"case_1\"");
  // The same call that succeeded above now finds no row, and the database error keeps its kind
  // behind the command's own opening words.
  auto missing = env.call("open_doc_in_system_app", {{"caseId", "case_1"}, {"docId", "d1"}});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.kind, "db.no_rows");
  EXPECT_TRUE(missing.text.starts_with("无法查询文献原件记录:")) << missing.text;
}

}  // namespace

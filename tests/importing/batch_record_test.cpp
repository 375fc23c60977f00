// The trace a batch leaves while it runs: kept while the job lives, gone when it ends in order,
// offered again when its process died, taken up once by the batch that goes on with it.
#include "importing/batch_record.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "import_fixture.h"
#include "db/case_folders.h"
#include "db/connection.h"
#include "importing/batch_import.h"

namespace {

using common::Json;
using import_test::ImportVault;
using import_test::wait_pid_file;
namespace fs = std::filesystem;

importing::RecordedBatch three_items(const ImportVault& v) {
  importing::RecordedBatch b;
  b.job_id = "job_0123456789";
  b.case_id = "case_1";
  b.started_at = 1700000000;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    importing::RecordedItem it;
    it.item_id = std::string("qi_") + name;
    it.pdf_path = (v.files / name).string();
    it.file_name = name;
    b.items.push_back(it);
  }
  b.items[2].pages = "1-2";
  b.items[2].provenance.material_role = "primary";
  return b;
}

// A record as a process that died left it: written and locked in a child, which is then killed.
void leave_record_of_a_dead_process(const ImportVault& v, const importing::RecordedBatch& b,
                                    const std::vector<std::pair<std::size_t, const char*>>& ended,
                                    bool partial_line = false) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto record = importing::BatchRecord::start(v.db, b);
    if (!record) ::_exit(3);
    for (const auto& [i, state] : ended) record->item_ended(i, state);
    if (partial_line) {
      std::ofstream(importing::batch_records_dir(v.db) / (b.job_id + ".jsonl"), std::ios::app)
          << "{\"item\":2,\"sta";
    }
    ::kill(::getpid(), SIGKILL);  // no destructor runs, as in a crash
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
}

TEST(BatchRecord, ABatchWhoseProcessDiedIsOfferedWithWhatRemains) {
  ImportVault v;
  leave_record_of_a_dead_process(v, three_items(v), {{0, "done"}, {1, "failed"}},
                                 /*partial_line=*/true);
  auto listed = importing::list_interrupted_batches(v.db);
  ASSERT_EQ(listed.size(), 1u);
  const Json j = Json::parse(importing::to_json(listed[0]).dump());
  EXPECT_EQ(j["job_id"], "job_0123456789");
  EXPECT_EQ(j["case_id"], "case_1");
  EXPECT_EQ(j["total"], 3);
  EXPECT_EQ(j["done"], 1);
  ASSERT_EQ(j["remaining"].size(), 2u);
  EXPECT_EQ(j["remaining"][0]["file_name"], "b.txt");
  EXPECT_EQ(j["remaining"][0]["state"], "failed");
  EXPECT_EQ(j["remaining"][1]["state"], "");  // the cut-off last line is passed over
  EXPECT_EQ(j["remaining"][1]["pages"], "1-2");
  EXPECT_EQ(j["remaining"][1]["material_role"], "primary");
  // Not of a project that is gone; a project that is there keeps it.
  EXPECT_EQ(importing::list_interrupted_batches(v.db, std::vector<std::string>{"case_1"}).size(),
            1u);
  EXPECT_TRUE(importing::dismiss_interrupted_batch(v.db, "job_0123456789"));
  EXPECT_TRUE(importing::list_interrupted_batches(v.db).empty());
  EXPECT_FALSE(importing::dismiss_interrupted_batch(v.db, "job_0123456789"));
}

TEST(BatchRecord, RecordsThatCannotBeContinuedAreNotOffered) {
  ImportVault v;
  auto all_done = three_items(v);
  leave_record_of_a_dead_process(v, all_done, {{0, "done"}, {1, "done"}, {2, "needs_attention"}});
  auto other = three_items(v);
  other.job_id = "job_aaaaaaaaaa";
  other.case_id = "case_gone";
  leave_record_of_a_dead_process(v, other, {});
  std::ofstream(importing::batch_records_dir(v.db) / "job_bbbbbbbbbb.jsonl") << "not a record\n";
  std::ofstream(importing::batch_records_dir(v.db) / "../../elsewhere.jsonl") << "x\n";
  EXPECT_TRUE(
      importing::list_interrupted_batches(v.db, std::vector<std::string>{"case_1"}).empty());
  // Those that can never go on are removed; a file that is no record is left alone.
  EXPECT_FALSE(fs::exists(importing::batch_records_dir(v.db) / "job_0123456789.jsonl"));
  EXPECT_FALSE(fs::exists(importing::batch_records_dir(v.db) / "job_aaaaaaaaaa.jsonl"));
  EXPECT_TRUE(fs::exists(importing::batch_records_dir(v.db) / "job_bbbbbbbbbb.jsonl"));
  for (const char* bad : {"../../x", "job_0123", "job_ZZZZZZZZZZ", ""})
    EXPECT_FALSE(importing::dismiss_interrupted_batch(v.db, bad)) << bad;
}

TEST(BatchRecord, ARunningBatchIsNotOfferedAndLeavesNoTraceWhenItEnds) {
  ImportVault v;
  fs::path pidf = v.dir.path() / "slow.pid";
  auto started = importing::spawn_batch_import(
      *v.app, *v.state,
      import_test::batch_for({v.plan("one.txt", {}),
                              v.plan("slow.txt", {{"pid_file", pidf.string()}, {"sleep", 2}})}));
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_GT(wait_pid_file(pidf), 0);
  const fs::path record = importing::batch_records_dir(v.db) / (started->job_id + ".jsonl");
  EXPECT_TRUE(fs::exists(record));
  EXPECT_TRUE(importing::list_interrupted_batches(v.db).empty());
  EXPECT_FALSE(importing::dismiss_interrupted_batch(v.db, started->job_id));
  ASSERT_TRUE(v.app->wait_end());
  EXPECT_FALSE(fs::exists(record));
}

TEST(BatchRecord, GoingOnWithAnInterruptedBatchTakesItUpOnce) {
  ImportVault v;
  auto b = three_items(v);
  for (const auto& it : b.items) v.plan(it.file_name, {});
  leave_record_of_a_dead_process(v, b, {{0, "done"}});

  auto req = import_test::batch_for({v.files / "b.txt", v.files / "c.txt"});
  req.continues = b.job_id;
  auto started = importing::spawn_batch_import(*v.app, *v.state, req);
  ASSERT_TRUE(started.ok()) << started.error();
  // The interrupted batch is forgotten as soon as the new one is recorded.
  EXPECT_FALSE(fs::exists(importing::batch_records_dir(v.db) / (b.job_id + ".jsonl")));
  auto again = importing::spawn_batch_import(*v.app, *v.state, req);
  ASSERT_FALSE(again.ok());
  EXPECT_KIND(again, "import.continued_elsewhere");
  expect_table_sample(again.failure());
  ASSERT_TRUE(v.app->wait_end());
  EXPECT_EQ(v.app->end_event()["message"], "批量任务结束：成功 2 / 2 份，失败 0 份。");
  EXPECT_TRUE(importing::list_interrupted_batches(v.db).empty());
}

// Another core (or a later batch) stored the files an interrupted batch had left: it is no
// longer offered, and one of whose files only some are stored offers the rest.
TEST(BatchRecord, AnInterruptedBatchWhoseFilesAreStoredSinceIsNoLongerOffered) {
  ImportVault v;
  auto b = three_items(v);
  for (const auto& it : b.items) v.plan(it.file_name, {{"pages", 1}});
  leave_record_of_a_dead_process(v, b, {{0, "done"}});
  auto other = b;
  other.job_id = "job_abcdefabcd";
  leave_record_of_a_dead_process(v, other, {{0, "done"}});
  ASSERT_EQ(importing::list_interrupted_batches(v.db).size(), 2u);

  // Another import stores b.txt and c.txt.
  auto started = importing::spawn_batch_import(
      *v.app, *v.state, import_test::batch_for({v.files / "b.txt", v.files / "c.txt"}));
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(v.app->wait_end());
  EXPECT_TRUE(importing::list_interrupted_batches(v.db).empty());
  EXPECT_FALSE(fs::exists(importing::batch_records_dir(v.db) / (b.job_id + ".jsonl")));

  // Only one of the files left is stored: the other is still offered.
  auto third = three_items(v);
  third.job_id = "job_0000000001";
  v.plan("d.txt", {{"pages", 2}});
  third.items[2].pdf_path = (v.files / "d.txt").string();
  third.items[2].file_name = "d.txt";
  leave_record_of_a_dead_process(v, third, {{0, "done"}});
  auto listed = importing::list_interrupted_batches(v.db);
  ASSERT_EQ(listed.size(), 1u);
  const Json j = Json::parse(importing::to_json(listed[0]).dump());
  EXPECT_EQ(j["done"], 2);
  ASSERT_EQ(j["remaining"].size(), 1u);
  EXPECT_EQ(j["remaining"][0]["file_name"], "d.txt");
}

// The project's folder moved after the batch was cut off: what it offers to go on with is read
// from the new place.
TEST(BatchRecord, AnInterruptedBatchListsTheFilesAtTheirPlaceAfterAFolderMove) {
  ImportVault v;
  const fs::path old_dir = v.files / "old", new_dir = v.dir.path() / "moved";
  fs::create_directories(old_dir / "sub");
  importing::RecordedBatch b;
  b.job_id = "job_00000000aa";
  b.case_id = "case_1";
  for (const char* name : {"a.txt", "sub/b.txt"}) {
    std::ofstream(old_dir / name) << name;
    importing::RecordedItem it;
    it.item_id = std::string("qi_") + name;
    it.pdf_path = (old_dir / name).string();
    it.file_name = fs::path(name).filename().string();
    b.items.push_back(it);
  }
  leave_record_of_a_dead_process(v, b, {});
  fs::create_directories(new_dir);
  fs::copy(old_dir, new_dir, fs::copy_options::recursive);
  fs::remove_all(old_dir);
  auto conn = db::open_conn(v.db);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(
      db::record_case_folder_move(*conn, "case_1", {old_dir.string(), new_dir.string()}).ok());
  auto listed = importing::list_interrupted_batches(v.db);
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_EQ(listed[0].items.size(), 2u);
  EXPECT_EQ(listed[0].items[0].pdf_path, (new_dir / "a.txt").string());
  EXPECT_EQ(listed[0].items[1].pdf_path, (new_dir / "sub/b.txt").string());
}

}  // namespace

// The documents of one batch read side by side (the settings' `workers`): the same stored pages
// as one at a time, each item's events in order and items started in order, stores two at a
// time in the order the readings end, a slow item that holds back no later item's store, a
// cancel that stores every item whose reading had ended, a failed store among many lanes that
// loses no other, a quota failure that halts the items not yet taken, and a resumed batch that
// reads the pages kept from the cancelled one.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "db/documents.h"
#include "import_fixture.h"
#include "importing/batch_import.h"
#include "proc_util/cores.h"
#include "proc_util/python_command.h"

namespace side_by_side_test {

using common::Json;
using import_test::ImportVault;
namespace fs = std::filesystem;

state::VlmSettings with_workers(std::uint32_t workers) {
  state::VlmSettings s = ImportVault::local_vision_settings();
  s.workers = workers;
  return s;
}

void lay_runtime(const fs::path& vault) {
  const fs::path rt = fs::path(VT_SOURCE_DIR) / "runtime";
  for (const char* part : {"core", "engines"}) {
    fs::remove_all(vault / part);
    fs::copy(rt / part, vault / part, fs::copy_options::recursive);
  }
}

bool have_runtime_and_tools() {
  return fs::exists(fs::path(VT_SOURCE_DIR) / "runtime/core/fork_server.py") &&
         fs::exists("/usr/bin/pdftotext") && fs::exists("/usr/bin/pdftoppm");
}

// A PDF with one page per text, each of two lines.
void write_pages_pdf(const fs::path& p, const std::vector<std::string>& texts) {
  std::vector<std::string> contents;
  for (const auto& t : texts)
    contents.push_back("BT /F1 16 Tf 20 120 Td (" + t + ") Tj 0 -30 Td (line two of " + t +
                       ") Tj ET");
  import_test::write_pdf_pages(p, contents);
}

// What a project holds, without ids, times and the run folder names (which carry the project
// id): its files, and each document with its pages, blocks and checks, both sorted (the
// documents are stored in the order their readings end).
std::string stored_rows(const ImportVault& v, const std::string& case_id) {
  proc_util::Command c;
  c.program = real_python();
  c.args = {"-c",
            "import sqlite3,sys,json,os\n"
            "c=sqlite3.connect(sys.argv[1]); k=sys.argv[2]; files=[]; docs=[]\n"
            "for r in c.execute('SELECT file_name,file_hash,file_type,file_size FROM raw_files "
            "WHERE case_id=?',(k,)): files.append(list(r))\n"
            "for d in c.execute('SELECT id,doc_title,doc_type,page_start,page_end,"
            "markdown_rel_path IS NOT NULL FROM documents WHERE case_id=?',(k,))"
            ".fetchall():\n"
            "  out=[list(d[1:])]; docs.append(out)\n"
            "  for p in c.execute('SELECT id,seq_page_num,printed_page_label,"
            "image_rel_path,width,height,orientation,layout_overview,reading_direction FROM pages "
            "WHERE doc_id=? ORDER BY seq_page_num',(d[0],)).fetchall():\n"
            "    out.append([p[1],p[2],os.path.basename(p[3]),p[4],p[5],p[6],p[7],p[8]])\n"
            "    for b in c.execute('SELECT block_index,section_key,block_type,content_text,"
            "content_markdown,bbox_x1,bbox_y1,bbox_x2,bbox_y2 FROM blocks WHERE page_id=? "
            "ORDER BY block_index',(p[0],)): out.append(list(b))\n"
            "  for q in c.execute('SELECT item_category,prompt_message FROM pending_verifications "
            "WHERE doc_id=? ORDER BY prompt_message',(d[0],)): out.append(list(q))\n"
            "docs=sorted(json.dumps(x,ensure_ascii=False) for x in docs)\n"
            "print(json.dumps([sorted(files),docs],ensure_ascii=False))\n",
            v.db.string(), case_id};
  c.out = proc_util::Stdio::kPipe;
  auto r = proc_util::run(c);
  EXPECT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : r.error());
  return r.ok() ? r->out : std::string();
}

importing::BatchImportRequest batch_of(const std::string& case_id,
                                       const std::vector<fs::path>& files) {
  auto r = import_test::batch_for(files);
  r.case_id = case_id;
  return r;
}

std::vector<std::string> item_events(const ImportVault& v, std::uint64_t index) {
  std::vector<std::string> out;
  for (const auto& e : v.app->of_item(index)) out.push_back(e["event"].get<std::string>());
  return out;
}

TEST(BatchSideBySide, StoresTheSamePagesAsOneAtATime) {
  if (!have_runtime_and_tools()) GTEST_SKIP() << "the shipped runtime or poppler is missing";
  std::vector<fs::path> files;
  auto make_files = [&](const fs::path& dir) {
    files.clear();
    fs::create_directories(dir / "other");
    for (int i = 0; i < 5; ++i) {
      std::vector<std::string> pages;
      for (int p = 0; p <= i % 3 + 1; ++p)
        pages.push_back("Doc " + std::to_string(i) + " page " + std::to_string(p + 1));
      fs::path f = dir / ("paper_" + std::to_string(i) + ".pdf");
      write_pages_pdf(f, pages);
      files.push_back(f);
    }
    // The same content under another name (the later one replaces the earlier), and another
    // file of the same stem (a run folder of its own).
    fs::copy_file(files[1], dir / "copy_of_1.pdf");
    files.push_back(dir / "copy_of_1.pdf");
    write_pages_pdf(dir / "other" / "paper_0.pdf", {"Another paper zero"});
    files.push_back(dir / "other" / "paper_0.pdf");
  };

  std::string one_by_one, side_by_side;
  std::vector<std::string> events_one;
  for (std::uint32_t workers : {1u, 4u}) {
    ImportVault v(true, with_workers(workers));
    lay_runtime(v.vault);
    make_files(v.files);
    auto started = importing::spawn_batch_import(*v.app, *v.state, batch_of("case_1", files));
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_TRUE(v.app->wait_end(std::chrono::seconds(180)));
    const Json end = v.app->end_event();
    EXPECT_EQ(end["message"], "批量任务结束：成功 7 / 7 份，失败 0 份。") << end.dump();
    (workers == 1 ? one_by_one : side_by_side) = stored_rows(v, "case_1");
    std::vector<std::string> events;
    for (std::uint64_t i = 0; i < files.size(); ++i) {
      auto names = item_events(v, i);
      ASSERT_FALSE(names.empty());
      EXPECT_EQ(names.front(), "init");
      EXPECT_EQ(names.back(), "item_completed");
      for (auto& n : names) events.push_back(std::to_string(i) + ":" + n);
    }
    if (workers == 1)
      events_one = events;
    else
      EXPECT_EQ(events, events_one);  // each item says the same, in the same order
    if (workers == 1) continue;
    EXPECT_EQ(end["summary"]["succeeded"], 7);
  }
  EXPECT_FALSE(one_by_one.empty());
  EXPECT_NE(one_by_one.find("Doc 4 page 2"), std::string::npos);
  EXPECT_NE(one_by_one.find("Another paper zero"), std::string::npos);
  EXPECT_EQ(side_by_side, one_by_one);
}

// The processors of this process: its affinity mask's first `count` set to `mask` (false where
// it has fewer).
bool first_processors(std::size_t count, cpu_set_t* mask) {
  cpu_set_t all;
  if (::sched_getaffinity(0, sizeof all, &all) != 0) return false;
  CPU_ZERO(mask);
  std::size_t taken = 0;
  for (int c = 0; c < CPU_SETSIZE && taken < count; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, mask);
      ++taken;
    }
  return taken == count;
}

// A batch started on the first `processors` of this process (as many as it has, if fewer): one
// run with no processor beside its tools reads exactly `workers` documents at a time.
common::Result<importing::BatchJobStarted> spawn_pinned(ImportVault& v,
                                                        const importing::BatchImportRequest& req,
                                                        std::size_t processors) {
  cpu_set_t before, pinned;
  if (::sched_getaffinity(0, sizeof before, &before) != 0)
    return importing::spawn_batch_import(*v.app, *v.state, req);
  processors = std::min<std::size_t>(processors, CPU_COUNT(&before));
  const bool set = first_processors(processors, &pinned) &&
                   ::sched_setaffinity(0, sizeof pinned, &pinned) == 0;
  // The job's threads take the mask of the thread that starts them.
  auto started = importing::spawn_batch_import(*v.app, *v.state, req);
  if (set) ::sched_setaffinity(0, sizeof before, &before);
  return started;
}

TEST(BatchSideBySide, ItemsOverlapYetEachItemsEventsStayInOrder) {
  ImportVault v(true, with_workers(4));
  Json events = Json::array({Json{{"event", "page_started"}, {"page", 1}, {"total", 2}},
                             Json{{"event", "page_done"}, {"page", 1}, {"total", 2}},
                             Json{{"event", "page_started"}, {"page", 2}, {"total", 2}},
                             Json{{"event", "page_done"}, {"page", 2}, {"total", 2}}});
  std::vector<fs::path> files;
  for (int i = 0; i < 6; ++i)
    files.push_back(v.plan("item_" + std::to_string(i) + ".txt",
                           {{"events", events}, {"sleep", 1.0}, {"pages", 2}}));
  auto started = importing::spawn_batch_import(*v.app, *v.state, batch_of("case_1", files));
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(v.app->wait_end());

  const Json end = v.app->end_event();
  EXPECT_EQ(end["message"], "批量任务结束：成功 6 / 6 份，失败 0 份。");
  EXPECT_EQ(end["summary"]["succeeded"], 6);
  EXPECT_EQ(end["item_index"], 6);
  const std::vector<std::string> want{"init",          "page_started",  "page_done",
                                      "page_started",  "page_done",     "ingest_start",
                                      "extract_start", "item_completed"};
  for (std::uint64_t i = 0; i < files.size(); ++i) EXPECT_EQ(item_events(v, i), want) << i;

  // Started in order, side by side: the second began before the first was done (told by the
  // order of events, not by the clock, which a busy machine stretches).
  std::vector<std::uint64_t> inits;
  std::size_t second_init = 0, first_done = 0, at = 0;
  for (const auto& e : v.app->events()) {
    if (e["event"] == "init") {
      inits.push_back(e["item_index"].get<std::uint64_t>());
      if (e["item_index"] == 1) second_init = at;
    }
    if (e["event"] == "item_completed" && e["item_index"] == 0) first_done = at;
    ++at;
  }
  EXPECT_EQ(inits, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_LT(second_init, first_done);
  // Every item stored once.
  std::multiset<std::string> stored;
  for (const auto& c : v.cli_calls())
    if (c["verb"] == "ingest") {
      const auto& argv = c["argv"];
      for (std::size_t k = 0; k + 1 < argv.size(); ++k)
        if (argv[k] == "--source-file")
          stored.insert(fs::path(argv[k + 1].get<std::string>()).filename().string());
    }
  std::multiset<std::string> want_stored;
  for (const auto& f : files) want_stored.insert(f.filename().string());
  EXPECT_EQ(stored, want_stored);
  // Every engine was told how many documents share the budget of tools: four at a time, and one
  // more where a processor is left beside the four tools.
  const auto engines = v.engine_calls();
  EXPECT_EQ(engines.size(), files.size());
  const std::string lanes = proc_util::usable_cores() > 4 ? "5\n" : "4\n";
  for (const auto& call : engines) EXPECT_EQ(call["tool_lanes"], lanes) << call.dump();
}

// The tools a batch runs at once follow the processors the process may run on, not the
// machine's count, and so does the one document read beside them: a batch asked for four at a
// time on one processor runs one tool at a time, its documents read four at a time; asked for
// two at a time on three processors, it runs two tools at a time and reads three documents.
TEST(BatchSideBySide, TheToolBudgetFollowsTheProcessesAffinity) {
  struct Case {
    std::uint32_t workers;
    std::size_t processors, slots;
    std::string lanes;
  };
  for (const Case& c : {Case{4, 1, 1, "4\n"}, Case{2, 3, 2, "3\n"}}) {
    cpu_set_t before, pinned;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    if (!first_processors(c.processors, &pinned)) continue;  // a machine with fewer
    ImportVault v(true, with_workers(c.workers));
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i)
      files.push_back(v.plan("pinned_" + std::to_string(i) + ".txt", {{"pages", 1}}));
    // The job's threads take the mask of the thread that starts them.
    ASSERT_EQ(::sched_setaffinity(0, sizeof pinned, &pinned), 0);
    auto started = importing::spawn_batch_import(*v.app, *v.state, batch_of("case_1", files));
    ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_TRUE(v.app->wait_end());
    EXPECT_EQ(v.app->end_event()["message"], "批量任务结束：成功 4 / 4 份，失败 0 份。");
    const auto engines = v.engine_calls();
    ASSERT_EQ(engines.size(), files.size());
    for (const auto& call : engines) {
      EXPECT_EQ(call["tool_slots"], c.slots) << call.dump();
      EXPECT_EQ(call["tool_lanes"], c.lanes) << call.dump();
    }
  }
}

TEST(BatchSideBySide, EnginesFinishingTogetherStoreTwoAtATime) {
  ImportVault v(true, with_workers(4));
  std::vector<fs::path> files;
  // The engines start together and end together; each store takes 0.3 s.
  for (int i = 0; i < 4; ++i)
    files.push_back(
        v.plan("slow_ingest_" + std::to_string(i) + ".txt", {{"sleep", 0.4}, {"pages", i + 1}}));
  auto started = importing::spawn_batch_import(*v.app, *v.state, batch_of("case_1", files));
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(v.app->wait_end());
  EXPECT_EQ(v.app->end_event()["message"], "批量任务结束：成功 4 / 4 份，失败 0 份。");

  auto times = ImportVault::jsonl(v.vault / "ingest_times.jsonl");
  ASSERT_EQ(times.size(), 4u);
  std::set<std::string> names;
  // How many stores ran at once at most: counted at the start of each.
  std::size_t most = 0;
  for (const auto& t : times) {
    names.insert(t["name"].get<std::string>());
    const double at = t["began"].get<double>();
    std::size_t running = 0;
    for (const auto& o : times)
      if (o["began"].get<double>() <= at && at < o["ended"].get<double>()) ++running;
    most = std::max(most, running);
  }
  EXPECT_EQ(most, 2u) << "stores that end together run two at a time";
  EXPECT_EQ(names.size(), 4u);
  // Every document whole, with its own pages.
  auto docs = db::list_documents(v.db, "case_1");
  ASSERT_TRUE(docs.ok()) << docs.error();
  ASSERT_EQ(docs->size(), 4u);
  std::set<std::int64_t> counts;
  for (const auto& d : *docs) counts.insert(d.page_count);
  EXPECT_EQ(counts, (std::set<std::int64_t>{1, 2, 3, 4}));
}

// A store that fails among many documents read side by side leaves every other one stored, each
// item with its own outcome.
TEST(BatchSideBySide, AFailedStoreAmongManyLanesLosesNoOther) {
  ImportVault v(true, with_workers(12));
  std::vector<fs::path> files;
  for (int i = 0; i < 11; ++i)
    files.push_back(
        v.plan("paper_" + std::to_string(i) + ".txt", {{"sleep", 0.2}, {"pages", i % 3 + 1}}));
  files.insert(files.begin() + 5, v.plan("fail_ingest.txt", {{"sleep", 0.2}, {"pages", 1}}));
  auto started = importing::spawn_batch_import(*v.app, *v.state, batch_of("case_1", files));
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(v.app->wait_end(std::chrono::seconds(120)));
  const Json end = v.app->end_event();
  EXPECT_EQ(end["message"], "批量任务结束：成功 11 / 12 份，失败 1 份。") << end.dump();
  EXPECT_EQ(end["summary"]["succeeded"], 11);
  EXPECT_EQ(end["summary"]["failed"], 1);
  for (std::uint64_t i = 0; i < files.size(); ++i) {
    auto names = item_events(v, i);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), i == 5 ? "ingest_failed" : "item_completed") << "item " << i;
  }
  auto docs = db::list_documents(v.db, "case_1");
  ASSERT_TRUE(docs.ok()) << docs.error();
  ASSERT_EQ(docs->size(), 11u);
  std::set<std::int64_t> pages;
  for (const auto& d : *docs) {
    EXPECT_NE(d.doc_title, "fail_ingest.txt");
    pages.insert(d.page_count);
  }
  EXPECT_EQ(pages, (std::set<std::int64_t>{1, 2, 3}));
}

// How many descriptors of this process have the file open (the core runs in the test's process).
int open_descriptors(const fs::path& file) {
  std::error_code ec;
  const fs::path want = fs::canonical(file, ec);
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code rec;
    if (fs::read_symlink(e.path(), rec) == want) ++n;
  }
  return n;
}

TEST(BatchSideBySide, TheJobHoldsTheDatabaseOpenOnlyWhileItsItemsRun) {
  ImportVault v(true, with_workers(2));
  std::vector<fs::path> files;
  for (int i = 0; i < 2; ++i)
    files.push_back(v.plan("held_" + std::to_string(i) + ".txt", {{"sleep", 1.5}, {"pages", 1}}));
  const int before = open_descriptors(v.db);
  auto started = importing::spawn_batch_import(*v.app, *v.state, batch_of("case_1", files));
  ASSERT_TRUE(started.ok()) << started.error();
  // Held for a while on end, not only opened for a moment (as a look at the project is).
  int in_a_row = 0;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       in_a_row < 20 && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    in_a_row = open_descriptors(v.db) > before ? in_a_row + 1 : 0;
  EXPECT_EQ(in_a_row, 20) << "no connection held while the engines ran";
  ASSERT_TRUE(v.app->wait_end());
  EXPECT_EQ(v.app->end_event()["message"], "批量任务结束：成功 2 / 2 份，失败 0 份。");
  EXPECT_EQ(open_descriptors(v.db), before);  // let go once the job has ended
}

// Whether a file appears within a generous bound.
bool wait_file(const fs::path& p, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  for (auto until = std::chrono::steady_clock::now() + timeout;
       std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    if (fs::exists(p)) return true;
  return false;
}

std::set<std::string> stored_titles(const ImportVault& v) {
  std::set<std::string> out;
  auto docs = db::list_documents(v.db, "case_1");
  EXPECT_TRUE(docs.ok()) << docs.error();
  if (docs.ok())
    for (const auto& d : *docs) out.insert(d.doc_title);
  return out;
}

TEST(BatchSideBySide, AStuckItemHoldsBackNoLaterItemsStore) {
  ImportVault v(true, with_workers(2));
  const fs::path pid_file = v.dir.path() / "stuck.pid";
  std::vector<fs::path> files{v.plan("stuck.txt", {{"pid_file", pid_file.string()}, {"sleep", 60}})};
  for (int i = 1; i <= 4; ++i)
    files.push_back(v.plan("quick_" + std::to_string(i) + ".txt", {{"pages", i}}));
  auto started = importing::spawn_batch_import(*v.app, *v.state, batch_of("case_1", files));
  ASSERT_TRUE(started.ok()) << started.error();
  const int stuck = import_test::wait_pid_file(pid_file);
  ASSERT_GT(stuck, 0);
  // Every later item is stored as its reading ends, while the first one is still being read.
  for (std::uint64_t i = 1; i <= 4; ++i) {
    ASSERT_TRUE(v.app->wait_for([i](const Json& e) {
      return e["item_index"] == i && e["event"] == "item_completed";
    })) << "item " << i << " was not stored while the first item was being read";
  }
  EXPECT_FALSE(proc_util::process_gone(stuck)) << "the first item ended before the others";
  EXPECT_EQ(stored_titles(v), (std::set<std::string>{"quick_1.txt", "quick_2.txt", "quick_3.txt",
                                                     "quick_4.txt"}));
  EXPECT_TRUE(v.state->cancel_job(started->job_id));
  ASSERT_TRUE(v.app->wait_end());
  EXPECT_TRUE(import_test::process_gone(stuck));
  EXPECT_EQ(item_events(v, 0).back(), "item_cancelled");
  EXPECT_EQ(v.app->end_event()["message"], "批量任务已中止：成功 4 份，失败 0 份，已取消 1 份。");
}

TEST(BatchSideBySide, ACancelStoresEveryItemWhoseReadingEndedAndCancelsTheRest) {
  ImportVault v(true, with_workers(3));
  const fs::path pid_a = v.dir.path() / "long_a.pid", pid_b = v.dir.path() / "hang_b.pid",
                 pid_c = v.dir.path() / "hang_c.pid";
  std::vector<fs::path> files{
      // A long manual before two short files: its reading goes on past the cancel.
      v.plan("long_a.txt", {{"pid_file", pid_a.string()}, {"sleep", 60}}),
      // Read at once; its store is under way when the cancel comes.
      v.plan("hold_ingest_short.txt", {{"pages", 2}}),
      // Read at once; its store waits behind the one under way.
      v.plan("short_two.txt", {{"pages", 1}}),
      v.plan("hang_b.txt", {{"pid_file", pid_b.string()}, {"sleep", 60}}),
      v.plan("hang_c.txt", {{"pid_file", pid_c.string()}, {"sleep", 60}}),
      v.plan("never_taken.txt", {}),
  };
  // Three documents at a time, none beside them.
  auto started = spawn_pinned(v, batch_of("case_1", files), 3);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(wait_file(v.vault / "hold_ingest_short.txt.storing"));
  // Every lane is reading a long file: the two short ones were read before them.
  const int a = import_test::wait_pid_file(pid_a), b = import_test::wait_pid_file(pid_b),
            c = import_test::wait_pid_file(pid_c);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(c, 0);
  EXPECT_TRUE(v.state->cancel_job(started->job_id));
  for (std::uint64_t i : {0u, 3u, 4u}) {
    ASSERT_TRUE(v.app->wait_for([i](const Json& e) {
      return e["item_index"] == i && e["event"] == "item_cancelled";
    })) << i;
  }
  std::ofstream(v.vault / "hold_ingest_short.txt.release") << "";
  ASSERT_TRUE(v.app->wait_end());
  EXPECT_TRUE(import_test::process_gone(a));
  EXPECT_TRUE(import_test::process_gone(b));
  EXPECT_TRUE(import_test::process_gone(c));

  const Json end = v.app->end_event();
  EXPECT_EQ(end["stage"], "batch_cancelled");
  EXPECT_EQ(end["message"], "批量任务已中止：成功 2 份，失败 0 份，已取消 4 份。") << end.dump();
  EXPECT_EQ(end["summary"]["succeeded"], 2);
  EXPECT_EQ(end["summary"]["cancelled"], 4);
  for (std::uint64_t i : {1u, 2u}) EXPECT_EQ(item_events(v, i).back(), "item_completed") << i;
  for (std::uint64_t i : {0u, 3u, 4u, 5u}) {
    auto names = item_events(v, i);
    ASSERT_FALSE(names.empty()) << i;
    EXPECT_EQ(names.back(), "item_cancelled") << i;
    EXPECT_EQ(std::count(names.begin(), names.end(), "item_cancelled"), 1) << i;
    EXPECT_EQ(std::count(names.begin(), names.end(), "ingest_start"), 0) << i;
  }
  EXPECT_EQ(v.app->of_item(5).back()["line_kind"], "import_log.skipped_cancelled");
  // The finished readings are stored, whole.
  auto docs = db::list_documents(v.db, "case_1");
  ASSERT_TRUE(docs.ok()) << docs.error();
  std::map<std::string, std::int64_t> pages;
  for (const auto& d : *docs) pages[d.doc_title] = d.page_count;
  EXPECT_EQ(pages, (std::map<std::string, std::int64_t>{{"hold_ingest_short.txt", 2},
                                                         {"short_two.txt", 1}}));
  EXPECT_FALSE(v.state->cancel_job(started->job_id));
}

TEST(BatchSideBySide, AQuotaFailureHaltsTheItemsNotYetTakenAndKeepsWhatWasRead) {
  ImportVault v(true, with_workers(2));
  // b fails while c is read beside it: c is stored, its reading being done; d to f are not
  // taken up.
  auto req = batch_of("case_1", {v.plan("a.txt", {}),
                                 v.plan("b.txt", {{"sleep", 1.5}, {"exit", 4}, {"blocks", false}}),
                                 v.plan("c.txt", {{"sleep", 3.0}}), v.plan("d.txt", {}),
                                 v.plan("e.txt", {}), v.plan("f.txt", {})});
  // Two documents at a time, none beside them.
  auto started = spawn_pinned(v, req, 2);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(v.app->wait_end());
  EXPECT_EQ(item_events(v, 0).back(), "item_completed");
  EXPECT_EQ(item_events(v, 1).back(), "QUOTA_EXHAUSTED");
  EXPECT_EQ(item_events(v, 2).back(), "item_completed");
  for (std::uint64_t i = 3; i < 6; ++i) {
    auto names = item_events(v, i);
    EXPECT_EQ(names, (std::vector<std::string>{"batch_halted_quota_or_auth"})) << i;
  }
  const Json end = v.app->end_event();
  EXPECT_EQ(end["stage"], "batch_completed");
  EXPECT_NE(end["message"].get<std::string>().find("（本轮已完成 2/6 份）"), std::string::npos);
  EXPECT_EQ(end["summary"]["succeeded"], 2);
  EXPECT_EQ(end["summary"]["failed"], 4);
  EXPECT_EQ(end["summary"]["halt_code"], "QUOTA_EXHAUSTED");
  EXPECT_EQ(stored_titles(v), (std::set<std::string>{"a.txt", "c.txt"}));
  // The engines of the items not taken never ran.
  EXPECT_EQ(v.engine_calls().size(), 3u);
}

TEST(BatchSideBySide, AResumedBatchReadsThePagesKeptByTheCancelledOne) {
  if (!have_runtime_and_tools()) GTEST_SKIP() << "the shipped runtime or poppler is missing";
  ImportVault v(true, with_workers(3));
  lay_runtime(v.vault);
  std::vector<fs::path> files;
  for (int i = 0; i < 3; ++i) {
    fs::path f = v.files / ("kept_" + std::to_string(i) + ".pdf");
    write_pages_pdf(f, {"Kept " + std::to_string(i) + " one", "Kept " + std::to_string(i) + " two",
                        "Kept " + std::to_string(i) + " three"});
    files.push_back(f);
  }
  // The first batch reads every page of each file, then its engines hang until cancelled.
  setenv("VANTREL_ENGINE_SCRIPT", R"({"steps":[{"write_blocks":"real"},{"hang":true}]})", 1);
  auto first = importing::spawn_batch_import(*v.app, *v.state, batch_of("case_1", files));
  ASSERT_TRUE(first.ok()) << first.error();
  bool read_all = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       !read_all && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    std::size_t n = 0;
    for (const auto& e : v.app->events())
      if (e["job_id"] == first->job_id && e["event"] == "qa_completed") ++n;
    read_all = n == files.size();
  }
  unsetenv("VANTREL_ENGINE_SCRIPT");
  ASSERT_TRUE(read_all);
  EXPECT_TRUE(v.state->cancel_job(first->job_id));
  ASSERT_TRUE(v.app->wait_end());
  EXPECT_EQ(v.app->end_event()["stage"], "batch_cancelled");
  auto none = db::list_documents(v.db, "case_1");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // The pages the cancelled batch kept, by file identity: a page made again is a new file.
  auto kept_pages = [&] {
    std::map<std::string, ino_t> out;
    for (const auto& run : fs::directory_iterator(v.db.parent_path() / "runs" / "case_1"))
      for (int p = 1; p <= 3; ++p) {
        fs::path f = run.path() / "_cache" / ("page-000" + std::to_string(p) + ".json");
        struct stat st {};
        if (::stat(f.c_str(), &st) == 0) out[f.string()] = st.st_ino;
      }
    return out;
  };
  const auto before = kept_pages();
  EXPECT_EQ(before.size(), 9u);

  auto second = importing::spawn_batch_import(*v.app, *v.state, batch_of("case_1", files));
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_TRUE(v.app->wait_for(
      [&](const Json& e) {
        return e["job_id"] == second->job_id && e["stage"] == "batch_completed";
      },
      std::chrono::seconds(120)));
  std::size_t done = 0;
  for (const auto& e : v.app->events()) {
    if (e["job_id"] != second->job_id) continue;
    if (e["event"] == "page_done") ++done;
    if (e["event"] == "item_completed") {
      EXPECT_EQ(e["total"], 3) << e.dump();
    }
  }
  EXPECT_EQ(done, 9u);
  // Every page came from the run folders the cancelled batch left.
  EXPECT_EQ(kept_pages(), before);
  auto docs = db::list_documents(v.db, "case_1");
  ASSERT_TRUE(docs.ok());
  ASSERT_EQ(docs->size(), 3u);
  for (const auto& d : *docs) EXPECT_EQ(d.page_count, 3) << d.doc_title;
}

}  // namespace side_by_side_test

// Entity scope and case reports against the recording stand-in sidecar.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../redaction/fake_sidecar.h"
#include "../support/expect_kind.h"
#include "db/connection.h"
#include "db/schema.h"
#include "review/case_report.h"
#include "review/entity_scope.h"
#include "review/party_refresh.h"
#include "state/settings.h"

namespace {

// Seeds d1 and d2 in case_a and d3 in case_b, so a call for case_a can also be handed the id of a
// document that belongs elsewhere.
struct ScopeEnv : FakeSidecar {
  ScopeEnv() {
    EXPECT_TRUE(db::ensure_schema(db, vault).ok());
    auto c = db::open_conn(db);
    EXPECT_TRUE(c.ok());
    EXPECT_TRUE(
        c->exec("INSERT INTO cases (id, name) VALUES ('case_a', 'a'), ('case_b', 'b');"
                "INSERT INTO documents (id, case_id, doc_title) VALUES ('d1', 'case_a', 'x'),"
                "('d2', 'case_a', 'y'), ('d3', 'case_b', 'z');")
            .ok());
  }
  // Opens a fresh connection on every call, so it reads what the code under test has committed.
  // The id must be one of the seeded documents, because the result of step() is dropped.
  std::string status(const std::string& doc) {
    auto c = db::open_conn(db);
    auto st = c->prepare("SELECT entity_scope_status FROM documents WHERE id = ?1");
    st->bind(1, doc);
    (void)st->step();
    return st->column_text(0);
  }
};

TEST(EntityScope, StoresTheStatusThenRunsTheExtraction) {
  ScopeEnv e;
  // The count is 2 although d1 alone changes: " d1 " is trimmed to "d1", and the repeated id
  // counts again. The empty id, the unknown one and d3 of case_b add nothing.
  auto n = review::set_document_entity_scope(*e.app, "case_a", {" d1 ", "d1", "", "d3", "nope"},
                                             " approved ");
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(e.status("d1"), "approved");
  EXPECT_EQ(e.status("d3"), "auto");
  // The extraction covers the whole case: no document id is on its command line.
  EXPECT_EQ(e.verb_args(), (std::vector<std::string>{"extract", "--case-id=case_a", "--mode=rules",
                                                     "--parties-only", "--reconcile"}));
  auto argv = e.seen()["argv"].get<std::vector<std::string>>();
  // verb_args() begins at the verb, so the full argv is searched here for the option.
  EXPECT_EQ(std::find(argv.begin(), argv.end(), "--vault-root"), argv.end());
  EXPECT_EQ(e.seen()["env"]["PYTHONPATH"], e.vault.string());

  // The first run left this record. It has to go before the next call, or ran() could be answered
  // by the earlier extraction.
  std::filesystem::remove(e.vault / "fake/seen.json");
  // An empty list updates no row, yet the extraction still runs.
  n = review::set_document_entity_scope(*e.app, "case_a", {}, "excluded");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0);
  EXPECT_TRUE(e.ran());
}

TEST(EntityScope, BadStatusStopsBeforeTheExtraction) {
  ScopeEnv e;
  auto n = review::set_document_entity_scope(*e.app, "case_a", {"d1"}, " Approved");
  ASSERT_FALSE(n.ok());
  // The status is trimmed before it is checked, as the message shows, but its case counts:
  // "approved" passes above and "Approved" does not.
  EXPECT_EQ(n.error(), "无效的文件主体准入状态: Approved");
  EXPECT_FALSE(e.ran());
}

TEST(EntityScope, FailedExtractionKeepsTheNewStatus) {
  ScopeEnv e;
  // The child exits with 1 and writes no error text, so the detail is the fallback sentence.
  e.plan({{"exit", 1}});
  auto n = review::set_document_entity_scope(*e.app, "case_a", {"d2"}, "excluded");
  ASSERT_FALSE(n.ok());
  EXPECT_KIND(n, "review.party_refresh_failed", {{"detail", "子进程未返回错误详情"}});
  // The status is stored before the child runs and is not rolled back when the child fails.
  EXPECT_EQ(e.status("d2"), "excluded");

  // Same vault and database, but the interpreter does not exist, so the child cannot start at all.
  // That failure carries the same kind as a child that exits with an error.
  state::AppState broken(e.vault, e.db, "/nonexistent/python3", state::VlmSettings{});
  n = review::set_document_entity_scope(broken, "case_a", {"d2"}, "auto");
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(n.error().starts_with("刷新课题学者与机构名录失败: ")) << n.error();
  EXPECT_KIND(n, "review.party_refresh_failed");
}

TEST(EntityScope, WaitsForARunningRefreshOfTheSameProject) {
  ScopeEnv e;
  auto held = review::acquire_party_upgrade_slot(*e.app, "case_a");
  ASSERT_TRUE(held.has_value());
  auto started = std::chrono::steady_clock::now();
  // The main thread will be blocked inside the call, so another thread has to give the slot back.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.reset();
  });
  auto n = review::set_document_entity_scope(*e.app, "case_a", {"d1"}, "approved");
  // Join before the first ASSERT: a failed one returns from the test, and destroying a joinable
  // std::thread ends the process.
  release.join();
  ASSERT_TRUE(n.ok()) << n.error();
  // The bound is 50 ms below the sleep to leave room for timer differences.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  EXPECT_FALSE(e.app->party_upgrade_slot_taken("case_a"));
}

TEST(CaseReport, CommandLineReplyAndFailures) {
  FakeSidecar f;
  const std::string reply =
      R"({"row_count":3,"section_count":1,"size_bytes":10,"output_path":"/r.md","format":"md","report":"x","case_id":"c","more":true})";
  // The reply has its keys in another order, an extra key "more" and a trailing newline. The
  // result below has a fixed key order and no "more".
  f.plan({{"stdout", reply + "\n"}});
  std::filesystem::create_directories(f.dir.path() / "out dir");
  // A space and non-ASCII characters in the path show that it reaches the child as one unsplit
  // argument.
  const std::string out = (f.dir.path() / "out dir" / "报告.md").string();
  review::ExportReportRequest req{"c", "timeline ", "md", out};
  auto r = review::export_case_report(*f.app, req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(
      review::to_json(*r).dump(),
      R"({"case_id":"c","report":"x","format":"md","output_path":"/r.md","size_bytes":10,"section_count":1,"row_count":3})");
  EXPECT_EQ(f.verb_args(),
            (std::vector<std::string>{"export", "--case-id=c", "--report=timeline ", "--format=md",
                                      "--output=" + out, "--ui-lang=zh"}));
  // The report's own words follow the interface's language.
  for (std::string lang : {"en", "ja", "zh"}) {
    state::UpdateSettingsPayload change;
    change.ui_lang = lang;
    ASSERT_TRUE(f.app->update_settings(change).ok());
    f.plan({{"stdout", reply + "\n"}});
    ASSERT_TRUE(review::export_case_report(*f.app, req).ok()) << lang;
    // Relies on the language being the last argument; an option added after it breaks this check.
    EXPECT_EQ(f.verb_args().back(), "--ui-lang=" + lang);
  }

  f.plan(
      {{"stdout",
        R"({"case_id":"c","report":"x","format":"md","output_path":"/r","size_bytes":1,"section_count":1})"}});
  r = review::export_case_report(*f.app, req);
  ASSERT_FALSE(r.ok());
  // The reply lacks row_count; the error names that field and then quotes the reply.
  EXPECT_TRUE(r.error().starts_with("解析导出结果失败: missing field `row_count` ({")) << r.error();
  EXPECT_EQ(r.error_kind(), "engine.unreadable_reply");

  f.plan({{"exit", 2},
          {"stderr", "Traceback (most recent call last):\n  File \"x\"\nValueError: v\n"}});
  r = review::export_case_report(*f.app, req);
  ASSERT_FALSE(r.ok());
  // The whole stderr text becomes the detail, less its final newline.
  EXPECT_KIND(r, "review.export_failed",
              {{"detail", "Traceback (most recent call last):\n  File \"x\"\nValueError: v"}});

  EXPECT_FALSE(review::read_export_report_request(common::Json{{"case_id", "c"}}).ok());
}

}  // namespace

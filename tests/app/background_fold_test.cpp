// The background fold of pending search texts follows the database in use: a project of an older
// version opened after start-up (its texts unfolded by the thousand) is folded to the end beside
// the commands, one database at a time, and stopped when another is opened or the app exits.
#include "app/background_fold.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "../search/search_fixture.h"
#include "db/block_grams.h"
#include "db/schema.h"
#include "support/fake_app.h"

namespace background_fold_test {

using search_test::kCase;
using search_test::SearchDb;
using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::TempDir;

constexpr std::int64_t kBlocks = db::kSearchFoldBatch * 5 + 11;
constexpr auto kDeadline = std::chrono::seconds(120);

// Blocks written as an older writer writes them: as they are, left to be folded.
void write_pending(const SearchDb& db) {
  db.add_many_blocks(kBlocks,
                     [](std::int64_t i) { return "ＬＥＤＧＥＲ entry 账目 " + std::to_string(i); });
}

std::int64_t pending(const SearchDb& db) {
  return std::stoll(db.scalar("SELECT COUNT(*) FROM blocks_search WHERE folded = 0"));
}

// The search index progress as the fold reports it. While the gate is closed, the next report
// waits at it: the fold is held before its next step.
class Reports {
 public:
  Reports() {
    db::set_search_index_progress([this](const db::SearchIndexProgress& p) {
      std::unique_lock lock(mu_);
      list_.push_back(p);
      cv_.notify_all();
      cv_.wait(lock, [this] { return gate_open_; });
    });
  }
  ~Reports() {
    open_gate();
    db::set_search_index_progress(nullptr);
  }

  void close_gate() {
    std::lock_guard lock(mu_);
    gate_open_ = false;
  }
  void open_gate() {
    std::lock_guard lock(mu_);
    gate_open_ = true;
    cv_.notify_all();
  }
  // Whether `n` reports have come, within the deadline.
  bool wait_for_count(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kDeadline, [&] { return list_.size() >= n; });
  }
  bool wait_for_end() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kDeadline, [&] {
      return !list_.empty() && (list_.back().stage == "done" || list_.back().stage == "failed");
    });
  }
  std::vector<db::SearchIndexProgress> list() {
    std::lock_guard lock(mu_);
    return list_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<db::SearchIndexProgress> list_;
  bool gate_open_ = true;
};

// Registers the fold as the process's for the test's length.
struct ProcessFold {
  explicit ProcessFold(app::BackgroundFold& fold) { app::set_background_fold(&fold); }
  ~ProcessFold() { app::set_background_fold(nullptr); }
};

std::int64_t total_hits(FakeApp& app, const std::string& query) {
  Answer a = testing_support::call(app, "search_evidence",
                                   {{"caseId", kCase},
                                    {"query", query},
                                    {"mode", "exact"},
                                    {"docId", nullptr},
                                    {"sectionKey", nullptr},
                                    {"limit", 0}},
                                   kDeadline);
  EXPECT_TRUE(a.ok) << a.text;
  return a.ok ? common::Json::parse(a.text)["total_hits"].get<std::int64_t>() : -1;
}

TEST(BackgroundFold, AProjectOpenedAfterStartIsFoldedBesideTheCommandsToTheEnd) {
  TempDir vault;
  FakeApp app(vault.path());
  // As start-up leaves it: the database at start checked and followed (nothing to fold).
  ASSERT_TRUE(db::ensure_schema(app.app_state().get_db_path(), vault.path()).ok());
  app::BackgroundFold fold;
  const ProcessFold registered(fold);
  fold.follow(app.app_state().get_db_path());

  SearchDb older;
  write_pending(older);
  Reports reports;
  reports.close_gate();
  Answer opened = testing_support::call(
      app, "update_settings", {{"payload", {{"db_path", older.path().string()}}}}, kDeadline);
  ASSERT_TRUE(opened.ok) << opened.text;
  // Opening answered while the background fold is held before its first step: it folded only
  // the check's one batch and left the rest to the fold.
  EXPECT_EQ(pending(older), kBlocks - db::kSearchFoldBatch);
  ASSERT_TRUE(reports.wait_for_count(1));
  reports.open_gate();
  ASSERT_TRUE(reports.wait_for_end());

  const auto list = reports.list();
  const std::int64_t left = kBlocks - db::kSearchFoldBatch;
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list.front().stage, "fold");
  EXPECT_EQ(list.front().done, 0);
  EXPECT_EQ(list.front().total, left);
  for (std::size_t i = 1; i + 1 < list.size(); ++i) {
    EXPECT_EQ(list[i].stage, "fold") << i;
    EXPECT_GE(list[i].done, list[i - 1].done) << i;
  }
  EXPECT_EQ(list.back().stage, "done");
  EXPECT_EQ(list.back().done, left);
  EXPECT_EQ(pending(older), 0);
  // Every block, found through its search form.
  EXPECT_EQ(total_hits(app, "ledger entry"), kBlocks);
  EXPECT_EQ(total_hits(app, "ＬＥＤＧＥＲ ＥＮＴＲＹ"), kBlocks);
  EXPECT_EQ(total_hits(app, "账目"), kBlocks);
}

// Opening another project stops the fold of the one before ahead of its next step, and the new
// one's fold begins after it has ended: never two at once, none writing the project left. The
// same project opened again gets no second fold. At exit the fold under way ends the same way.
TEST(BackgroundFold, AnotherProjectOrTheExitStopsTheFoldBeforeItsNextStep) {
  SearchDb first;
  SearchDb second;
  write_pending(first);
  write_pending(second);
  Reports reports;
  reports.close_gate();
  auto fold = std::make_unique<app::BackgroundFold>();
  fold->follow(first.path());
  ASSERT_TRUE(reports.wait_for_count(1));  // the first's fold, held at its first report
  fold->follow(second.path());             // answers at once
  fold->follow(second.path());
  reports.open_gate();
  ASSERT_TRUE(reports.wait_for_count(3));
  ASSERT_TRUE(reports.wait_for_end());

  auto list = reports.list();
  ASSERT_GE(list.size(), 4u);
  EXPECT_EQ(list[0].stage, "fold");
  EXPECT_EQ(list[1].stage, "failed");
  EXPECT_EQ(list[1].done, 0);
  EXPECT_EQ(list[2].stage, "fold");
  EXPECT_EQ(list[2].done, 0);
  EXPECT_EQ(list[2].total, kBlocks);
  for (std::size_t i = 3; i + 1 < list.size(); ++i) EXPECT_EQ(list[i].stage, "fold") << i;
  EXPECT_EQ(list.back().stage, "done");
  EXPECT_EQ(list.back().done, kBlocks);
  EXPECT_EQ(pending(first), kBlocks);
  EXPECT_EQ(pending(second), 0);

  // The exit while the first project's fold is held at its first report.
  const std::size_t before = list.size();
  reports.close_gate();
  fold->follow(first.path());
  ASSERT_TRUE(reports.wait_for_count(before + 1));
  // The stop waits for the fold, which the gate holds: it is asked for beside the test, so the
  // fold may take one more step before it hears it.
  auto stopped = std::async(std::launch::async, [&] { fold->stop(); });
  reports.open_gate();
  ASSERT_EQ(stopped.wait_for(kDeadline), std::future_status::ready);
  list = reports.list();
  EXPECT_EQ(list.back().stage, "failed");
  const std::int64_t left = pending(first);
  EXPECT_GE(left, kBlocks - db::kSearchFoldBatch);
  // Nothing is folded after the exit, nor followed.
  fold->follow(second.path());
  fold->follow(first.path());
  fold.reset();
  EXPECT_EQ(reports.list().size(), list.size());
  EXPECT_EQ(pending(first), left);
}

}  // namespace background_fold_test

// The start-up work the window's first frame does not need: nothing of it runs until it is begun
// (the page loaded) or a command waits for the database's check; begun twice it runs once; closed
// before it began, a waiting command goes on and nothing runs.
#include "app/startup_work.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "db/connection.h"
#include "db/schema.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

struct Vault {
  TempDir dir;
  fs::path db = dir.path() / "out" / "vault" / "vantrel.db";
  app::StartupWork::Paths paths() const { return {.db = db, .vault = dir.path()}; }
};

bool checked(const fs::path& db) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(db, ec);
  return !ec && db::schema_recorded(canonical);
}

TEST(StartupWork, NothingRunsUntilBegunAndACommandBeginsIt) {
  Vault v;
  app::BackgroundFold folding;
  app::StartupWork work(v.paths(), folding);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(v.db));  // no check yet: the database is not even made

  // A command before the page has loaded waits for the check, which it begins.
  auto command = std::async(std::launch::async, [&] { work.wait_for_check(); });
  ASSERT_EQ(command.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(checked(v.db));
  work.begin();  // the page loads after: nothing more begins
  work.close();
  folding.stop();
}

TEST(StartupWork, BegunOnceTheCheckIsDoneForEveryWaiter) {
  Vault v;
  app::BackgroundFold folding;
  app::StartupWork work(v.paths(), folding);
  work.begin();
  work.begin();
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.push_back(std::async(std::launch::async, [&] { work.wait_for_check(); }));
  for (auto& w : waiters)
    ASSERT_EQ(w.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(checked(v.db));
  work.close();
  folding.stop();
}

// A second launch that only brings the first one's window back never loads a page: it begins
// nothing, and ends at once.
TEST(StartupWork, ClosedBeforeItBeganNothingRunsAndNoCommandWaitsForever) {
  Vault v;
  app::BackgroundFold folding;
  app::StartupWork work(v.paths(), folding);
  work.close();
  auto command = std::async(std::launch::async, [&] { work.wait_for_check(); });
  ASSERT_EQ(command.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  work.begin();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(v.db));
  folding.stop();
}

}  // namespace

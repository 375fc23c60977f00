#include "app/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/fake_app.h"

namespace {

using testing_support::FakeApp;
using testing_support::TempDir;

template <class T>
common::Result<T> wait_for(std::future<common::Result<T>>& f) {
  EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return f.get();
}

// Runs `body` through run_blocking_state and answers what the task received.
template <class Body>
auto run_state(FakeApp& app, Body body) {
  using R = std::invoke_result_t<Body&, state::AppState&>;
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  app::run_blocking_state(app, std::move(body),
                          [promise](R result) { promise->set_value(std::move(result)); });
  return future;
}

TEST(Runtime, BodyValueAndErrorTextPassThroughUnchanged) {
  TempDir dir;
  FakeApp app(dir.path());
  auto ok = run_state(app, [](state::AppState& s) -> common::Result<std::string> {
    return s.vault_root().string();
  });
  auto r = wait_for(ok);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), dir.path().string());

  auto err = run_state(app, [](state::AppState&) -> common::Result<int> {
    return common::Error{"算力方案不存在: x"};
  });
  EXPECT_EQ(wait_for(err).error(), "算力方案不存在: x");
}

TEST(Runtime, ThrowingBodyAnswersTheJoinFailureAndIsRecordedAsACrash) {
  TempDir dir;
  FakeApp app(dir.path());
  testing_support::clear_spool();

  auto with_message = run_state(
      app, [](state::AppState&) -> common::Result<int> { throw std::runtime_error("boom"); });
  const std::string text = wait_for(with_message).error();
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(后台任务执行异常: task [0-9]+ panicked with message "boom")")))
      << text;

  auto without_message = run_state(app, [](state::AppState&) -> common::Result<int> { throw 42; });
  const std::string text2 = wait_for(without_message).error();
  EXPECT_TRUE(std::regex_match(text2, std::regex(R"(后台任务执行异常: task [0-9]+ panicked)")))
      << text2;

  auto lines = testing_support::spool_lines();
  ASSERT_EQ(lines.size(), 2u);
  auto event = common::Json::parse(lines[0]);
  EXPECT_EQ(event["severity"], "fatal");
  EXPECT_EQ(event["category"], "crash");
  EXPECT_NE(event["message"].get<std::string>().find("boom"), std::string::npos);
  EXPECT_EQ(event["detail_json"]["thread"], "vt-blocking");

  // The process and the pool go on.
  auto after = run_state(app, [](state::AppState&) -> common::Result<int> { return 7; });
  EXPECT_EQ(wait_for(after).value(), 7);
}

TEST(Runtime, JobNumbersDifferPerJob) {
  TempDir dir;
  FakeApp app(dir.path());
  auto a = run_state(app, [](state::AppState&) -> common::Result<int> { throw 1; });
  auto b = run_state(app, [](state::AppState&) -> common::Result<int> { throw 1; });
  EXPECT_NE(wait_for(a).error(), wait_for(b).error());
}

TEST(Runtime, BodiesRunAtTheSameTime) {
  // Sixteen bodies that each wait for all the others finish only if they run at once.
  constexpr int kBodies = 16;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  std::vector<std::future<common::Result<bool>>> futures;
  for (int i = 0; i < kBodies; ++i) {
    auto promise = std::make_shared<std::promise<common::Result<bool>>>();
    futures.push_back(promise->get_future());
    app::run_blocking_plain(
        [&]() -> common::Result<bool> {
          std::unique_lock lock(mu);
          ++arrived;
          cv.notify_all();
          return cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == kBodies; });
        },
        [promise](common::Result<bool> r) { promise->set_value(std::move(r)); });
  }
  for (auto& f : futures) {
    auto r = wait_for(f);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value());
  }
  EXPECT_LE(app::blocking_pool_stats().threads, app::blocking_pool_stats().max_threads);
}

TEST(Runtime, AThrowingTaskLeavesTheRuntimeWorking) {
  testing_support::clear_spool();
  app::spawn_task([] { throw std::logic_error("task fault"); });
  std::promise<int> p;
  auto f = p.get_future();
  // Enough tasks to pass through every worker, the faulted one included.
  for (int i = 0; i < 8; ++i) app::spawn_task([] {});
  app::spawn_task([&p] { p.set_value(1); });
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  for (int i = 0; i < 100 && testing_support::spool_lines().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto lines = testing_support::spool_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("task fault"), std::string::npos);
}

}  // namespace

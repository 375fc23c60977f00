#include "app/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "../support/expect_kind.h"
#include "state/field_rules.h"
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
    return state::plan_error(state::PlanError::kNotFound, {{"id", "x"}});
  });
  // The failure arrives whole: its kind and fields as well as its text.
  const auto failed = wait_for(err);
  EXPECT_KIND(failed, "plans.not_found", {{"id", "x"}});
}

TEST(Runtime, ThrowingBodyAnswersTheJoinFailureAndIsRecordedAsACrash) {
  TempDir dir;
  FakeApp app(dir.path());
  testing_support::clear_spool();

  auto with_message = run_state(
      app, [](state::AppState&) -> common::Result<int> { throw std::runtime_error("boom"); });
  const auto joined = wait_for(with_message);
  const std::string text = joined.error();
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(后台任务执行异常: task [0-9]+ panicked with message "boom")")))
      << text;
  EXPECT_KIND(joined, "app.unexpected_failure", {{"command", ""}});
  EXPECT_EQ(common::error_field(joined.failure().kind.fields, "detail"),
            text.substr(std::string("后台任务执行异常: ").size()));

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

// A caller that waits for its answer runs the steps it starts itself: the job and its answer
// both run on the calling thread, in turn, before the call returns; the values, errors and
// join failures are those of the pool.
TEST(Runtime, OnTheCallerJobAndAnswerRunHereWithThePoolsOutcomes) {
  TempDir dir;
  FakeApp app(dir.path());
  testing_support::clear_spool();
  struct Case {
    const char* name;
    std::function<common::Result<std::string>(state::AppState&)> body;
    std::string want;  // the value, or a pattern of the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"value", [](state::AppState&) -> common::Result<std::string> { return std::string("v"); },
       "v", true},
      {"error",
       [](state::AppState&) -> common::Result<std::string> {
         return common::Error{"算力方案不存在: x"};
       },
       "算力方案不存在: x", false},
      {"throws with a message",
       [](state::AppState&) -> common::Result<std::string> { throw std::runtime_error("boom"); },
       R"(后台任务执行异常: task [0-9]+ panicked with message "boom")", false},
      {"throws without one", [](state::AppState&) -> common::Result<std::string> { throw 42; },
       R"(后台任务执行异常: task [0-9]+ panicked)", false},
  };
  const auto caller = std::this_thread::get_id();
  for (const Case& c : cases) {
    std::optional<common::Result<std::string>> got;
    std::thread::id body_thread, answer_thread;
    {
      const app::RunOnCaller here;
      app::spawn_task([&] {
        app::run_blocking_state(
            app,
            [&](state::AppState& s) {
              body_thread = std::this_thread::get_id();
              return c.body(s);
            },
            [&](common::Result<std::string> r) {
              answer_thread = std::this_thread::get_id();
              got = std::move(r);
            });
      });
    }
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(body_thread, caller) << c.name;
    EXPECT_EQ(answer_thread, caller) << c.name;
    ASSERT_EQ(got->ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(got->value(), c.want) << c.name;
    } else {
      EXPECT_TRUE(std::regex_match(got->error(), std::regex(c.want)))
          << c.name << ": " << got->error();
    }
  }
  // Both failures are recorded as crashes of a blocking job, as in the pool.
  auto lines = testing_support::spool_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(common::Json::parse(lines[0])["message"].get<std::string>().find("boom"),
            std::string::npos);
}

// On the caller (the bridge's worker), a job or step that fails without returning is recorded
// under the command it runs, as in the pool it is recorded under the pool's thread: the caller's
// own thread name says nothing of the work. Without a command, the thread's name stays.
TEST(Runtime, OnTheCallerACrashIsRecordedUnderTheCommandItRuns) {
  TempDir dir;
  FakeApp app(dir.path());
  struct Case {
    std::string command;
    std::string want_thread;
  };
  const std::vector<Case> cases = {{"search_evidence", "search_evidence"}, {"", "vt-caller-test"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    testing_support::clear_spool();
    std::optional<common::Result<int>> got;
    std::thread caller([&] {
      pthread_setname_np(pthread_self(), "vt-caller-test");
      const app::RunOnCaller here(c.command);
      app::run_blocking_state(
          app, [](state::AppState&) -> common::Result<int> { throw std::runtime_error("boom"); },
          [&](common::Result<int> r) { got = std::move(r); });
      app::spawn_task([] { throw std::logic_error("step fault"); });
    });
    caller.join();
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->ok());
    auto lines = testing_support::spool_lines();
    ASSERT_EQ(lines.size(), 2u);
    const auto job = common::Json::parse(lines[0]);
    EXPECT_NE(job["message"].get<std::string>().find("boom"), std::string::npos);
    EXPECT_EQ(job["detail_json"]["location"], "blocking pool job");
    EXPECT_EQ(job["detail_json"]["thread"], c.want_thread);
    const auto step = common::Json::parse(lines[1]);
    EXPECT_NE(step["message"].get<std::string>().find("step fault"), std::string::npos);
    EXPECT_EQ(step["detail_json"]["location"], "runtime task");
    EXPECT_EQ(step["detail_json"]["thread"], c.want_thread);
  }
  // A job in the pool keeps the pool's thread name.
  testing_support::clear_spool();
  auto pooled = run_state(
      app, [](state::AppState&) -> common::Result<int> { throw std::runtime_error("boom"); });
  EXPECT_FALSE(wait_for(pooled).ok());
  auto lines = testing_support::spool_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(common::Json::parse(lines[0])["detail_json"]["thread"], "vt-blocking");
}

TEST(Runtime, OnTheCallerWhatAJobStartsGoesToTheWorkersAndTheScopeEnds) {
  const auto caller = std::this_thread::get_id();
  std::promise<std::thread::id> inner;
  auto inner_thread = inner.get_future();
  {
    const app::RunOnCaller here;
    app::run_blocking_plain(
        [&] {
          // A job's own step: handed to a worker, not run inside the job.
          app::spawn_task([&] { inner.set_value(std::this_thread::get_id()); });
          return common::ok_status();
        },
        [](common::Status) {});
  }
  ASSERT_EQ(inner_thread.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(inner_thread.get(), caller);

  // Out of the scope, steps go to the workers again.
  std::promise<std::thread::id> later;
  auto later_thread = later.get_future();
  app::spawn_task([&] { later.set_value(std::this_thread::get_id()); });
  ASSERT_EQ(later_thread.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(later_thread.get(), caller);
}

}  // namespace

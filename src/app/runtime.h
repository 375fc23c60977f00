// The asynchronous runtime of the commands: a few workers for the short steps of asynchronous
// commands (argument reading, after-steps, answering) and a blocking pool for their bodies.
// Both are pools of our own. Every task and every job catches everything: a job that fails
// without returning is recorded as a crash and reported to its caller as a join failure,
// and the process goes on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/result.h"
#include "shell/app_handle.h"
#include "shell/routing.h"

namespace state {
class AppState;
}

namespace app {

// The join-failure prefix of `run_blocking_state` and `run_blocking_plain`.
inline constexpr const char* kBlockingJoinPrefix = "后台任务执行异常: ";

// Runs `task` on a runtime worker. A task that throws is recorded as a crash; the worker goes on.
void spawn_task(std::function<void()> task);

// Runs `job` on a blocking-pool thread, then `done` on a runtime worker: with no text when the
// job returned, or with the runtime's description of the failed job ("task N panicked with
// message \"...\"" or "task N panicked").
void spawn_blocking(std::function<void()> job,
                    std::function<void(std::optional<std::string> join_error)> done);

// While one lives, the thread that made it runs the asynchronous steps it starts itself (the
// steps of `spawn_task`, the jobs of `spawn_blocking` and their `done`) at once, in turn, with
// the same catching, crash records and join-failure texts as the workers and the pool. For a
// caller that only waits for the answer (the browser bridge's worker), every hand-over to a
// worker and back adds a thread's wake-up and nothing else. What a job starts itself goes to the
// workers and the pool as before. A step or job that fails here without returning is recorded
// under `command` (the call it runs) in place of the caller's thread name, which says nothing of
// the work; without one, under the thread's name.
class RunOnCaller {
 public:
  explicit RunOnCaller(std::string command = {});
  ~RunOnCaller();
  RunOnCaller(const RunOnCaller&) = delete;
  RunOnCaller& operator=(const RunOnCaller&) = delete;

 private:
  bool was_;
  std::string command_;
  const std::string* outer_command_;
};

// The pool's current size and its bound (for tests and benchmarks).
struct PoolStats {
  int threads = 0;
  int idle = 0;
  int max_threads = 0;
};
PoolStats blocking_pool_stats();

namespace detail {
template <class R>
struct AsResult {
  using type = common::Result<R>;
};
template <class T>
struct AsResult<common::Result<T>> {
  using type = common::Result<T>;
};
template <>
struct AsResult<void> {
  using type = common::Status;
};

// Calls `f` and answers its result as a common::Result (a plain value is a success).
template <class F>
auto call_as_result(F& f) -> typename AsResult<std::invoke_result_t<F&>>::type {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    f();
    return common::ok_status();
  } else {
    return f();
  }
}
}  // namespace detail

// Runs `body` (no arguments; answers a value or a common::Result) on the blocking pool and hands
// its result to `then` on a runtime worker. A body that fails without returning gives
// `join_prefix` followed by the runtime's description as the error (app.unexpected_failure, the
// description as its detail).
template <class Body, class Then>
void run_blocking(Body body, std::string join_prefix, Then then) {
  using R = typename detail::AsResult<std::invoke_result_t<Body&>>::type;
  auto slot = std::make_shared<std::optional<R>>();
  spawn_blocking(
      [slot, body = std::move(body)]() mutable { slot->emplace(detail::call_as_result(body)); },
      [slot, prefix = std::move(join_prefix),
       then = std::move(then)](std::optional<std::string> join_error) mutable {
        if (join_error || !slot->has_value()) {
          then(R{shell::unexpected_failure(shell::FailedAt::kBackground, "",
                                           join_error.value_or("task panicked"), prefix)});
        } else {
          then(std::move(**slot));
        }
      });
}

// The body receives the shared application state, looked up on the pool thread.
template <class Body, class Then>
void run_blocking_state(shell::AppHandle& app, Body body, Then then) {
  run_blocking([&app, body = std::move(body)]() mutable { return body(app.app_state()); },
               kBlockingJoinPrefix, std::move(then));
}

template <class Body, class Then>
void run_blocking_plain(Body body, Then then) {
  run_blocking(std::move(body), kBlockingJoinPrefix, std::move(then));
}

}  // namespace app

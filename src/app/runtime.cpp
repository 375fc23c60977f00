#include "app/runtime.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "telemetry/crash.h"

namespace app {
namespace {

constexpr int kRuntimeWorkers = 4;
constexpr int kMaxBlockingThreads = 128;
// An idle pool thread ends after this long, so a burst of jobs leaves no threads behind.
constexpr auto kKeepAlive = std::chrono::seconds(10);

// What a failed job or task threw: its message when it carried one.
std::optional<std::string> fault_message(std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? std::optional<std::string>(s) : std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Whether this thread runs the steps it starts itself (RunOnCaller), and the command it runs
// them for (none: unnamed).
thread_local bool run_on_caller = false;
thread_local const std::string* caller_command = nullptr;

void record(const std::optional<std::string>& message, const char* where) {
  try {
    const bool named = caller_command != nullptr && !caller_command->empty();
    telemetry::record_crash(message.value_or("panic without a message"), where,
                            named ? *caller_command : telemetry::current_thread_name());
  } catch (...) {
  }
}

void run_task(std::function<void()>& task) {
  try {
    task();
  } catch (...) {
    record(fault_message(std::current_exception()), "runtime task");
  }
}

// A fixed set of workers, started on first use and kept for the process.
class Runtime {
 public:
  void spawn(std::function<void()> task) {
    std::call_once(started_, [this] {
      for (int i = 0; i < kRuntimeWorkers; ++i) std::thread([this] { work(); }).detach();
    });
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void work() {
    name_this_thread("vt-runtime");
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      run_task(task);
    }
  }

  std::once_flag started_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// Threads are made on demand up to a bound and end after a spell of idleness.
class BlockingPool {
 public:
  void submit(std::function<void()> job) {
    bool spawn = false;
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(job));
      // Each waiting thread takes one queued job; a thread is added only for the rest.
      if (queue_.size() > static_cast<std::size_t>(idle_) && threads_ < kMaxBlockingThreads) {
        ++threads_;
        spawn = true;
      }
    }
    if (spawn) {
      try {
        std::thread([this] { work(); }).detach();
      } catch (...) {
        // No new thread: the queued job waits for a running one.
        std::lock_guard lock(mu_);
        --threads_;
      }
    }
    cv_.notify_one();
  }

  PoolStats stats() {
    std::lock_guard lock(mu_);
    return {threads_, idle_, kMaxBlockingThreads};
  }

 private:
  void work() {
    name_this_thread("vt-blocking");
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      bool got = cv_.wait_for(lock, kKeepAlive, [this] { return !queue_.empty(); });
      --idle_;
      if (!got) {
        --threads_;
        return;
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job();  // wrapped by spawn_blocking; this only guards its own hand-over
      } catch (...) {
        record(fault_message(std::current_exception()), "blocking pool");
      }
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  int threads_ = 0;
  int idle_ = 0;
};

// Both live for the process: never destroyed, so no exit-time teardown races detached threads.
Runtime& runtime() {
  static auto* r = new Runtime();
  return *r;
}
BlockingPool& pool() {
  static auto* p = new BlockingPool();
  return *p;
}

std::atomic<std::uint64_t> next_job_number{1};

// Runs a blocking job: none when it returned, else the runtime's description of its failure.
// The job's captures are gone when this returns, before its answer.
std::optional<std::string> run_job(std::uint64_t number, std::function<void()>& job) {
  std::optional<std::string> join_error;
  try {
    job();
  } catch (...) {
    auto message = fault_message(std::current_exception());
    record(message, "blocking pool job");
    join_error = "task " + std::to_string(number) + " panicked";
    if (message) join_error->append(" with message \"").append(*message).append("\"");
  }
  job = nullptr;
  return join_error;
}

}  // namespace

RunOnCaller::RunOnCaller(std::string command)
    : was_(std::exchange(run_on_caller, true)),
      command_(std::move(command)),
      outer_command_(std::exchange(caller_command, &command_)) {}
RunOnCaller::~RunOnCaller() {
  run_on_caller = was_;
  caller_command = outer_command_;
}

void spawn_task(std::function<void()> task) {
  if (run_on_caller) return run_task(task);
  runtime().spawn(std::move(task));
}

void spawn_blocking(std::function<void()> job,
                    std::function<void(std::optional<std::string>)> done) {
  const std::uint64_t number = next_job_number.fetch_add(1);
  auto answer = [](std::function<void(std::optional<std::string>)> done,
                   std::optional<std::string> join_error) {
    spawn_task([done = std::move(done), join_error = std::move(join_error)]() mutable {
      done(std::move(join_error));
    });
  };
  if (run_on_caller) {
    // What the job starts itself goes to the workers and the pool; its answer is run here.
    run_on_caller = false;
    std::optional<std::string> join_error = run_job(number, job);
    run_on_caller = true;
    return answer(std::move(done), std::move(join_error));
  }
  pool().submit([number, job = std::move(job), done = std::move(done), answer]() mutable {
    answer(std::move(done), run_job(number, job));
  });
}

PoolStats blocking_pool_stats() { return pool().stats(); }

}  // namespace app

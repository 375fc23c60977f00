#include "search/side_task.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace search {

struct SideTask::State {
  std::function<void()> fn;
  std::atomic<bool> claimed{false};
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr error;

  // Runs the work unless another thread claimed it first; whether it ran here.
  bool claim_and_run() {
    if (claimed.exchange(true)) return false;
    try {
      fn();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
    return true;
  }
};

namespace {

// The one worker: takes the tasks in turn; those their searches took back are skipped.
class Worker {
 public:
  static Worker& instance() {
    static Worker* worker = new Worker();  // lives for the process, like its thread
    return *worker;
  }

  // Without a worker thread (none could be made) the task waits for its caller's join.
  void push(std::shared_ptr<SideTask::State> task) {
    if (!running_) return;
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  Worker() {
    try {
      std::thread([this] { run(); }).detach();
      running_ = true;
    } catch (const std::system_error&) {
      running_ = false;
    }
  }

  void run() {
    while (true) {
      std::shared_ptr<SideTask::State> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task->claim_and_run();  // catches what the work throws
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<SideTask::State>> queue_;
  bool running_ = false;
};

}  // namespace

SideTask::SideTask(std::function<void()> fn) : state_(std::make_shared<State>()) {
  state_->fn = std::move(fn);
}

SideTask::~SideTask() {
  if (state_->claimed.exchange(true)) {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->done; });
  }
}

void SideTask::start() { Worker::instance().push(state_); }

void SideTask::join() {
  if (!state_->claim_and_run()) {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->done; });
  }
  if (state_->error) std::rethrow_exception(std::exchange(state_->error, nullptr));
}

}  // namespace search

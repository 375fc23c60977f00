#include "mirror/project_lock.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace mirror {

namespace {

struct Registry {
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> busy;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

ProjectLock::ProjectLock(std::string case_id) : case_id_(std::move(case_id)) {
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mu);
  r.cv.wait(lock, [&] { return !r.busy.contains(case_id_); });
  r.busy.insert(case_id_);
}

ProjectLock::~ProjectLock() {
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    r.busy.erase(case_id_);
  }
  r.cv.notify_all();
}

}  // namespace mirror

#include "mirror/project_lock.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

namespace mirror {

namespace {

// The threads of this process wait here first: a blocking file lock would serve them too, but the
// vault may not take a lock file (read-only), and then this is the only lock there is.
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

std::filesystem::path project_lock_path(const std::filesystem::path& vault_root,
                                        const std::string& case_id) {
  return vault_root / "out" / "locks" / ("project-" + platform::name_for(case_id) + ".lock");
}

ProjectLock::ProjectLock(const std::filesystem::path& vault_root, const std::string& case_id)
    : key_(project_lock_path(vault_root, case_id).string()) {
  Registry& r = registry();
  {
    std::unique_lock<std::mutex> lock(r.mu);
    r.cv.wait(lock, [&] { return !r.busy.contains(key_); });
    r.busy.insert(key_);
  }
  acquired_ = true;
  file_ = platform::lock_file(key_, {.wait = true, .make_folder = true});
}

ProjectLock::ProjectLock(const std::filesystem::path& vault_root, const std::string& case_id,
                         NoWait)
    : key_(project_lock_path(vault_root, case_id).string()) {
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    if (r.busy.contains(key_)) return;
    r.busy.insert(key_);
  }
  acquired_ = true;
  bool busy = false;
  file_ = platform::lock_file(key_, {.wait = false, .make_folder = true}, &busy);
  if (busy) {
    // Another core runs a folder operation of the project.
    {
      std::lock_guard<std::mutex> lock(r.mu);
      r.busy.erase(key_);
    }
    r.cv.notify_all();
    acquired_ = false;
  }
}

std::unique_ptr<ProjectLock> ProjectLock::try_lock(const std::filesystem::path& vault_root,
                                                   const std::string& case_id) {
  std::unique_ptr<ProjectLock> lock(new ProjectLock(vault_root, case_id, NoWait{}));
  if (!lock->acquired()) return nullptr;
  return lock;
}

ProjectLock::~ProjectLock() {
  if (!acquired_) return;
  file_.reset();
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    r.busy.erase(key_);
  }
  r.cv.notify_all();
}

}  // namespace mirror

#include "mirror/project_lock.h"

#include <condition_variable>
#include <cstdint>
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

bool safe_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// FNV-1a: a fixed function, so every build of every core names a project's lock alike.
std::string stable_hash(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 15; i >= 0; --i) out.push_back(kHex[(h >> (i * 4)) & 0xf]);
  return out;
}

}  // namespace

std::filesystem::path project_lock_path(const std::filesystem::path& vault_root,
                                        const std::string& case_id) {
  bool plain = !case_id.empty() && case_id.size() <= 80;
  for (char c : case_id) plain = plain && safe_name_char(c);
  const std::string name = plain ? case_id : "id-" + stable_hash(case_id);
  return vault_root / "out" / "locks" / ("project-" + name + ".lock");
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

ProjectLock::ProjectLock(const std::filesystem::path& vault_root, const std::string& case_id, NoWait)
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

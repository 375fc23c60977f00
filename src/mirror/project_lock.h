// One folder operation (mirror syncs, release, relocation) per project at a time: a second one
// waits until the first has finished, in this process (threads) and in every other core on the
// same vault (a lock file under the vault's "out/locks").
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_lock.h"

namespace mirror {

class ProjectLock {
 public:
  // Waits for the project's lock.
  ProjectLock(const std::filesystem::path& vault_root, const std::string& case_id);
  ~ProjectLock();
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;

  // The lock when nobody holds it now, else nothing (a folder operation of the project runs).
  static std::unique_ptr<ProjectLock> try_lock(const std::filesystem::path& vault_root,
                                               const std::string& case_id);

 private:
  struct NoWait {};
  ProjectLock(const std::filesystem::path& vault_root, const std::string& case_id, NoWait);
  bool acquired() const { return acquired_; }

  std::string key_;  // the lock file's path: one project of one vault
  bool acquired_ = false;
  std::optional<platform::FileLock> file_;
};

// The lock file of a project (its name stands for the id, whatever characters the id holds).
std::filesystem::path project_lock_path(const std::filesystem::path& vault_root,
                                        const std::string& case_id);

}  // namespace mirror

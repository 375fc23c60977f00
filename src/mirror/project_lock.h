// One folder operation (mirror syncs, release, relocation) per project at a time in this
// process: a second one waits until the first has finished.
#pragma once

#include <string>

namespace mirror {

class ProjectLock {
 public:
  explicit ProjectLock(std::string case_id);
  ~ProjectLock();
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;

 private:
  std::string case_id_;
};

}  // namespace mirror

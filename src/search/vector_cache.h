// The cache of the projects' compact copies, as the scan asks it (vector_cache.cpp). Used only
// inside search; the cache's settings and counters for other modules are in vector_scan.h.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "search/project_vectors.h"

namespace search {

// The memory the cache may hold now (0: no cache).
std::size_t vector_cache_budget();

// The project's vectors of the database `file` (as the engine names it): kept, brought up to date
// from the list of changed rows, mapped from the copy on disk, or read from the database, whichever
// is the first that can answer; none when the database cannot be watched or the project does not
// fit.
std::shared_ptr<ProjectVectors> cached_project_vectors(const std::string& file,
                                                       const std::string& case_id);

}  // namespace search

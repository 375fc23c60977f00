// A project's compact copy to and from its file on disk (vector_copy_disk.cpp). Used only inside
// search; set_vector_copy_min_rows() and wait_for_vector_copy_writes() are in vector_scan.h.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "search/project_vectors.h"
#include "search/vector_copy_file.h"

namespace search {

// Projects of at least this many vectors keep their copy on disk.
std::size_t vector_copy_min_rows();

// A copy of the project made from its file on disk, current for the file's count.
std::shared_ptr<ProjectVectors> project_vectors_from_file(MappedVectorCopy file);

// Writes the copy on a thread of its own, unless it is current on disk already; the process's
// exit waits for it.
void write_copy_later(const std::string& db_path, const std::string& case_id,
                      std::shared_ptr<ProjectVectors> pv);

}  // namespace search

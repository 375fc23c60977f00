// Where a file queued for import is now, when its project's source folder was moved after it
// was queued (relocate_case_source_dir records each move, db::list_case_folder_moves): a file
// that lay under a folder the project moved from is read from the same place in the folder it
// moved to. The batch import asks at its start and again as it takes up each item (a move may
// come while it runs, in this core or another), and the list of interrupted batches asks for
// the files it offers to go on with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/case_folders.h"

namespace importing {

class FolderMoves {
 public:
  // The project's moves as they stand now.
  static FolderMoves of(const std::filesystem::path& db_path, const std::string& case_id);
  // The place `path` moved to with the project's folder, when that place holds a file (or a
  // cloud placeholder); none when the path lay under no folder the project moved from, or its
  // file is not at the new place.
  std::optional<std::filesystem::path> moved(const std::filesystem::path& path) const;

 private:
  std::vector<db::FolderMove> moves_;
};

}  // namespace importing

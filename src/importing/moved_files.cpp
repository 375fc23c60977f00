/*
 * Follows a queued file through the recorded moves of its project's folder. The moves are loaded
 * once as a snapshot, a path is rewritten move by move, and the result is answered if a file or
 * placeholder is there.
 */
#include "importing/moved_files.h"

#include <system_error>

#include "files/file_ops.h"
#include "files/folder_safety.h"

namespace importing {

namespace fs = std::filesystem;

FolderMoves FolderMoves::of(const fs::path& db_path, const std::string& case_id) {
  FolderMoves m;
  m.moves_ = db::list_case_folder_moves(db_path, case_id);
  return m;
}

std::optional<fs::path> FolderMoves::moved(const fs::path& path) const {
  if (moves_.empty() || !path.is_absolute()) return std::nullopt;
  // The moves in the order they were made: a folder moved twice leads to its last place.
  fs::path at = path.lexically_normal();
  bool followed = false;
  for (const db::FolderMove& m : moves_) {
    const fs::path from = fs::path(m.old_dir).lexically_normal();
    if (from.empty() || !from.is_absolute() || !files::path_is_inside(at, from)) continue;
    const fs::path rest = at.lexically_relative(from);
    // The folder itself is not a file to follow. With /a moved to /b, /a/x.pdf leaves x.pdf and
    // becomes /b/x.pdf.
    if (rest.empty() || rest == "." || *rest.begin() == "..") continue;
    at = (fs::path(m.new_dir) / rest).lexically_normal();
    followed = true;
  }
  if (!followed) return std::nullopt;
  std::error_code ec;
  if (fs::is_regular_file(at, ec) || files::is_cloud_placeholder_path(at)) return at;
  return std::nullopt;
}

}  // namespace importing

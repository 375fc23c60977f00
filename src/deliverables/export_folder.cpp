/*
 * Tries the sources of an export folder from the most to the least specific and returns at the
 * first that works. A folder bound to the project in the database wins, then the folders of its
 * imported files decide, and a fixed folder in the vault is left when the database does not open
 * or neither query gives an existing folder. A failed query leads to the next choice, not to an
 * error.
 */
#include "deliverables/export_folder.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "db/case_folders.h"
#include "db/connection.h"
#include "files/folder_safety.h"
#include "state/text_util.h"

namespace deliverables {
namespace {

namespace fs = std::filesystem;

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::optional<fs::path> bound_source_folder(db::Connection& conn, const std::string& case_id) {
  auto st = conn.prepare("SELECT source_dir FROM cases WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, case_id);
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != db::ColumnType::kText) return std::nullopt;
  std::string dir = state::trim_ws(st->column_text(0));
  if (dir.empty() || !is_dir(dir)) return std::nullopt;
  return fs::path(dir) / kDeliverableExportDirName;
}

// The existing parent folders of the project's imported files, oldest file first.
std::vector<fs::path> imported_file_folders(db::Connection& conn, const fs::path& vault_root,
                                            const std::string& case_id) {
  std::vector<fs::path> out;
  auto st = conn.prepare(
      "SELECT file_rel_path FROM raw_files WHERE case_id = ?1 ORDER BY created_at ASC, rowid ASC");
  if (!st) return out;
  st->bind(1, case_id);
  while (true) {
    auto row = st->step();
    // A failed step ends the list like the last row does, keeping the folders gathered so far.
    if (!row || !*row) break;
    if (st->column_type(0) != db::ColumnType::kText) continue;
    fs::path p(st->column_text(0));
    if (!p.is_absolute()) p = vault_root / p;
    std::error_code ec;
    // Links are followed to where the file really lies. When that fails, as for a deleted file,
    // the stored path serves, since its folder may still exist.
    fs::path resolved = fs::canonical(p, ec);
    if (ec) resolved = p;
    if (!resolved.has_parent_path() || resolved.parent_path() == resolved) continue;
    fs::path parent = resolved.parent_path();
    if (is_dir(parent)) out.push_back(parent);
  }
  return out;
}

}  // namespace

fs::path resolve_default_deliverable_export_dir(const fs::path& db_path, const fs::path& vault_root,
                                                const std::string& case_id) {
  const fs::path fallback = vault_root / "out" / "exports" / "deliverables";
  auto conn = db::open_conn(db_path);
  if (!conn) return fallback;
  if (auto bound = bound_source_folder(*conn, case_id)) return *bound;

  std::vector<fs::path> folders = imported_file_folders(*conn, vault_root, case_id);
  if (folders.empty()) return fallback;
  bool distinct = std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) {
    return !files::paths_equal(f, folders.front());
  });
  if (distinct) {
    auto ancestor = db::common_ancestor_dir(folders);
    if (ancestor && is_dir(*ancestor) && !files::is_overly_broad_dir(*ancestor, vault_root)) {
      return *ancestor / kDeliverableExportDirName;
    }
  }
  // Query order makes this the oldest usable file's folder, returned without the export subfolder.
  return folders.front();
}

}  // namespace deliverables

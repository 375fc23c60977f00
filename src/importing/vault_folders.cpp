#include "importing/vault_folders.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "db/connection.h"
#include "files/file_ops.h"
#include "files/folder_safety.h"
#include "importing/import_item.h"
#include "importing/placeholders_zip.h"
#include "platform/file_lock.h"

namespace importing {
namespace {

namespace fs = std::filesystem;

fs::path db_folder(const fs::path& db_path) {
  return db_path.has_parent_path() ? db_path.parent_path() : fs::path(".");
}

// A stored path (relative to the vault root, or absolute) as a path on the disk.
fs::path on_disk(const fs::path& vault_root, const std::string& stored) {
  fs::path p(stored);
  return p.is_absolute() ? p : vault_root / p;
}

// Whether `p` lies inside `folder` (both resolved as far as they exist), not being it.
bool strictly_inside(const fs::path& p, const fs::path& folder) {
  const fs::path a = fs::weakly_canonical(p);
  const fs::path b = fs::weakly_canonical(folder);
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (ai == a.end() || *ai != *bi) return false;
  }
  return ai != a.end();
}

// Whether `sql`, with one text bound, answers a row; true when it cannot be asked, so that
// nothing is removed on a guess.
bool any_row(const fs::path& db_path, const char* sql, const std::string& value) {
  auto conn = db::open_conn(db_path);
  if (!conn) return true;
  auto st = conn->prepare(sql);
  if (!st) return true;
  st->bind(1, value);
  auto row = st->step();
  return !row || *row;
}

}  // namespace

void remove_case_vault_folders(const fs::path& vault_root, const fs::path& db_path,
                               const std::string& case_id) {
  if (!files::is_safe_case_id(case_id)) return;
  const fs::path base = db_folder(db_path);
  std::error_code ec;
  for (const fs::path& folder :
       {base / "sources" / case_id, base / "runs" / case_id, base / "run_locks" / case_id}) {
    fs::remove_all(folder, ec);  // links inside are removed, never followed
  }
  if (auto staging = zip_staging_dir(vault_root, case_id)) fs::remove_all(*staging, ec);
}

void sweep_folders_of_deleted_cases(const fs::path& vault_root, const fs::path& db_path) {
  const fs::path base = db_folder(db_path);
  std::error_code ec;
  // The database is asked only after the folders are listed: a project made meanwhile has its
  // row before any folder of it exists.
  std::vector<std::string> ids;
  for (const fs::path& parent : {base / "sources", base / "runs", base / "run_locks",
                                 vault_root / "out" / "vault" / "zip_staging"}) {
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (files::is_safe_case_id(name)) ids.push_back(name);
    }
    ec.clear();
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (const std::string& id : ids) {
    if (!any_row(db_path, "SELECT 1 FROM cases WHERE id = ?1", id)) {
      remove_case_vault_folders(vault_root, db_path, id);
    }
  }
}

void remove_unused_document_files(const fs::path& vault_root, const fs::path& db_path,
                                  const std::string& case_id,
                                  const std::optional<std::string>& file_rel_path,
                                  const std::optional<std::string>& markdown_rel_path) {
  if (!files::is_safe_case_id(case_id)) return;
  const fs::path base = db_folder(db_path);
  std::error_code ec;
  if (file_rel_path && !file_rel_path->empty()) {
    const fs::path copy = on_disk(vault_root, *file_rel_path);
    if (strictly_inside(copy, base / "sources" / case_id) &&
        !any_row(db_path, "SELECT 1 FROM raw_files WHERE file_rel_path = ?1 LIMIT 1",
                 *file_rel_path)) {
      fs::remove(copy, ec);
      fs::remove(copy.parent_path(), ec);  // the digest's folder, once empty
    }
  }
  if (markdown_rel_path && !markdown_rel_path->empty()) {
    const fs::path run = on_disk(vault_root, *markdown_rel_path).parent_path();
    const fs::path runs = base / "runs" / case_id;
    if (!strictly_inside(run, runs) ||
        !files::paths_equal(fs::weakly_canonical(run).parent_path(), fs::weakly_canonical(runs)))
      return;
    // Stored paths of the same run folder begin with the folder's stored form.
    const std::string prefix = fs::path(*markdown_rel_path).parent_path().string() + "/";
    if (any_row(db_path,
                "SELECT 1 FROM documents WHERE substr(markdown_rel_path, 1, length(?1)) = ?1 "
                "UNION ALL SELECT 1 FROM pages WHERE substr(image_rel_path, 1, length(?1)) = ?1 "
                "LIMIT 1",
                prefix))
      return;
    auto lock = platform::lock_file(run_folder_lock_path(db_path, run),
                                    {.wait = false, .make_folder = true});
    if (!lock) return;  // an import is reading into it
    fs::remove_all(run, ec);
  }
}

}  // namespace importing

#include "mirror/relocate.h"
#include "common/output_path.h"
#include "common/text.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "db/case_folders.h"
#include "db/connection.h"
#include "db/repairs.h"
#include "files/file_ops.h"
#include "files/folder_safety.h"
#include "mirror/case_mirror.h"
#include "mirror/engine.h"
#include "mirror/interrupted.h"
#include "mirror/project_lock.h"
#include "state/text_util.h"

namespace mirror {

namespace fs = std::filesystem;

const char* const kRelocateBroadFolderText =
    "请勿直接将整个「桌面」「下载」或系统公共目录选为课题文件夹，请选择或新建该研究课题专属的文件夹"
    "。";

std::string relocate_update_failed_text(const std::string& cause) {
  return "更新迁移后的课题目录失败: " + cause;
}

namespace {

bool is_file_now(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && !ec;
}

bool is_folder_now(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec) && !ec;
}

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// `base` joined with a "/"-separated rest read from the database. A rest that could climb out
// of `base` ("..") or that names nothing gives no path.
std::optional<fs::path> join_stored_rest(const fs::path& base, std::string_view rest) {
  fs::path out = base;
  bool any = false;
  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t slash = rest.find('/', i);
    if (slash == std::string_view::npos) slash = rest.size();
    std::string_view part = rest.substr(i, slash - i);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      out /= std::string(part);
      any = true;
    }
    i = slash + 1;
  }
  if (!any) return std::nullopt;
  return out;
}

std::string lossy_text(const fs::path& p) { return state::utf8_lossy(p.native()); }

// The stored form of a relocated source file: relative to the vault root (as given, not
// resolved) with "/" when it lies inside it, else the absolute path.
std::string stored_path_text(const fs::path& file, const fs::path& vault_root) {
  std::vector<std::string> f = files::path_components(file);
  std::vector<std::string> v = files::path_components(vault_root);
  if (!v.empty() && f.size() > v.size() && files::path_is_inside(file, vault_root)) {
    std::string rel;
    for (std::size_t i = v.size(); i < f.size(); ++i) {
      if (!rel.empty()) rel += '/';
      rel += f[i];
    }
    return state::utf8_lossy(rel);
  }
  return lossy_text(file);
}

}  // namespace

common::Result<std::vector<RawFileRow>> list_raw_file_paths(db::Connection& conn,
                                                            const std::string& case_id) {
  std::vector<RawFileRow> rows;
  auto st = conn.prepare("SELECT id, file_rel_path FROM raw_files WHERE case_id = ?1");
  if (!st) return st.failure();
  st->bind(1, case_id);
  while (true) {
    auto more = st->step();
    if (!more) return more.failure();
    if (!*more) break;
    auto id = st->column_opt_text(0);
    auto path = st->column_opt_text(1);
    if (id && path) rows.push_back({*id, *path});
  }
  return rows;
}

namespace {

// The old folders whose stored paths follow the project: "/"-separated, one trailing "/".
std::vector<std::string> old_prefixes(const db::CaseDirs& dirs) {
  std::vector<std::string> out;
  for (const auto& d : {dirs.source_dir, dirs.local_mirror_dir}) {
    if (!d) continue;
    const std::string& t = *d;
    if (state::is_blank(t)) continue;
    out.push_back(without_trailing_slashes(common::forward_slashes(t)) + "/");
  }
  return out;
}

std::optional<std::string> relocated_file_path(const std::string& stored,
                                               const std::vector<std::string>& prefixes,
                                               const fs::path& new_dir,
                                               const fs::path& vault_root) {
  const std::string p = common::forward_slashes(stored);
  for (const std::string& prefix : prefixes) {
    if (p.compare(0, prefix.size(), prefix) != 0) continue;
    auto candidate = join_stored_rest(new_dir, std::string_view(p).substr(prefix.size()));
    if (candidate && is_file_now(*candidate)) return stored_path_text(*candidate, vault_root);
  }
  return std::nullopt;
}

// The filing folder after the move: the new folder when it was the source folder itself, the
// matching folder in the new place when it lay inside the source folder and exists there.
std::optional<std::string> relocated_filing_dir(const db::CaseDirs& dirs, const fs::path& new_dir,
                                                const std::string& new_text) {
  if (!dirs.filing_dir) return std::nullopt;
  if (!dirs.source_dir) return dirs.filing_dir;
  const std::string f = without_trailing_slashes(common::forward_slashes(*dirs.filing_dir));
  const std::string s = without_trailing_slashes(common::forward_slashes(*dirs.source_dir));
  if (f == s) return new_text;
  const std::string inside = s + "/";
  if (f.compare(0, inside.size(), inside) == 0) {
    auto c = join_stored_rest(new_dir, std::string_view(f).substr(inside.size()));
    if (c && is_folder_now(*c)) return lossy_text(*c);
  }
  return dirs.filing_dir;
}

// The project's stored paths and folders, changed together or not at all.
common::Status update_database(db::Connection& conn, const std::string& case_id,
                               const db::CaseDirs& dirs, const fs::path& new_dir,
                               const std::string& new_text, const fs::path& vault_root) {
  auto tx = db::Transaction::begin(conn, db::Transaction::Kind::kImmediate);
  if (!tx) return common::with_words(relocate_update_failed_text(""), tx.failure());

  const std::vector<std::string> prefixes = old_prefixes(dirs);
  if (!prefixes.empty()) {
    auto rows = list_raw_file_paths(conn, case_id);
    if (!rows) return rows.failure();
    for (const RawFileRow& row : *rows) {
      auto moved = relocated_file_path(row.file_rel_path, prefixes, new_dir, vault_root);
      if (!moved) continue;
      // A row that cannot be rewritten keeps its old value.
      (void)conn.execute("UPDATE raw_files SET file_rel_path = ?1 WHERE id = ?2", *moved, row.id);
    }
  }

  const std::optional<std::string> filing = relocated_filing_dir(dirs, new_dir, new_text);
  auto updated = conn.execute(
      "UPDATE cases SET source_dir = ?1, filing_dir = ?2, updated_at = CURRENT_TIMESTAMP "
      "WHERE id = ?3",
      new_text, filing, case_id);
  if (!updated) return common::with_words(relocate_update_failed_text(""), updated.failure());
  // What an import queued or interrupted before the move reads from now (importing/moved_files.h).
  for (const auto& old : {dirs.source_dir, dirs.local_mirror_dir}) {
    if (!old || state::trim_ws(*old).empty()) continue;
    auto moved = db::record_case_folder_move(conn, case_id, {state::trim_ws(*old), new_text});
    if (!moved) return common::with_words(relocate_update_failed_text(""), moved.failure());
  }
  auto committed = tx->commit();
  if (!committed) return common::with_words(relocate_update_failed_text(""), committed.failure());
  return common::ok_status();
}

// Where the project's documents are now: the source folder when it is reachable, else the
// offline mirror.
std::optional<fs::path> current_origin(const db::CaseDirs& dirs) {
  // A source folder whose drive seems unmounted is no origin: the mirror holds the project.
  if (dirs.source_dir &&
      check_mirror_source(*dirs.source_dir, dirs.local_mirror_dir).state == SourceState::kOnline) {
    return files::canonical_or_same(*dirs.source_dir);
  }
  if (dirs.local_mirror_dir && is_folder_now(*dirs.local_mirror_dir)) {
    return files::canonical_or_same(*dirs.local_mirror_dir);
  }
  return std::nullopt;
}

}  // namespace

common::OJson to_json(const RelocationSummary& r) {
  common::OJson out = common::OJson::object();
  out["case_summary"] = to_json(r.case_summary);
  out["copied_bytes"] = r.copy.copied_bytes;
  out["copied_files"] = r.copy.copied_files;
  out["left_behind"] = r.copy.left_behind;
  out["new_source_dir"] = r.new_source_dir;
  out["skipped_cloud_only"] = r.copy.skipped_cloud_only;
  return out;
}

common::Result<RelocationSummary> relocate_case_source_dir(const fs::path& db_path,
                                                           const fs::path& vault_root,
                                                           const std::string& case_id,
                                                           const std::string& new_folder) {
  // Never beside a mirror sync or release of the same project.
  mirror::ProjectLock lock(vault_root, case_id);
  // Checking the new folder.
  // The folder as given: a name may end in a space.
  const std::string& given = new_folder;
  if (state::is_blank(given)) return mirror_error(MirrorError::kRelocateNoTarget);
  const fs::path target(given);
  // A relative path would be created wherever the process happens to run.
  if (!target.is_absolute() || !common::checked_output_path(given).ok()) {
    return mirror_error(MirrorError::kRelocateNotAFolder, {{"path", given}});
  }
  if (std::error_code probe; !fs::exists(target, probe)) {
    // A target inside the current folder (or containing it) is refused before it is created,
    // so that a refused relocation never adds anything to the old folder.
    if (auto dirs = db::get_case_all_dirs(db_path, case_id)) {
      if (auto origin = current_origin(*dirs)) {
        std::error_code ec;
        const fs::path planned = fs::weakly_canonical(target, ec);
        if (!ec &&
            (files::path_is_inside(planned, *origin) || files::path_is_inside(*origin, planned))) {
          return mirror_error(MirrorError::kRelocateNested);
        }
      }
    }
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec && !is_folder_now(target)) {
      return mirror_error(MirrorError::kRelocateCreateFailed,
                          {{"path", given}, {"detail", ec.message()}});
    }
  }
  if (!is_folder_now(target))
    return mirror_error(MirrorError::kRelocateNotAFolder, {{"path", given}});
  if (files::is_overly_broad_dir(target, vault_root))
    return mirror_error(MirrorError::kRelocateTooBroad, {{"path", given}});
  const fs::path new_dir = files::canonical_or_same(target);

  // Finding the current location.
  auto dirs = db::get_case_all_dirs(db_path, case_id);
  if (!dirs) return dirs.failure();
  const std::optional<fs::path> origin = current_origin(*dirs);
  if (origin) {
    if (files::paths_equal(new_dir, *origin)) return mirror_error(MirrorError::kRelocateSameFolder);
    if (files::path_is_inside(new_dir, *origin) || files::path_is_inside(*origin, new_dir)) {
      return mirror_error(MirrorError::kRelocateNested);
    }
  }

  // Copying what is missing, in byte order; the old folder is only read and nothing in the new
  // one is replaced (the mirror's walk and copy).
  RelocationSummary summary;
  if (origin) {
    mirror::RunNote note(vault_root, case_id, {new_dir});
    auto copied = mirror::copy_missing_tree(*origin, new_dir);
    if (!copied) return copied.failure();
    summary.copy = *copied;
  }

  // Updating the database.
  summary.new_source_dir = lossy_text(new_dir);
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  auto stored = update_database(*conn, case_id, *dirs, new_dir, summary.new_source_dir, vault_root);
  if (!stored) return stored.failure();
  db::heal_single_case_filing_dir_binding(*conn, case_id);
  auto read = db::read_case(*conn, case_id);
  if (!read) return read.failure();
  summary.case_summary = std::move(*read);
  return summary;
}

}  // namespace mirror

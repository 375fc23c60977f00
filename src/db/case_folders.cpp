/*
 * Reads and writes the folder columns of a project row, and decides whether a folder may become
 * the project's source folder. Both setters go through write_binding, which runs one UPDATE and
 * reads the project back. A folder named by the user passes the checks in
 * validate_and_bind_case_source_dir before it reaches set_case_source_dir, while
 * auto_bind_case_source_dir_from_selection works out a folder from selected files and gives up
 * without an error. Folder moves are recorded on the caller's connection and read back on a new
 * one.
 */
#include "db/case_folders.h"
#include "common/output_path.h"

#include <system_error>

#include "db/connection.h"
#include "db/repairs.h"
#include "files/folder_safety.h"
#include "platform/mount_kind.h"
#include "platform/paths.h"
#include "state/text_util.h"

namespace db {

namespace fs = std::filesystem;

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be local to its own source file.
const char* const kBroadSourceFolderText =
    "请勿直接将整个「桌面」「下载」或系统公共目录选为资料文件夹，请选择或新建该研究课题专属的资料文"
    "件夹。";

// The switch has no default, so a compiler can warn when a new enumerator lacks a name; the empty
// string answers only a value outside the enumeration.
std::string_view error_kind_name(FolderError kind) {
  switch (kind) {
    case FolderError::kTooBroad:
      return "case_folders.too_broad";
    case FolderError::kOffline:
      return "case_folders.offline";
    case FolderError::kCreateFailed:
      return "case_folders.create_failed";
    case FolderError::kNotAFolder:
      return "case_folders.not_a_folder";
  }
  return "";
}

common::Error folder_error(FolderError kind, common::ErrorFields fields) {
  std::string text;
  switch (kind) {
    case FolderError::kTooBroad:
      text = kBroadSourceFolderText;
      break;
    case FolderError::kOffline:
      text = "课题资料文件夹所在的磁盘当前未连接，未创建该文件夹: " +
             common::error_field(fields, "path") + "。请先连接该磁盘再保存。";
      break;
    case FolderError::kCreateFailed:
      text = "无法创建课题资料文件夹 " + common::error_field(fields, "path") + ": " +
             common::error_field(fields, "detail");
      break;
    case FolderError::kNotAFolder:
      text = "所选路径不是有效文件夹: " + common::error_field(fields, "path");
      break;
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

namespace {

// One binding column written by a single UPDATE, then the project read back.
common::Result<CaseSummary> write_binding(const fs::path& db_path, const std::string& case_id,
                                          const std::optional<std::string>& folder,
                                          std::string_view sql, std::string_view failure_prefix,
                                          bool heal_filing_dir) {
  std::optional<std::string> value = state::given_or_none(folder);
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  auto changed = conn->execute(sql, value, case_id);
  if (!changed) return common::with_words(std::string(failure_prefix), changed.failure());
  // The UPDATE counts the rows its WHERE clause matched, even when the value stays the same, so
  // zero means that no project has this id.
  if (*changed == 0) return case_not_found(case_id);
  // Runs before the read below, so that a filing folder derived here is already in the summary
  // that is answered.
  if (heal_filing_dir) heal_single_case_filing_dir_binding(*conn, case_id);
  return read_case(*conn, case_id);
}

// False for a missing path as well as for one that can't be examined, since status() sets the
// error code in both cases. The caller that creates folders relies on this to notice a folder that
// is not there yet.
bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

std::string lossy_text(const fs::path& p) { return state::utf8_lossy(p.native()); }

}  // namespace

common::Result<CaseDirs> get_case_all_dirs(const fs::path& db_path, const std::string& case_id) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  auto fail = [](const common::Error& cause) {
    return common::with_words("查询课题目录失败: ", cause);
  };
  auto st =
      conn->prepare("SELECT source_dir, filing_dir, local_mirror_dir FROM cases WHERE id = ?1");
  if (!st) return fail(st.failure());
  st->bind(1, case_id);
  auto row = st->step_row();
  if (!row) return fail(row.failure());
  return CaseDirs{st->column_opt_text(0), st->column_opt_text(1), st->column_opt_text(2)};
}

common::Result<CaseSummary> set_case_source_dir(const fs::path& db_path, const std::string& case_id,
                                                const std::optional<std::string>& folder) {
  return write_binding(db_path, case_id, folder,
                       "UPDATE cases SET source_dir = ?1, updated_at = CURRENT_TIMESTAMP "
                       "WHERE id = ?2",
                       "记录课题基本工作目录失败: ", /*heal_filing_dir=*/true);
}

common::Result<CaseSummary> set_case_filing_dir(const fs::path& db_path, const std::string& case_id,
                                                const std::optional<std::string>& folder) {
  return write_binding(db_path, case_id, folder,
                       "UPDATE cases SET filing_dir = ?1, updated_at = CURRENT_TIMESTAMP "
                       "WHERE id = ?2",
                       "记录标准文献归档目录失败: ", /*heal_filing_dir=*/false);
}

// The order matters: the form of the path is checked first, then the offline and too-broad tests
// run before anything is created. The last two tests also cover folders that were there already.
// Only the setter at the end writes the binding, so a refusal leaves the stored one as it was.
common::Result<CaseSummary> validate_and_bind_case_source_dir(
    const fs::path& db_path, const fs::path& vault_root, const std::string& case_id,
    const std::optional<std::string>& folder) {
  if (!folder) {
    auto conn = open_conn(db_path);
    if (!conn) return conn.failure();
    return read_case(*conn, case_id);
  }
  if (state::is_blank(*folder)) {
    const std::optional<std::string> no_folder;
    return set_case_source_dir(db_path, case_id, no_folder);
  }
  // The folder as given ("~" and "~/…" name the user's home folder, as in a shell).
  const std::string given = platform::expand_home(*folder);

  const fs::path dir(given);
  // A relative path would be created wherever the process happens to run; the folder dialog
  // always gives absolute paths.
  if (!dir.is_absolute() || !common::checked_output_path(given).ok()) {
    return folder_error(FolderError::kNotAFolder, {{"path", given}});
  }
  if (!metadata_readable(dir)) {
    // A folder made here would stand on the system disk in place of the volume, and the volume
    // would then be mounted elsewhere.
    if (platform::is_on_offline_volume(dir)) {
      return folder_error(FolderError::kOffline, {{"path", given}});
    }
    // Nothing is created in a place that would be refused anyway (inside /etc, /usr, ...).
    if (files::is_overly_broad_dir(dir, vault_root)) {
      return folder_error(FolderError::kTooBroad, {{"path", given}});
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::error_code again;
    // An error is let pass if the folder is there after all, for example because another process
    // made it meanwhile. The second error code keeps this test from overwriting the message in
    // `ec` that goes into the refusal.
    if (ec && !fs::is_directory(dir, again)) {
      return folder_error(FolderError::kCreateFailed,
                          {{"path", given}, {"detail", ec.message()}});
    }
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec) || ec)
    return folder_error(FolderError::kNotAFolder, {{"path", given}});
  if (files::is_overly_broad_dir(dir, vault_root)) {
    return folder_error(FolderError::kTooBroad, {{"path", given}});
  }

  return set_case_source_dir(db_path, case_id, lossy_text(files::canonical_or_same(dir)));
}

// `n` is how many leading components of the first path are still shared; a further path can only
// lower it. For components a, b, c and then a, b, d the inner loop stops at k = 2, so n becomes 2
// and the result is a/b. Whole components are compared, so "ab" and "abc" share nothing.
std::optional<fs::path> common_ancestor_dir(const std::vector<fs::path>& paths) {
  if (paths.empty()) return std::nullopt;
  const std::vector<std::string> first = files::path_components(paths.front());
  std::size_t n = first.size();
  for (std::size_t i = 1; i < paths.size(); ++i) {
    const std::vector<std::string> other = files::path_components(paths[i]);
    std::size_t k = 0;
    while (k < n && k < other.size() && other[k] == first[k]) ++k;
    if (k == 0) return std::nullopt;
    n = std::min(n, k);
  }
  fs::path out;
  for (std::size_t i = 0; i < n; ++i) out /= first[i];
  return out;
}

std::optional<std::string> auto_bind_case_source_dir_from_selection(
    const fs::path& db_path, const fs::path& vault_root, const std::string& case_id,
    const std::vector<std::string>& selected_paths) {
  try {
    auto conn = open_conn(db_path);
    if (!conn) return std::nullopt;
    std::optional<std::string> source_dir;
    std::optional<std::string> filing_dir;
    {
      auto st = conn->prepare("SELECT source_dir, filing_dir FROM cases WHERE id = ?1");
      if (!st) return std::nullopt;
      st->bind(1, case_id);
      if (!st->step_row()) return std::nullopt;
      source_dir = st->column_opt_text(0);
      filing_dir = st->column_opt_text(1);
    }

    // A project keeps a folder it already has.
    if (source_dir && !state::is_blank(*source_dir)) return source_dir;

    std::vector<fs::path> folders;
    std::vector<fs::path> parents;
    for (const std::string& t : selected_paths) {
      // Selections that are blank or can't be examined are passed over; the others still count.
      if (state::is_blank(t) || !metadata_readable(t)) continue;
      fs::path p = files::canonical_or_same(t);
      std::error_code ec;
      if (fs::is_directory(p, ec)) {
        folders.push_back(p);
      } else if (p.has_parent_path() && p.parent_path() != p) {
        // The test above leaves out a root path, which is its own parent.
        parents.push_back(p.parent_path());
      }
    }

    std::optional<fs::path> candidate;
    if (!folders.empty()) {
      candidate = folders.front();
    } else if (parents.empty()) {
      return std::nullopt;
    } else {
      bool all_same = true;
      for (const fs::path& p : parents) all_same = all_same && p == parents.front();
      // Files /w/p/a.txt and /w/p/b.txt share the parent /w/p, which is taken directly. With
      // /w/p/x/c.txt added, the parents /w/p and /w/p/x differ, and their common ancestor is /w/p
      // again.
      candidate =
          all_same ? std::optional<fs::path>(parents.front()) : common_ancestor_dir(parents);
      if (!candidate) return std::nullopt;
    }

    // Files from distant places may share only a folder near the root, so a folder worked out here
    // needs this test as much as a chosen one.
    if (files::is_overly_broad_dir(*candidate, vault_root)) return std::nullopt;
    if (filing_dir) {
      const std::string& f = *filing_dir;
      // The filing folder is made canonical first, since the candidate is canonical too and a link
      // in the stored text could make the comparison miss.
      if (!state::is_blank(f) && files::path_is_inside(*candidate, files::canonical_or_same(f)))
        return std::nullopt;
    }

    // Canonical paths on this platform begin with "/", so the display form is the lossy text.
    std::string text = lossy_text(*candidate);
    (void)conn->execute(
        "UPDATE cases SET source_dir = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2", text,
        case_id);
    return text;
  } catch (...) {
    return std::nullopt;  // never an error
  }
}

common::Status record_case_folder_move(Connection& conn, const std::string& case_id,
                                       const FolderMove& move) {
  // No connection is opened and no transaction begun here, so the row stands or falls with
  // whatever the caller has open on `conn`.
  auto done = conn.execute(
      "INSERT INTO case_folder_moves (case_id, old_dir, new_dir) VALUES (?1, ?2, ?3)", case_id,
      move.old_dir, move.new_dir);
  if (!done) return done.failure();
  return common::ok_status();
}

std::vector<FolderMove> list_case_folder_moves(const fs::path& db_path, const std::string& case_id) {
  std::vector<FolderMove> out;
  auto conn = open_conn(db_path);
  if (!conn) return out;
  auto st = conn->prepare(
      "SELECT old_dir, new_dir FROM case_folder_moves WHERE case_id = ?1 ORDER BY rowid");
  if (!st) return out;
  st->bind(1, case_id);
  while (true) {
    // A failed step ends the loop just as the last row does, so moves already read are still
    // answered.
    auto more = st->step();
    if (!more || !*more) break;
    auto from = st->column_opt_text(0);
    auto to = st->column_opt_text(1);
    if (from && to) out.push_back(FolderMove{*from, *to});
  }
  return out;
}

}  // namespace db

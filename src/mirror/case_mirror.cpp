/*
 * Keeps an offline copy of a project's source folder on the local disk: fills it, carries work
 * done there back to the source folder, reports its state and gives it up again. The project's row
 * in `cases` binds the two folders, and a baseline kept inside the mirror records the files and
 * the file system of an earlier sync. Both syncs and the release take the project's lock before
 * they read that row. The syncs then ask check_mirror_source whether the real disk is there, let
 * the engine copy, write the row, and build their answer in finish, which reads the row afresh.
 */
#include "mirror/case_mirror.h"

#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "common/output_path.h"
#include "common/utf8.h"
#include "db/connection.h"
#include "db/sqlite.h"
#include "files/file_ops.h"
#include "files/folder_safety.h"
#include "mirror/conflict_name.h"
#include "mirror/interrupted.h"
#include "mirror/project_lock.h"
#include "mirror/relocate.h"
#include "mirror/tree.h"
#include "platform/mount_kind.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "state/text_util.h"

namespace mirror {

namespace fs = std::filesystem;

const char* const kMirrorExternalText =
    "本机离线镜像目录必须位于电脑内置本机磁盘（请勿选择 /Volumes 外置盘或网络共享盘）。";
const char* const kMirrorBroadText =
    "请勿直接将整个「桌面」「下载」或系统根目录设为镜像目录，请选择专属子文件夹。";
const char* const kMirrorNestedText = "本机离线镜像目录不能与原课题文件夹相同或互相嵌套。";
const char* const kSyncBackNoSourceText = "当前课题尚未绑定主课题文件夹（NAS）。";
const char* const kSyncBackNoMirrorText = "当前课题尚未建立本机离线镜像。";

// The names are stable keys that are separate from the shown text. There is no default case, so a
// kind without a case of its own falls out of the switch and gets the empty string.
std::string_view error_kind_name(MirrorError kind) {
  switch (kind) {
    case MirrorError::kUnsynced:
      return "mirror.unsynced";
    case MirrorError::kExternalDrive:
      return "mirror.external_drive";
    case MirrorError::kTooBroad:
      return "mirror.too_broad";
    case MirrorError::kNested:
      return "mirror.nested";
    case MirrorError::kNoSource:
      return "mirror.no_source";
    case MirrorError::kNoMirror:
      return "mirror.no_mirror";
    case MirrorError::kRelocateTooBroad:
      return "mirror.relocate_too_broad";
    case MirrorError::kCreateNoSource:
      return "mirror.create_no_source";
    case MirrorError::kSourceUnreachable:
      return "mirror.source_unreachable";
    case MirrorError::kSourceUnmounted:
      return "mirror.source_unmounted";
    case MirrorError::kCreateFailed:
      return "mirror.create_failed";
    case MirrorError::kSourceOffline:
      return "mirror.source_offline";
    case MirrorError::kMirrorMissing:
      return "mirror.mirror_missing";
    case MirrorError::kUnsyncedUnmounted:
      return "mirror.unsynced_unmounted";
    case MirrorError::kUnreadable:
      return "mirror.unreadable";
    case MirrorError::kRelocateNoTarget:
      return "mirror.relocate_no_target";
    case MirrorError::kRelocateNotAFolder:
      return "mirror.relocate_not_a_folder";
    case MirrorError::kRelocateCreateFailed:
      return "mirror.relocate_create_failed";
    case MirrorError::kRelocateSameFolder:
      return "mirror.relocate_same_folder";
    case MirrorError::kRelocateNested:
      return "mirror.relocate_nested";
    case MirrorError::kCopyFailed:
      return "mirror.copy_failed";
  }
  return "";
}

// Builds the shown sentence from the named fields and hands the same fields on with the error. The
// fields are moved in the last statement only, because the copy failure still reads `source` and
// `destination` from them inside the switch.
common::Error mirror_error(MirrorError kind, common::ErrorFields fields) {
  const std::string path = common::error_field(fields, "path");
  const std::string count = common::error_field(fields, "count");
  const std::string detail = common::error_field(fields, "detail");
  std::string text;
  switch (kind) {
    case MirrorError::kUnsynced:
      text = "检测到本机离线镜像中有 " + count +
             " 份外出新增或修改的文献文件尚未同步回原课题文件夹（NAS）。请先连接原目录点击「同步回"
             "主目录」，以免误删新材料。";
      break;
    case MirrorError::kExternalDrive:
      text = kMirrorExternalText;
      break;
    case MirrorError::kTooBroad:
      text = kMirrorBroadText;
      break;
    case MirrorError::kNested:
      text = kMirrorNestedText;
      break;
    case MirrorError::kNoSource:
      text = kSyncBackNoSourceText;
      break;
    case MirrorError::kNoMirror:
      text = kSyncBackNoMirrorText;
      break;
    case MirrorError::kRelocateTooBroad:
      text = kRelocateBroadFolderText;
      break;
    case MirrorError::kCreateNoSource:
      text = "当前课题尚未绑定主课题文件夹，请先选择课题文件夹后再建立本机离线镜像。";
      break;
    case MirrorError::kSourceUnreachable:
      text = "当前无法访问主课题文件夹（可能实验室 NAS 或外置盘尚未挂载）：" + path;
      break;
    case MirrorError::kSourceUnmounted:
      // The sentence promises that nothing was changed, so a caller has to return this error
      // before it creates a mirror folder or starts to copy. Both syncs do so right after their
      // source check.
      text = "主课题文件夹所在的磁盘似乎没有挂载：" + path +
             " 现在不是上次同步时的那块磁盘或网络盘（或里面已没有上次同步的文件），可能只剩一个空的"
             "挂载点文件夹。"
             "为保护本机离线镜像中的材料，本次没有做任何改动。请先挂载 NAS / 外置盘后再试。";
      break;
    case MirrorError::kCreateFailed:
      text = "无法创建本机离线镜像目录 " + path + ": " + detail;
      break;
    case MirrorError::kSourceOffline:
      text = "主课题文件夹当前仍处于离线未连接状态（请先接入实验室网络或挂载 NAS / 外置磁盘）：" +
             path;
      break;
    case MirrorError::kMirrorMissing:
      text = "本机离线镜像目录不存在：" + path;
      break;
    case MirrorError::kUnsyncedUnmounted:
      text = "检测到本机离线镜像中有 " + count +
             " 份外出新增或修改的文献文件尚未同步回原课题文件夹，而主课题文件夹所在的磁盘似乎没有"
             "挂载（" +
             path +
             "）。请先挂载 NAS / "
             "外置盘，再点击「同步回主目录」，之后才能释放本机镜像，以免误删新材料。";
      break;
    case MirrorError::kUnreadable:
      text = "本机离线镜像中有 " + count + " 个文件或文件夹无法读取（例如 " + path +
             "），其中可能有尚未同步的材料，因此没有释放。请先恢复它们的读取权限后再试。";
      break;
    case MirrorError::kRelocateNoTarget:
      text = "请选择新的目标课题文件夹。";
      break;
    case MirrorError::kRelocateNotAFolder:
      text = "目标路径不是有效文件夹: " + path;
      break;
    case MirrorError::kRelocateCreateFailed:
      text = "无法创建目标文件夹 " + path + ": " + detail;
      break;
    case MirrorError::kRelocateSameFolder:
      text = "所选目标文件夹与当前课题文件夹相同，无需迁移。";
      break;
    case MirrorError::kRelocateNested:
      text =
          "新的课题文件夹不能嵌套在旧课题文件夹内部（或包含旧文件夹），请选择并列或独立的新目录。";
      break;
    case MirrorError::kCopyFailed:
      text = "复制文件失败 " + common::error_field(fields, "source") + " -> " +
             common::error_field(fields, "destination") + ": " + detail;
      break;
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

std::string mirror_case_missing_text(const std::string& cause) {
  return "研究课题不存在: " + cause;
}
// Goes through mirror_error, so this wording and that of the refusal in
// release_case_offline_mirror cannot drift apart.
std::string mirror_unsynced_refusal_text(std::uint64_t n) {
  return mirror_error(MirrorError::kUnsynced, {{"count", std::to_string(n)}}).text;
}
std::string mirror_unbind_failed_text(const std::string& cause) {
  return "清理离线镜像绑定失败: " + cause;
}
std::string mirror_query_failed_text(const std::string& cause) {
  return "查询研究课题失败: " + cause;
}
std::string mirror_dir_invalid_text(const std::string& cause) {
  return "本机离线镜像目录无效: " + cause;
}
std::string mirror_record_failed_text(const std::string& cause) {
  return "更新课题离线镜像记录失败: " + cause;
}
std::string sync_back_time_failed_text(const std::string& cause) {
  return "更新课题同步时间失败: " + cause;
}

namespace {

constexpr std::string_view kDefaultParent = "Vantrel_离线课题";
constexpr std::string_view kFallbackParent = "offline_mirrors";
constexpr std::string_view kFallbackName = "课题离线镜像";
// Counts code points, not bytes. At four bytes each, 36 of them take at most 144 bytes, and the
// underscore with six id characters brings a folder name to 151, below the usual limit of 255
// bytes for one name.
constexpr std::size_t kNameChars = 36;
constexpr std::size_t kIdChars = 6;

// An error while looking counts as "not a folder", so an unreadable or vanished path takes the
// same branch as a missing one.
bool is_dir_now(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec) && !ec;
}

// Gives the text form of a path for the database, messages and JSON. Comparisons with a recorded
// folder must use this form on both sides, as check_mirror_source does.
std::string lossy(const fs::path& p) { return state::utf8_lossy(p.native()); }

struct MirrorRow {
  std::optional<std::string> source_dir;
  std::optional<std::string> local_mirror_dir;
  std::optional<std::string> mirror_synced_at;
};

// Returns the columns as stored, blank text included. Callers pass the folders through
// given_or_none before they treat them as set. A project that does not exist is a failure here,
// not an empty row.
common::Result<MirrorRow> read_mirror_row(db::Connection& conn, const std::string& case_id) {
  auto st = conn.prepare(
      "SELECT source_dir, local_mirror_dir, mirror_synced_at FROM cases WHERE id = ?1");
  if (!st) return common::with_words(mirror_case_missing_text(""), st.failure());
  st->bind(1, case_id);
  auto row = st->step_row();
  if (!row) return common::with_words(mirror_case_missing_text(""), row.failure());
  return MirrorRow{st->column_opt_text(0), st->column_opt_text(1), st->column_opt_text(2)};
}

// A project's name and its two folders (as stored; none when blank), as both syncs read them.
struct SyncRow {
  std::string name;
  std::optional<std::string> source_text;
  std::optional<std::string> mirror_text;
};

// Unlike read_mirror_row this already turns blank folders into none, so the syncs can test the
// optionals directly.
common::Result<SyncRow> read_sync_row(db::Connection& conn, const std::string& case_id) {
  auto st = conn.prepare("SELECT name, source_dir, local_mirror_dir FROM cases WHERE id = ?1");
  if (!st) return common::with_words(mirror_query_failed_text(""), st.failure());
  st->bind(1, case_id);
  auto row = st->step_row();
  if (!row) {
    return common::with_words(mirror_query_failed_text(""),
                              db::missing_row(mirror_case_missing_text(case_id), row.failure()));
  }
  return SyncRow{st->column_text(0), state::given_or_none(st->column_opt_text(1)),
                 state::given_or_none(st->column_opt_text(2))};
}

// The status of a project's mirror; `walk` is a walk of the mirror folder made just before,
// when the caller has one.
CaseMirrorStatus build_status(const std::string& case_id, const MirrorRow& row,
                              const mirror::TreeWalk* walk) {
  // Works from what is on disk now; besides the two folders, only the sync time comes from the
  // row. Fields of a side that is not bound or not reachable keep their initial values, so the
  // counts mean something only when `mirror_online` is true.
  CaseMirrorStatus s;
  s.case_id = case_id;
  s.source_dir = state::given_or_none(row.source_dir);
  s.local_mirror_dir = state::given_or_none(row.local_mirror_dir);
  if (s.source_dir) {
    // The trimmed mirror folder goes along because the evidence about the source's disk lies in
    // the mirror's baseline.
    const SourceState state = check_mirror_source(*s.source_dir, s.local_mirror_dir).state;
    s.source_online = state == SourceState::kOnline;
    s.source_seems_unmounted = state == SourceState::kSeemsUnmounted;
    s.is_external_or_nas = is_external_or_nas_text(*s.source_dir);
  }
  s.mirror_synced_at = row.mirror_synced_at;
  if (s.local_mirror_dir && is_dir_now(*s.local_mirror_dir)) {
    s.mirror_online = true;
    const fs::path dir(*s.local_mirror_dir);
    // Declared outside the inner block because `walk` may point to it until count_mirror has run.
    mirror::TreeWalk own;
    if (walk == nullptr) {
      own = mirror::walk_tree(dir);
      walk = &own;
    }
    // The walk says what is in the mirror now and the baseline what was there at the last sync;
    // count_mirror needs both to tell how many files are unsynced. The two skip notes are those
    // saved with the baseline, not results of this walk.
    const mirror::BaselineDoc doc = mirror::load_baseline_doc(dir);
    auto counts = mirror::count_mirror(*walk, doc.files);
    s.mirror_file_count = counts.file_count;
    s.mirror_total_bytes = counts.total_bytes;
    s.unsynced_local_files = counts.unsynced;
    s.skipped_unreadable = doc.notes.skipped_unreadable;
    s.passed_over = doc.notes.passed_over;
  }
  return s;
}

// Opens its own connection and reads the row again, so a caller that has just changed the row must
// have committed before it calls this.
common::Result<CaseMirrorStatus> status_with_walk(const fs::path& db_path,
                                                  const std::string& case_id,
                                                  const mirror::TreeWalk* walk) {
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  auto row = read_mirror_row(*conn, case_id);
  if (!row) return row.failure();
  return build_status(case_id, *row, walk);
}

// Describes the file system a folder lies on, for comparison with the record of a later or earlier
// sync. None means that the folder or its mount could not be looked up; check_mirror_source takes
// that as a mismatch when a record for the folder exists.
std::optional<mirror::SourceRecord> identify_source(const fs::path& canonical) {
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0) return std::nullopt;
  auto mount = platform::mount_of(canonical);
  if (!mount) return std::nullopt;
  return mirror::SourceRecord{static_cast<std::uint64_t>(st.st_dev),
                              mount->mount_point,
                              mount->root,
                              mount->source,
                              mount->fstype,
                              lossy(canonical)};
}

// The same file system as at the last sync: the same mount point and mount root, and the same
// device, or (after a remount, which gives network and FUSE mounts a new device number) the
// same mounted source and type.
bool same_file_system(const mirror::SourceRecord& then, const mirror::SourceRecord& now) {
  // When a share mounted at /mnt/nas is gone, the bare folder /mnt/nas belongs to the mount at /,
  // so the mount points differ and the answer is no, whatever the device numbers are.
  if (then.mount_point != now.mount_point || then.mount_root != now.mount_root) return false;
  if (then.device == now.device) return true;
  // After a remount the device may go from 45 to 52 while source and type stay the same, which
  // still counts as the same file system. An empty recorded source proves nothing, so two empty
  // ones must not match.
  return !then.fs_source.empty() && then.fs_source == now.fs_source && then.fs_type == now.fs_type;
}

// Whether a folder holds any entry (the mirror's baseline file aside).
bool has_entries(const fs::path& folder) {
  std::error_code ec;
  // A folder that cannot be opened or read on counts as empty. For the source folder this leans
  // towards "seems unmounted", which stops a sync instead of letting it run.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != std::string(mirror::kBaselineName)) return true;
  }
  return false;
}

std::string first_path(const std::vector<mirror::SkippedEntry>& list) {
  return list.empty() ? std::string() : list.front().path;
}

// Lists at most kListedPaths entries. The full numbers go out beside the lists in to_json, so a
// reader can tell that a list was cut.
common::OJson entries_json(const std::vector<mirror::SkippedEntry>& list) {
  common::OJson out = common::OJson::array();
  for (std::size_t i = 0; i < list.size() && i < kListedPaths; ++i) {
    out.push_back(common::OJson{{"path", list[i].path},
                                {"side", list[i].side},
                                {"reason", list[i].reason},
                                {"detail", list[i].detail}});
  }
  return out;
}

// The fallback mirror folder lies in the vault, which the broad-folder rules refuse; folders
// inside it are allowed.
bool mirror_dir_refused(const fs::path& mirror, const fs::path& vault_root,
                        const fs::path& db_path) {
  // With the database at /v/app.db the fallback parent is /v/offline_mirrors. A mirror at
  // /v/offline_mirrors/Study_ab12cd is allowed at once, while /v/offline_mirrors itself goes on to
  // the broad-folder rules, since releasing it would touch the mirrors of other projects.
  const fs::path fallback =
      files::canonical_or_same(db_path.parent_path() / std::string(kFallbackParent));
  const fs::path m = files::canonical_or_same(mirror);
  if (files::path_is_inside(m, fallback) && !files::paths_equal(m, fallback)) return false;
  return files::is_overly_broad_dir(mirror, vault_root);
}

bool is_name_control(std::int32_t cp) {
  return (cp >= 0 && cp <= 0x1f) || (cp >= 0x7f && cp <= 0x9f);
}

// Makes one folder name from a project name: bytes that do not decode become U+FFFD, reserved and
// control characters become underscores, then the ends are trimmed and the rest is cut to
// kNameChars code points. "A/B: 1" becomes "A_B_ 1". An empty or blank name ends in the fallback
// name too, because find_first_not_of finds nothing in it.
std::string name_part(const std::string& name) {
  std::string replaced;
  std::size_t i = 0;
  while (i < name.size()) {
    std::size_t start = i;
    std::int32_t cp = common::utf8::next(name, i);
    if (cp < 0) {
      replaced += "\xEF\xBF\xBD";
      continue;
    }
    // The range test has to come before the cast to char. U+013A would otherwise be cut to 0x3A,
    // which is the colon, and a harmless letter would be replaced.
    const bool reserved =
        cp < 0x80 &&
        std::string_view("/\\:*?\"<>|").find(static_cast<char>(cp)) != std::string_view::npos;
    if (reserved || is_name_control(cp)) {
      replaced += '_';
      continue;
    }
    replaced.append(name, start, i - start);
  }
  // Trimmed before counting, so blanks at the start do not use up the allowed length.
  std::string trimmed = state::trim_ws(replaced);
  std::string out;
  std::size_t chars = 0;
  for (std::size_t j = 0; j < trimmed.size() && chars < kNameChars; ++chars) {
    std::size_t start = j;
    // Steps over one whole character, so the cut cannot fall inside a multi-byte sequence.
    common::utf8::next(trimmed, j);
    out.append(trimmed, start, j - start);
  }
  // A name of dots alone would name the folder itself or its parent.
  if (out.find_first_not_of('.') == std::string::npos) return std::string(kFallbackName);
  return out;
}

// Drops leading "case_" prefixes, then takes the first six ASCII letters and digits:
// "case_9f3a-b27c1" gives "9f3ab2". An id without any gives an empty string, and the caller then
// leaves the suffix out.
std::string id_part(std::string_view id) {
  while (id.substr(0, 5) == "case_") id.remove_prefix(5);
  std::string out;
  for (char c : id) {
    if (out.size() == kIdChars) break;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out += c;
  }
  return out;
}

// Must run after the project's row is written, because the status is read from the database again.
// `summary` was read by the caller before and is passed through unchanged.
common::Result<CaseMirrorSyncResult> finish(const fs::path& db_path, const std::string& case_id,
                                            const mirror::SyncOutcome& outcome,
                                            db::CaseSummary summary) {
  CaseMirrorSyncResult r;
  r.counts = outcome.counts;
  r.waiting_files = outcome.counts.waiting;
  r.unreadable = outcome.unreadable;
  r.passed_over = outcome.passed_over;
  r.case_summary = std::move(summary);
  // The engine's own walk from after the copying is reused, which saves a second walk and makes
  // the counts describe the mirror as the run left it.
  auto status = status_with_walk(db_path, case_id, &outcome.mirror_after);
  if (!status) return status.failure();
  r.status = std::move(*status);
  return r;
}

// The stored path of a source file as an absolute path (relative ones are vault-relative).
fs::path stored_absolute(const std::string& stored, const fs::path& canonical_vault) {
  fs::path p(stored);
  return p.is_absolute() ? p : canonical_vault / p;
}

// Points the project's stored source files that lead into the mirror at the source folder's
// file with the same content (the same path, or its conflict copy), and records the sync time,
// in one transaction.
common::Status repoint_and_stamp(db::Connection& conn, const std::string& case_id,
                                 const fs::path& source, const fs::path& mirror_dir,
                                 const fs::path& vault_root, const mirror::SyncOutcome& outcome) {
  // An immediate transaction takes SQLite's write lock at the start, so the list of rows read next
  // cannot be changed by another writer before the updates. Each return before the commit leaves
  // the old paths and the old sync time in place.
  auto tx = db::Transaction::begin(conn, db::Transaction::Kind::kImmediate);
  if (!tx) return tx.failure();
  auto rows = list_raw_file_paths(conn, case_id);
  if (!rows) return rows.failure();
  const fs::path canonical_vault = files::canonical_or_same(vault_root);
  // The prefix ends in exactly one slash. Without it a mirror at /m/a would also claim
  // /m/ab/x.pdf, a file of another folder.
  std::string prefix = lossy(mirror_dir);
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  prefix += '/';
  for (const RawFileRow& row : *rows) {
    // Normalizing works on the text alone and resolves the dots of vault-relative paths: with the
    // vault at /v, the stored "../m/a/x.pdf" becomes "/m/a/x.pdf" and can then match the prefix
    // "/m/a/".
    const std::string abs =
        stored_absolute(row.file_rel_path, canonical_vault).lexically_normal().string();
    if (abs.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = abs.substr(prefix.size());
    if (!mirror::split_rel_path(rest)) continue;
    std::string in_source;
    // The engine's record comes first because the content may lie in the source under another
    // name, as a conflict copy. Without an entry, the same relative path is taken only if
    // same_file accepts the pair. Otherwise the row goes on pointing into the mirror, so it never
    // leads to a source file with different content.
    if (auto it = outcome.content_in_source.find(rest); it != outcome.content_in_source.end()) {
      in_source = it->second;
    } else if (mirror::same_file(mirror_dir, rest, source, rest)) {
      in_source = rest;
    } else {
      continue;
    }
    // The chosen path is checked on the source side once more before the row is changed; if that
    // fails, the row keeps its mirror path.
    if (!mirror::regular_file_pair(source, in_source)) continue;
    const fs::path candidate = source / in_source;
    std::string value;
    // Written in the form stored_absolute reads: relative to the vault for a file inside it,
    // absolute for one outside.
    if (auto rel = files::rel_posix_from_vault(candidate, canonical_vault)) {
      value = *rel;
    } else {
      value = lossy(candidate);
    }
    // A row that cannot be rewritten keeps its value.
    (void)conn.execute("UPDATE raw_files SET file_rel_path = ?1 WHERE id = ?2", value, row.id);
  }
  // Stamped in the same transaction as the rewritten paths, so neither is kept without the other.
  // `mirror_synced_at` is local time while CURRENT_TIMESTAMP is UTC, so the two columns cannot be
  // compared directly.
  auto stamped = conn.execute(
      "UPDATE cases SET mirror_synced_at = datetime('now', 'localtime'), "
      "updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
      case_id);
  if (!stamped) return common::with_words(sync_back_time_failed_text(""), stamped.failure());
  auto committed = tx->commit();
  if (!committed) return common::with_words(sync_back_time_failed_text(""), committed.failure());
  return common::ok_status();
}

}  // namespace

common::OJson to_json(const CaseMirrorStatus& s) {
  common::OJson o = common::OJson::object();
  o["case_id"] = s.case_id;
  o["source_dir"] = common::or_null(s.source_dir);
  o["source_online"] = s.source_online;
  o["is_external_or_nas"] = s.is_external_or_nas;
  o["local_mirror_dir"] = common::or_null(s.local_mirror_dir);
  o["mirror_online"] = s.mirror_online;
  o["mirror_synced_at"] = common::or_null(s.mirror_synced_at);
  o["mirror_file_count"] = s.mirror_file_count;
  o["mirror_total_bytes"] = s.mirror_total_bytes;
  o["unsynced_local_files"] = s.unsynced_local_files;
  o["source_seems_unmounted"] = s.source_seems_unmounted;
  o["skipped_unreadable"] = s.skipped_unreadable;
  o["passed_over"] = s.passed_over;
  return o;
}

// Some keys occur twice with different meanings. `skipped_unreadable` and `passed_over` here come
// from this run, the latter as a list of entries, while those inside `status` come from the notes
// in the mirror's baseline.
common::OJson to_json(const CaseMirrorSyncResult& r) {
  common::OJson o = common::OJson::object();
  const CopyCounts& c = r.counts;
  o["copied_files"] = c.copied_files;
  o["unchanged_files"] = c.unchanged_files;
  o["skipped_cloud_only"] = c.skipped_cloud_only;
  o["pushed_to_source"] = c.pushed_to_source;
  o["pulled_from_source"] = c.pulled_from_source;
  o["conflict_renamed"] = c.conflict_renamed;
  o["copied_bytes"] = c.copied_bytes;
  o["case_summary"] = to_json(r.case_summary);
  o["status"] = to_json(r.status);
  o["skipped_unreadable"] = r.unreadable.size();
  o["unreadable"] = entries_json(r.unreadable);
  o["passed_over_count"] = r.passed_over.size();
  o["passed_over"] = entries_json(r.passed_over);
  o["waiting_files"] = r.waiting_files;
  return o;
}

// Expects text without leading blanks, since the prefixes are tested at position 0. "/Volumes/Lab"
// and "//server/share" are decided by their spelling alone, even when nothing is mounted there;
// other paths are left to the platform's look at the mount. Text shorter than a prefix simply does
// not match.
bool is_external_or_nas_text(const std::string& trimmed) {
  if (trimmed.compare(0, 9, "/Volumes/") == 0) return true;
  if (trimmed.compare(0, 2, "//") == 0 || trimmed.compare(0, 2, "\\\\") == 0) return true;
  return platform::is_external_or_network_folder(trimmed);
}

// Decides whether the folder at the source path is really the one synced before. A reachable
// folder starts as online and is downgraded by the strongest evidence there is: first the recorded
// file system, then the recorded files, then whether the folders are empty. `now` is filled in for
// a reachable folder whatever the verdict.
SourceCheck check_mirror_source(const std::string& source_text,
                                const std::optional<std::string>& mirror_text) {
  SourceCheck out;
  if (!files::is_dir_safely_online(source_text)) return out;
  const fs::path canonical = files::canonical_or_same(source_text);
  out.now = identify_source(canonical);
  out.state = SourceState::kOnline;
  const std::optional<std::string> bound = state::given_or_none(mirror_text);
  // Without a mirror folder there is no baseline to compare with, so a reachable source stands as
  // online. This is the case for a first sync.
  if (!bound || !is_dir_now(*bound)) return out;
  const fs::path mirror_dir = files::canonical_or_same(*bound);
  const mirror::BaselineDoc doc = mirror::load_baseline_doc(mirror_dir);
  // A record counts only for the folder it was made for. After the project has moved to another
  // source folder the old record says nothing about the new disk, and the file check below
  // decides.
  const bool recorded = doc.source && doc.source->folder == lossy(canonical);
  // With a record on hand, a mount that cannot be identified now is treated like a different one.
  if (recorded && (!out.now || !same_file_system(*doc.source, *out.now))) {
    out.state = SourceState::kSeemsUnmounted;
    return out;
  }
  if (!doc.files.empty()) {
    // One recorded file is enough, so ordinary deletions in the source do not look like a missing
    // disk. Matching the file system is not enough by itself: a source that holds none of the
    // recorded files is still reported as unmounted.
    if (!mirror::holds_any(canonical, doc.files)) out.state = SourceState::kSeemsUnmounted;
    return out;
  }
  // Nothing on record to compare: an empty source folder may be a bare mount point, which a
  // sync back would fill with the mirror's files.
  if (!recorded && !has_entries(canonical) && has_entries(mirror_dir)) {
    out.state = SourceState::kSeemsUnmounted;
  }
  return out;
}

common::Result<CaseMirrorStatus> get_case_mirror_status(const fs::path& db_path,
                                                        const std::string& case_id) {
  return status_with_walk(db_path, case_id, nullptr);
}

// Refuses while the mirror may hold work that the source lacks, then removes the folder if it is
// plainly a mirror, and unbinds it last. The lock is held throughout, so a sync that takes the
// same lock cannot add files between the check and the removal.
common::Result<db::CaseSummary> release_case_offline_mirror(const fs::path& db_path,
                                                            const fs::path& vault_root,
                                                            const std::string& case_id,
                                                            const mirror::EngineOptions& options) {
  mirror::ProjectLock lock(vault_root, case_id);
  // One walk serves both the unsynced count and the test for unreadable entries, so both judge the
  // same picture of the folder. It stays empty when no mirror folder is there.
  mirror::TreeWalk walk;
  {
    auto conn = db::open_conn(db_path);
    if (!conn) return conn.failure();
    auto row = read_mirror_row(*conn, case_id);
    if (!row) return row.failure();
    if (auto dir = state::given_or_none(row->local_mirror_dir); dir && is_dir_now(*dir)) {
      walk = mirror::walk_tree(*dir);
    }
  }
  auto status = status_with_walk(db_path, case_id, &walk);
  if (!status) return status.failure();
  // Tested before the unreadable entries, because these files are known to be unsynced. The two
  // refusals differ in the advice they give: a sync back can help at once only when the source is
  // online, otherwise the disk has to be mounted first.
  if (status->unsynced_local_files > 0) {
    if (status->source_seems_unmounted || !status->source_online) {
      return mirror_error(MirrorError::kUnsyncedUnmounted,
                          {{"count", std::to_string(status->unsynced_local_files)},
                           {"path", status->source_dir.value_or("")}});
    }
    return mirror_error(MirrorError::kUnsynced,
                        {{"count", std::to_string(status->unsynced_local_files)}});
  }
  // What cannot be read may be work that never reached the source folder.
  if (status->mirror_online && !walk.unreadable.empty()) {
    return mirror_error(
        MirrorError::kUnreadable,
        {{"count", std::to_string(walk.unreadable.size())}, {"path", first_path(walk.unreadable)}});
  }
  if (status->local_mirror_dir) {
    const fs::path dir(*status->local_mirror_dir);
    struct stat st {};
    // lstat does not follow links, so a symbolic link with the baseline's name is not taken as
    // proof that the folder is a mirror.
    const bool has_baseline =
        ::lstat((dir / std::string(mirror::kBaselineName)).c_str(), &st) == 0 &&
        S_ISREG(st.st_mode);
    // The folder is handed over for removal only if it exists, is not refused as too broad and
    // carries a baseline file. If one of these fails, the folder stays on disk and just the
    // binding below is cleared, so a wrong path in the row cannot cost a folder that was never a
    // mirror.
    if (is_dir_now(dir) && !mirror_dir_refused(dir, vault_root, db_path) && has_baseline) {
      mirror::release_mirror_folder(files::canonical_or_same(dir), options);
    }
  }
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  // Clears the sync time along with the folder, since it would be meaningless without a mirror.
  auto cleared = conn->execute(
      "UPDATE cases SET local_mirror_dir = NULL, mirror_synced_at = NULL, "
      "updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
      case_id);
  if (!cleared) return common::with_words(mirror_unbind_failed_text(""), cleared.failure());
  return db::read_case(*conn, case_id);
}

// Only computes a path and creates nothing. Name "Neuro/2" with id "case_ab12cd34" gives the
// folder "Neuro_2_ab12cd"; the id part keeps projects of the same name apart. Without a documents
// folder it goes under offline_mirrors beside the database, the one place in the vault that
// mirror_dir_refused lets through.
fs::path default_case_mirror_dir(const fs::path& db_path, const fs::path& vault_root,
                                 const std::string& case_id, const std::string& name) {
  const std::string id = id_part(case_id);
  std::string folder = name_part(name);
  if (!id.empty()) folder += "_" + id;
  if (auto docs = platform::documents_folder()) return *docs / std::string(kDefaultParent) / folder;
  const fs::path base = db_path.has_parent_path() ? db_path.parent_path() : vault_root;
  return base / std::string(kFallbackParent) / folder;
}

// Creates or refreshes the mirror from the source folder. The steps go from checks without
// effects, through creating the folder and checking its real location, to the copying. The row is
// written last, so a failed run leaves the earlier binding as it was.
common::Result<CaseMirrorSyncResult> sync_case_offline_mirror(
    const fs::path& db_path, const fs::path& vault_root, const std::string& case_id,
    const std::optional<std::string>& custom_mirror_dir, const mirror::EngineOptions& options) {
  // The folder asked for is checked before anything is read or created.
  auto custom = common::checked_optional_output_path(custom_mirror_dir);
  if (!custom) return common::with_words(mirror_dir_invalid_text(""), custom.failure());
  // Taken before the row is read, so the stored folders cannot be changed by another holder of
  // this lock while the run relies on them.
  mirror::ProjectLock lock(vault_root, case_id);
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  auto project = read_sync_row(*conn, case_id);
  if (!project) return project.failure();
  const std::string& name = project->name;
  const std::optional<std::string>& source_text = project->source_text;
  const std::optional<std::string>& stored_mirror = project->mirror_text;
  if (!source_text) return mirror_error(MirrorError::kCreateNoSource);
  // Compares with the stored mirror even when another folder is asked for, because the baseline of
  // the last sync lies in the stored one.
  const SourceCheck check = check_mirror_source(*source_text, stored_mirror);
  if (check.state == SourceState::kUnreachable) {
    return mirror_error(MirrorError::kSourceUnreachable, {{"path", *source_text}});
  }
  if (check.state == SourceState::kSeemsUnmounted) {
    return mirror_error(MirrorError::kSourceUnmounted, {{"path", *source_text}});
  }
  const fs::path source = files::canonical_or_same(*source_text);

  fs::path mirror_dir;
  // `*custom` is the optional inside the result and `**custom` its text. A folder asked for wins
  // over the stored one, and the default is worked out only when neither exists, so renaming a
  // project does not move an existing mirror.
  if (*custom) {
    mirror_dir = **custom;
  } else if (stored_mirror) {
    mirror_dir = *stored_mirror;
  } else {
    mirror_dir = default_case_mirror_dir(db_path, vault_root, case_id, name);
  }
  const std::string mirror_text = lossy(mirror_dir);
  // Tested before create_directories, so a refused external or network path does not get a folder
  // created on it.
  if (is_external_or_nas_text(mirror_text))
    return mirror_error(MirrorError::kExternalDrive, {{"path", mirror_text}});
  {
    std::error_code ec;
    fs::create_directories(mirror_dir, ec);
    // What counts is whether the folder is there afterwards; an error reported for a folder that
    // exists is ignored.
    if (ec && !is_dir_now(mirror_dir)) {
      return mirror_error(MirrorError::kCreateFailed,
                          {{"path", mirror_text}, {"detail", ec.message()}});
    }
    // Covers a path that exists without being a folder when no error was reported, and supplies
    // the system's "not a directory" text as the detail.
    if (!is_dir_now(mirror_dir)) {
      return mirror_error(MirrorError::kCreateFailed,
                          {{"path", mirror_text},
                           {"detail", std::make_error_code(std::errc::not_a_directory).message()}});
    }
  }
  if (mirror_dir_refused(mirror_dir, vault_root, db_path))
    return mirror_error(MirrorError::kTooBroad, {{"path", mirror_text}});
  // Resolved after the folder exists, so that links in its path can be followed and a mirror that
  // leads into the source by a link is still found to be nested.
  const fs::path mirror_canon = files::canonical_or_same(mirror_dir);
  // Both directions matter. With the source at /d/p and the mirror at /d/p/off, the mirror would
  // become part of what is copied; the other way round, the source would lie among the mirror's
  // own files.
  if (files::path_is_inside(mirror_canon, source) || files::path_is_inside(source, mirror_canon)) {
    return mirror_error(MirrorError::kNested, {{"path", mirror_text}});
  }

  mirror::EngineOptions run = options;
  // Hands the engine the identity of the source's file system for this run. If it could not be
  // determined, whatever the caller's options held stays in force.
  if (check.now) run.source_record = check.now;
  // The note is a local object that lives until the function returns, so it spans the copying and
  // the update of the row.
  mirror::RunNote note(vault_root, case_id, {mirror_canon, source});
  auto outcome = mirror::refresh_mirror(source, mirror_canon, run);
  if (!outcome) return outcome.failure();

  // Stores the resolved path, not the one asked for, so later runs and the prefix match in
  // repoint_and_stamp start from the folder's real location.
  auto stored = conn->execute(
      "UPDATE cases SET local_mirror_dir = ?1, mirror_synced_at = datetime('now', 'localtime'), "
      "updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
      lossy(mirror_canon), case_id);
  if (!stored) return common::with_words(mirror_record_failed_text(""), stored.failure());
  auto summary = db::read_case(*conn, case_id);
  if (!summary) return summary.failure();
  // Closed here because finish opens a connection of its own to read the row just written.
  conn->close();
  return finish(db_path, case_id, *outcome, std::move(*summary));
}

// Carries files from the mirror to the source folder. Unlike the refresh it creates neither
// folder: both must be bound and present, and each missing one has its own error.
common::Result<CaseMirrorSyncResult> sync_mirror_back_to_source(
    const fs::path& db_path, const fs::path& vault_root, const std::string& case_id,
    const mirror::EngineOptions& options) {
  mirror::ProjectLock lock(vault_root, case_id);
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  auto project = read_sync_row(*conn, case_id);
  if (!project) return project.failure();
  const std::optional<std::string>& source_text = project->source_text;
  const std::optional<std::string>& mirror_text = project->mirror_text;
  if (!source_text) return mirror_error(MirrorError::kNoSource);
  if (!mirror_text) return mirror_error(MirrorError::kNoMirror);
  // A bare mount point would pass as a reachable, empty folder, and the sync would then write to
  // the local disk underneath it. This check has to come before anything is copied.
  const SourceCheck check = check_mirror_source(*source_text, mirror_text);
  if (check.state == SourceState::kUnreachable) {
    return mirror_error(MirrorError::kSourceOffline, {{"path", *source_text}});
  }
  if (check.state == SourceState::kSeemsUnmounted) {
    return mirror_error(MirrorError::kSourceUnmounted, {{"path", *source_text}});
  }
  // Needed in addition to the source check, which answers online when the mirror folder is gone.
  if (!is_dir_now(*mirror_text))
    return mirror_error(MirrorError::kMirrorMissing, {{"path", *mirror_text}});
  const fs::path source = files::canonical_or_same(*source_text);
  const fs::path mirror_dir = files::canonical_or_same(*mirror_text);
  // The two folders must stay apart for a sync to mean anything.
  if (files::path_is_inside(mirror_dir, source) || files::path_is_inside(source, mirror_dir)) {
    return mirror_error(MirrorError::kNested, {{"path", *mirror_text}});
  }

  mirror::EngineOptions run = options;
  if (check.now) run.source_record = check.now;
  mirror::RunNote note(vault_root, case_id, {mirror_dir, source});
  auto outcome = mirror::sync_back(source, mirror_dir, run);
  if (!outcome) return outcome.failure();

  // Comes after the copying because it needs the engine's map of where each content ended up in
  // the source. If it fails, the copied files stay in the source, while the stored paths and the
  // sync time remain the old ones.
  auto stamped = repoint_and_stamp(*conn, case_id, source, mirror_dir, vault_root, *outcome);
  if (!stamped) return stamped.failure();
  auto summary = db::read_case(*conn, case_id);
  if (!summary) return summary.failure();
  conn->close();
  return finish(db_path, case_id, *outcome, std::move(*summary));
}

}  // namespace mirror

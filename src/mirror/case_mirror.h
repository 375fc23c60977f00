// A project's offline mirror: a copy of its source folder on the internal disk, kept in step
// with it by two syncs against the mirror's baseline (the file work is mirror/engine.h), its
// status, and its release. Each operation opens its own connection; syncs, release and
// relocation of one project run one at a time (mirror::ProjectLock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/cases.h"
#include "mirror/engine.h"

namespace mirror {

struct CaseMirrorStatus {
  std::string case_id;
  std::optional<std::string> source_dir;
  bool source_online = false;
  bool is_external_or_nas = false;
  std::optional<std::string> local_mirror_dir;
  bool mirror_online = false;
  std::optional<std::string> mirror_synced_at;
  std::uint64_t mirror_file_count = 0;
  std::uint64_t mirror_total_bytes = 0;
  std::uint64_t unsynced_local_files = 0;
  // The source folder is there but is not the file system of the last sync, or no longer
  // holds the baseline's files: a drive that seems unmounted. `source_online` is then false.
  bool source_seems_unmounted = false;
  // What the last sync could not read, and the paths it passed over (from the baseline).
  std::uint64_t skipped_unreadable = 0;
  std::uint64_t passed_over = 0;
};
common::OJson to_json(const CaseMirrorStatus& s);

struct CaseMirrorSyncResult {
  CopyCounts counts;  // answered as its seven keys first
  db::CaseSummary case_summary;
  CaseMirrorStatus status;
  // By name (the first kListedPaths of each; the counts are whole).
  std::vector<mirror::SkippedEntry> unreadable;
  std::vector<mirror::SkippedEntry> passed_over;
  // Of those passed over, the files a program still writes, left for the next sync.
  std::uint64_t waiting_files = 0;
};
// After the keys above: "skipped_unreadable" (count), "unreadable" (list), "passed_over_count"
// and "passed_over" (list), each entry {path, side, reason, detail}, and "waiting_files".
common::OJson to_json(const CaseMirrorSyncResult& r);
inline constexpr std::size_t kListedPaths = 200;

// The kinds of the mirror's and the relocation's refusals the interface words itself.
enum class MirrorError {
  kUnsynced,          // field "count": files added or changed in the mirror not yet synced back
  kExternalDrive,     // field "path": the mirror asked on an external drive or network share
  kTooBroad,          // field "path": a whole desktop, downloads or system folder as the mirror
  kNested,            // field "path": the mirror is the source folder, or inside it, or holds it
  kNoSource,          // syncing back a project with no source folder
  kNoMirror,          // syncing back a project with no mirror
  kRelocateTooBroad,  // field "path": a whole desktop, downloads or system folder as the target
  // Making a mirror.
  kCreateNoSource,     // a project with no source folder
  kSourceUnreachable,  // field "path": the source folder cannot be reached now
  kSourceUnmounted,    // field "path": the source folder's disk seems not mounted (an empty mount
                       // point)
  kCreateFailed,  // fields "path", "detail" (the system's words): the mirror folder was not made
  // Syncing back and releasing.
  kSourceOffline,      // field "path": syncing back while the source folder is offline
  kMirrorMissing,      // field "path": the mirror folder recorded is not there
  kUnsyncedUnmounted,  // fields "count", "path": unsynced files while the source is not mounted
  kUnreadable,         // fields "count", "path" (the first one): mirror entries that cannot be read
  // Relocating the source folder.
  kRelocateNoTarget,      // no new folder given
  kRelocateNotAFolder,    // field "path": not an absolute path, or something other than a folder
  kRelocateCreateFailed,  // fields "path", "detail" (the system's words): the new folder not made
  kRelocateSameFolder,    // the new folder is the current one
  kRelocateNested,        // the new folder lies inside the current one or holds it
  // A copy of the mirror's or the relocation's walk.
  kCopyFailed,  // fields "source", "destination", "detail" (the system's words)
};
std::string_view error_kind_name(MirrorError kind);
// The refusal of `kind`, its Chinese text made from `fields` (the parts the kind's comment names).
common::Error mirror_error(MirrorError kind, common::ErrorFields fields = {});

// The user-facing texts of the mirror, in one place.
std::string mirror_case_missing_text(const std::string& cause);  // 研究课题不存在: …
std::string mirror_unsynced_refusal_text(std::uint64_t n);
std::string mirror_unbind_failed_text(const std::string& cause);
std::string mirror_query_failed_text(const std::string& cause);
extern const char* const kMirrorExternalText;
std::string mirror_dir_invalid_text(const std::string& cause);
extern const char* const kMirrorBroadText;
extern const char* const kMirrorNestedText;
std::string mirror_record_failed_text(const std::string& cause);
extern const char* const kSyncBackNoSourceText;
extern const char* const kSyncBackNoMirrorText;
std::string sync_back_time_failed_text(const std::string& cause);

// Whether the project's source folder is the one its mirror was made from: reachable, on the
// file system recorded at the last sync (same mount point and mount root; same device, or the
// same mounted source and type after a remount), and still holding at least one of the
// baseline's files. A mirror without a record (older versions) is trusted only on the
// baseline's files, and, with an empty baseline, only while the source folder is not empty
// or the mirror holds nothing to bring back. Without a bound mirror only reachability counts.
enum class SourceState { kOnline, kUnreachable, kSeemsUnmounted };
struct SourceCheck {
  SourceState state = SourceState::kUnreachable;
  std::optional<mirror::SourceRecord> now;  // the folder's file system as found now
};
SourceCheck check_mirror_source(const std::string& source_text,
                                const std::optional<std::string>& mirror_text);

// Whether a folder text names an external drive or a network share: "/Volumes/…", "//…",
// "\\…", or (Linux) a folder on a removable volume or a network or FUSE mount.
bool is_external_or_nas_text(const std::string& trimmed);

common::Result<CaseMirrorStatus> get_case_mirror_status(const std::filesystem::path& db_path,
                                                        const std::string& case_id);

// Refuses while the mirror holds unsynced files; otherwise frees a mirror folder that the
// system made (it holds the baseline and is not a broad folder), then unbinds it.
common::Result<db::CaseSummary> release_case_offline_mirror(
    const std::filesystem::path& db_path, const std::filesystem::path& vault_root,
    const std::string& case_id, const mirror::EngineOptions& options = {});

// <Documents>/Vantrel_离线课题/<name>_<id6>, else <database folder>/offline_mirrors/<…>.
std::filesystem::path default_case_mirror_dir(const std::filesystem::path& db_path,
                                              const std::filesystem::path& vault_root,
                                              const std::string& case_id, const std::string& name);

// Creates or refreshes the mirror from the source folder and binds it.
common::Result<CaseMirrorSyncResult> sync_case_offline_mirror(
    const std::filesystem::path& db_path, const std::filesystem::path& vault_root,
    const std::string& case_id, const std::optional<std::string>& custom_mirror_dir,
    const mirror::EngineOptions& options = {});

// Brings what was added or changed in the mirror back to the source folder, pulls what the
// mirror lacks, and re-points stored source-file paths from the mirror to the source folder.
common::Result<CaseMirrorSyncResult> sync_mirror_back_to_source(
    const std::filesystem::path& db_path, const std::filesystem::path& vault_root,
    const std::string& case_id, const mirror::EngineOptions& options = {});

}  // namespace mirror

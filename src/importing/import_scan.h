// The import candidate scan: from the files, folders and archives a user picked, the files
// worth offering for import into a project (importable type, not held, not ignored, not
// exported by us, no duplicates), and the two helpers the import pipeline shares with it: the
// importable-type test and the memoised content digest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/json.h"
#include "state/app_state.h"

namespace importing {

// One file offered for import.
struct ImportCandidate {
  std::string path;       // display form of the canonical path
  std::string file_name;  // last component ("literature" / "archive.zip" when not UTF-8)
  std::string ext;        // lower-case, without the dot
  std::uint64_t size_bytes = 0;
  std::string sha256;  // content hash, meta fingerprint, or empty when not hashed
  std::optional<std::string> zip_source = std::nullopt;
  std::string cloud_status;  // "local" or "cloud_only"
  std::optional<std::string> cloud_stub_path = std::nullopt;
};
// Keys in the order path, file_name, ext, size_bytes, sha256, zip_source, cloud_status,
// cloud_stub_path.
common::OJson to_json(const ImportCandidate& c);

// The reading budget of one scan.
inline constexpr std::uint64_t kSmallFileBytes = 4ull << 20;
inline constexpr std::uint64_t kScanHashBudgetBytes = 64ull << 20;

// The lower-case extension when the path is an existing regular file (links followed) or a
// cloud placeholder, its name is UTF-8 and not hidden, and the extension is one of the 33
// importable ones; none otherwise. Archives ("zip") are not importable files.
std::optional<std::string> is_supported_evidence_file(const std::filesystem::path& path);

// Whether `ext` (lower-case, without the dot) is one of the 33 importable extensions.
bool is_importable_extension(std::string_view ext);
// The refusal of a file whose type is not imported, naming the file and every importable type.
std::string unimportable_type_text(const std::string& display_name, const std::string& ext);

// Lower-case hex SHA-256 of the file's content, memoised per process by (path, size, mtime);
// none when the file cannot be examined, opened or read.
std::optional<std::string> sha256_file_lower(const std::filesystem::path& path);

// Merges the export manifests (.vantrel-manifest.json, .pellmoor-manifest.json) and the filing
// manifest (.vantrel_filing.json) of `folder` into the two sets: their listed paths (canonical
// when they resolve, native text) and their content hashes (lower-cased).
void load_manifest_exclusions(const std::filesystem::path& folder,
                              std::unordered_set<std::string>& manifest_paths,
                              std::unordered_set<std::string>& known_hashes);

// A file a scan left out, and why (importing/scan_rules.h, LeftOutKind).
struct LeftOutFile {
  std::string path;       // display form
  std::string file_name;  // its last component, invalid UTF-8 replaced
  std::string kind;       // left_out_kind_name
  std::string detail;     // what the kind names: an extension, a transcript, the file it repeats
  std::optional<std::string> zip_source;  // the archive it came from, for an archive's member
  std::optional<std::string> member;      // for a refused archive, the member its cause is about
};
// Keys in the order path, file_name, kind, detail, zip_source, member.
common::OJson to_json(const LeftOutFile& f);

// What one scan left out: every file counted by kind, the first of them (up to the rules'
// max_left_out_listed) one by one, sorted by path.
struct ScanLeftOut {
  std::vector<LeftOutFile> files;
  std::map<std::string, std::uint64_t> counts;
  std::uint64_t total = 0;
};
// Adds "left_out", "left_out_counts" ({kind: n}) and "left_out_total" to an answer object.
void add_left_out_json(const ScanLeftOut& l, common::OJson& into);

struct ScanReport {
  std::vector<ImportCandidate> candidates;
  ScanLeftOut left_out;
};
// {"candidates": [...], "left_out": [...], "left_out_counts": {...}, "left_out_total": n}.
common::OJson to_json(const ScanReport& r);

// The candidates among `paths` for the project `case_id` (none: no project), sorted byte-wise
// by path, and what was left out. Folders the program writes itself are not entered, and what
// an export or the project's filing step wrote (their manifests) is not offered. With `app`, local
// archives are unpacked through the sidecar into the project's staging folder; without it they
// yield nothing. Never fails. Folder links are followed, but a folder is walked at most once per
// scan, so links that lead back up never loop.
ScanReport scan_import_report(const std::vector<std::string>& paths,
                              const std::filesystem::path& db_path,
                              const std::optional<std::string>& case_id,
                              const state::AppState* app);
// The candidates of scan_import_report alone.
std::vector<ImportCandidate> scan_import_paths_for_case(const std::vector<std::string>& paths,
                                                        const std::filesystem::path& db_path,
                                                        const std::optional<std::string>& case_id,
                                                        const state::AppState* app);

}  // namespace importing

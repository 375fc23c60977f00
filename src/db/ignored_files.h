// A project's permanent ignore list, the bookkeeping of what a project already holds (read by
// the import scan), and the metadata fingerprint that stands for a file whose content is not
// read. Every function opens its own connection on the given database path; none runs the
// schema check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace db {

// Files larger than this are identified by their fingerprint instead of their content.
inline constexpr std::uintmax_t kMaxContentHashBytes = 64ull << 20;

// One file to ignore, as the interface sends it.
struct IgnoreFileInput {
  std::string file_hash;  // optional; trimmed and lower-cased before use
  std::string file_name;  // required key
  std::string file_path;  // optional
};
// {"file_hash"?, "file_name", "file_path"?}: null counts as absent; a missing `file_name` is an
// error.
common::Result<IgnoreFileInput> read_ignore_file_input(const common::Json& value);

// One row of a project's ignore list.
struct IgnoredFileEntry {
  std::string case_id;
  std::string file_hash;
  std::string file_name;
  std::string file_path;
  std::optional<std::string> created_at;
};
// Keys in the order case_id, file_hash, file_name, file_path, created_at.
common::OJson to_json(const IgnoredFileEntry& e);

// The user-facing texts of this module.
std::string ignore_insert_failed_text(std::string_view cause);  // 记录永久忽略文件失败: …
std::string unignore_delete_failed_text(std::string_view cause);  // 取消忽略文件失败: …

// "meta_" + the first 59 hex digits of SHA-256("<path>|<size>|<mtime ns>"), from the metadata
// of the path itself (a final link is not followed); 64 characters. Never fails.
std::string meta_fingerprint_for_path(const std::filesystem::path& path);
// Whether an identity is a fingerprint rather than a content hash.
bool is_meta_fingerprint(std::string_view identity);

// The identity of a file to be ignored: its content hash, or its fingerprint when it is
// missing, larger than 64 MiB, a cloud placeholder or unreadable.
std::string ignore_identity_for_path(const std::filesystem::path& path);

// Records the inputs in one transaction (an upsert per hash: the last input of a hash wins and
// its time is reset) and answers the project's whole list.
common::Result<std::vector<IgnoredFileEntry>> ignore_case_files(
    const std::filesystem::path& db_path, const std::string& case_id,
    const std::vector<IgnoreFileInput>& inputs);
// Removes the project's rows of that hash (compared lower-cased) and answers the whole list.
common::Result<std::vector<IgnoredFileEntry>> unignore_case_file(
    const std::filesystem::path& db_path, const std::string& case_id, const std::string& file_hash);
// Newest first, then by file name.
common::Result<std::vector<IgnoredFileEntry>> list_case_ignored_files(
    const std::filesystem::path& db_path, const std::string& case_id);

// --- What the import scan and the batch import read ----------------------------------------
// Path sets hold the native path text (`path.native()`).

// Every non-empty ignore-list path, trimmed, and its canonical form when it resolves. Never
// fails: a failure answers what was read so far.
std::unordered_set<std::string> list_case_ignored_paths(const std::filesystem::path& db_path,
                                                        const std::string& case_id);
// Every non-empty ignore-list hash, lower-cased (fingerprints included).
common::Result<std::unordered_set<std::string>> list_case_ignored_hashes(
    const std::filesystem::path& db_path, const std::string& case_id);
// Every non-empty `raw_files.file_hash` of the project, lower-cased.
common::Result<std::unordered_set<std::string>> list_case_ingested_hashes(
    const std::filesystem::path& db_path, const std::string& case_id);

struct IngestedSizes {
  std::unordered_set<std::uint64_t> sizes;  // positive sizes of hashed raw files
  bool sizes_incomplete = false;            // some hashed raw file has no positive size
};
// Never fails: a failure answers an empty set and false.
IngestedSizes list_case_ingested_sizes(const std::filesystem::path& db_path,
                                       const std::string& case_id);

}  // namespace db

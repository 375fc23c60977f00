// Two preparations an import needs before a file can be transcribed: waiting for a cloud
// placeholder's content to arrive on disk, and having the sidecar unpack a zip archive into a
// staging folder.
//
// Linux has no cloud-drive download tool and no dataless file flag: a placeholder is known by
// its text rules alone (files::is_cloud_placeholder_path), no download is requested, and the wait
// only watches the file; one whose content never arrives times out after the limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state/app_state.h"

namespace importing {

enum class HydrateOutcome { Cancelled = 0, TimedOut = 1, Ready = 2 };

// The no-progress limit the batch import passes.
inline constexpr std::chrono::milliseconds kCloudHydrateLimit{45'000};

// Blocks until the file at `path` is a local, fully read file (Ready), no progress was seen for
// `limit` (TimedOut) or the job was cancelled (Cancelled, seen within one 350 ms poll). A plain
// local file answers Ready at once without starting anything. Emits no events.
HydrateOutcome hydrate_cloud_file_with_timeout(const std::filesystem::path& path,
                                               state::JobControl& job,
                                               std::chrono::milliseconds limit);

// One file the sidecar unpacked from an archive.
struct ZipStagedEntry {
  std::filesystem::path path;
  std::string file_name;
  std::string sha256;  // lower-cased; empty when the sidecar gave none
  std::uint64_t size_bytes = 0;
  std::string zip_source;  // the archive it came from; may be empty
};

// <vault>/out/vault/zip_staging/<case id>, or .../_manual for a blank or absent id. None for a
// case id that is not a safe path component (files::is_safe_case_id).
std::optional<std::filesystem::path> zip_staging_dir(const std::filesystem::path& vault_root,
                                                     const std::optional<std::string>& case_id);

// What an unpacking answered: the files, or why the archive was refused (`cause`, one of the
// scan rules' archive_refusals: "not_unpacked" when the sidecar gave no answer at all, "no_files"
// when it unpacked nothing to import; `member` the member the cause is about, if any).
struct ZipUnpack {
  std::vector<ZipStagedEntry> entries;
  std::string cause;  // empty when entries is not empty
  std::optional<std::string> member;
};

// One unpacking of an archive: the archive, the folder its files are staged in, and the
// interpreter, vault root and database the sidecar runs with.
struct ZipUnpackCall {
  std::filesystem::path zip_path = {};  // set per archive where one call serves a walk
  std::filesystem::path staging_dir;
  std::filesystem::path python;
  std::filesystem::path vault_root;
  std::filesystem::path db_path;
};

// As unpack_zip_via_python, with the cause of an empty answer.
ZipUnpack unpack_zip_answer(const ZipUnpackCall& call);

// Runs `core.cli unpack-zip --zip-path <zip> --staging-dir <staging>` with PYTHONUTF8=1 and
// PYTHONPATH=<vault>, standard input from the null device, in the vault root, against the
// database the application actually uses (`db_path`: AppState::get_db_path, environment
// overrides included). Never fails: a start failure, a non-zero exit, a reply that is not one
// JSON value or has no `files` array all answer an empty list; elements without `path` or
// `file_name` are left out.
std::vector<ZipStagedEntry> unpack_zip_via_python(const ZipUnpackCall& call);

}  // namespace importing

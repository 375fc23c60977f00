// The rules the import's two scans share, the core's candidate scan and the sidecar's
// incremental scan: the importable types, the folders and files the program writes itself (never
// offered), the export manifests, and the kinds of reasons a file is left out for. One table,
// runtime/core/scan_rules.json, compiled in here and read by the sidecar.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace importing {

struct ScanRules {
  std::vector<std::string> importable_extensions;
  std::vector<std::string> program_folders;
  // A folder whose name begins with `second` directly inside one whose name begins with `first`.
  std::vector<std::pair<std::string, std::string>> program_nested_folders;
  std::vector<std::string> program_file_names;
  std::vector<std::string> program_file_prefixes;
  std::vector<std::string> transcript_suffixes;
  std::vector<std::string> export_manifests;
  std::string filing_manifest;
  // How many left-out files a scan lists one by one; all are counted by kind.
  std::size_t max_left_out_listed = 500;
  std::vector<std::string> left_out_kinds;
  // Why an archive was left out (the detail of kArchiveUnreadable).
  std::vector<std::string> archive_refusals;
};

const ScanRules& scan_rules();

// Why a scan left a file out; the interface words each kind.
enum class LeftOutKind {
  kUnsupportedType,    // not of an importable type (detail: its extension, empty for none)
  kProgramFolder,      // a folder the program writes itself (an export's, a filing step's)
  kProgramFile,        // a file the program writes itself (an index, a report, a transcript)
  kTranscriptBeside,   // a transcript of it lies beside it (detail: the transcript's name)
  kExported,           // written by an export, as its folder's manifest lists
  kAlreadyImported,    // its content is in the project already
  kIgnored,            // on the project's ignore list
  kDuplicate,          // the same content as a file offered in this scan (detail: that file)
  kUnreadable,         // cannot be read (no access, a name that is not UTF-8, not a plain file)
  kNotFound,           // a chosen path that does not exist
  kArchiveUnreadable,  // an archive that could not be unpacked, or holds no file (detail: its
                       // cause, one of archive_refusals)
  kHidden,             // a hidden file chosen by itself
};
std::string_view left_out_kind_name(LeftOutKind kind);

bool is_program_folder_name(std::string_view name, std::string_view parent_name);
bool is_program_file_name(std::string_view name);

}  // namespace importing

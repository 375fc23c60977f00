// The rules the import's two scans share, the core's candidate scan and the sidecar's
// incremental scan: the importable types, the folders the program writes itself and the export
// and filing manifests that name the files it wrote (never offered), the Office owner files,
// and the kinds of reasons a file is left out for. One table,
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
  std::string office_owner_prefix;
  std::vector<std::string> office_owner_extensions;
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
  kExported,           // written by an export or a filing step, as its folder's manifest lists
  kAlreadyImported,    // its content is in the project already
  kIgnored,            // on the project's ignore list
  kDuplicate,          // the same content as a file offered in this scan (detail: that file)
  kUnreadable,         // cannot be read (no access, a name that is not UTF-8, not a plain file)
  kNotFound,           // a chosen path that does not exist
  kArchiveUnreadable,  // an archive that could not be unpacked, or holds no file (detail: its
                       // cause, one of archive_refusals)
  kHidden,             // a hidden file chosen by itself
  kEmptyFile,          // a file of 0 bytes: nothing to import
  kOfficeOwnerFile,    // the lock file Word or Excel keeps beside an open document ("~$a.docx")
};
std::string_view left_out_kind_name(LeftOutKind kind);

bool is_program_folder_name(std::string_view name, std::string_view parent_name);
// An Office owner file by its name (valid UTF-8): the owner prefix and an Office extension.
bool is_office_owner_name(std::string_view name);

}  // namespace importing

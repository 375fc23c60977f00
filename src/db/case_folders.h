// A project's folder bindings: its source folder (the project's own documents, which the
// import scan, the offline mirror and the relocation work on) and its filing folder. Every
// operation opens its own connection; none runs the schema check.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/cases.h"
#include "db/sqlite.h"

namespace db {

// The refusal of a folder that is too broad to be a project's source folder.
extern const char* const kBroadSourceFolderText;

// The kinds of the bindings' refusals the interface words itself.
enum class FolderError {
  kTooBroad,      // field "path": too broad to be a project folder (kBroadSourceFolderText)
  kOffline,       // field "path": on a volume that is not mounted now; nothing was created there
  kCreateFailed,  // fields "path", "detail" (the system's words): the folder could not be made
  kNotAFolder,    // field "path": not an absolute path, or something other than a folder is there
};
std::string_view error_kind_name(FolderError kind);
// The refusal of `kind`, its Chinese text made from `fields`.
common::Error folder_error(FolderError kind, common::ErrorFields fields);

// The three folder columns of a project, texts as stored (NULL is absent).
struct CaseDirs {
  std::optional<std::string> source_dir;
  std::optional<std::string> filing_dir;
  std::optional<std::string> local_mirror_dir;
};

// "查询课题目录失败: …" for any failure of the query, also for an id that matches no project.
common::Result<CaseDirs> get_case_all_dirs(const std::filesystem::path& db_path,
                                           const std::string& case_id);

// Checks a folder chosen by the user, creates it when missing, and binds its canonical form as
// the source folder. Absent: the project is answered unchanged; blank: the binding is cleared.
common::Result<CaseSummary> validate_and_bind_case_source_dir(
    const std::filesystem::path& db_path, const std::filesystem::path& vault_root,
    const std::string& case_id, const std::optional<std::string>& folder);

// Store the trimmed text (NULL when absent or blank) without examining the folder, and answer
// the project read back. Binding a source folder also derives a missing filing folder from
// the project marker files in it.
common::Result<CaseSummary> set_case_source_dir(const std::filesystem::path& db_path,
                                                const std::string& case_id,
                                                const std::optional<std::string>& folder);
common::Result<CaseSummary> set_case_filing_dir(const std::filesystem::path& db_path,
                                                const std::string& case_id,
                                                const std::optional<std::string>& folder);

// The deepest folder shared by all paths (component-wise); absent for an empty list or paths
// with nothing in common.
std::optional<std::filesystem::path> common_ancestor_dir(
    const std::vector<std::filesystem::path>& paths);

// When the project has no source folder yet, binds the first selected folder, else the folder
// that holds all selected files, unless that is too broad or lies in the filing folder.
// Answers the source folder bound afterwards; never an error.
std::optional<std::string> auto_bind_case_source_dir_from_selection(
    const std::filesystem::path& db_path, const std::filesystem::path& vault_root,
    const std::string& case_id, const std::vector<std::string>& selected_paths);

// One move of a project's source folder from `old_dir` to `new_dir`, texts as stored.
struct FolderMove {
  std::string old_dir;
  std::string new_dir;
};
// Records a move on `conn` (the relocation's own transaction).
common::Status record_case_folder_move(Connection& conn, const std::string& case_id,
                                       const FolderMove& move);
// The project's moves in the order they were made; empty when it has none or they cannot be
// read.
std::vector<FolderMove> list_case_folder_moves(const std::filesystem::path& db_path,
                                               const std::string& case_id);

}  // namespace db

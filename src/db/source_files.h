// Finding the original file of a document on disk, and checking a vault-relative source path.
// Every answer lies inside a folder the project owns: the vault, the database folder, or the
// project's mirror, source and filing folders.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace db {

struct ResolvedSourceFile {
  std::filesystem::path path;  // canonical, absolute
  std::string file_name;       // the name shown to the user
  std::string ext;             // lower-case, without the dot; "" when none
};

// Looks in the offline mirror, the stored path, the vault copy, the transcription input and
// the project's source and filing folders, in that order; the first regular file inside a
// permitted root wins. Errors: the connection's text, "无法查询文献原件记录: {}",
// "未找到文献原件文件: {}".
common::Result<ResolvedSourceFile> resolve_doc_source_file(const std::filesystem::path& db_path,
                                                           const std::filesystem::path& vault_root,
                                                           const std::string& case_id,
                                                           const std::string& doc_id);

// The display path of a stored source file given relative to the vault root, refused when it
// is empty, absolute, gone, or lies outside the vault (through ".." or a link).
common::Result<std::string> resolve_source_file_path(const std::filesystem::path& vault_root,
                                                     const std::string& file_rel_path);

}  // namespace db

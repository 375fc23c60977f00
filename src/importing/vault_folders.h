// The folders the import keeps for a project in the vault, and their removal when what they
// hold is gone: the copies of its originals (<db folder>/sources/<case>), its run folders
// (<db folder>/runs/<case>) with their locks (<db folder>/run_locks/<case>), and its unpacked
// archives (<vault>/out/vault/zip_staging/<case>).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace importing {

// Removes all four for a project that is gone. Nothing happens for an id that cannot be a
// folder name.
void remove_case_vault_folders(const std::filesystem::path& vault_root,
                               const std::filesystem::path& db_path, const std::string& case_id);

// The start-up sweep: removes all four for every project the database no longer has (deleted
// while something still wrote into its folders, or by a core that was killed meanwhile). A
// folder is kept whenever the database cannot be asked.
void sweep_folders_of_deleted_cases(const std::filesystem::path& vault_root,
                                    const std::filesystem::path& db_path);

// What a deleted document leaves in the vault, removed when nothing refers to it any more: the
// vault copy of its original (`file_rel_path`, when no stored file names it), and its run folder
// (the folder of `markdown_rel_path`, when no document or page refers to anything in it and no
// import holds it). Only paths inside the project's own vault folders are touched.
void remove_unused_document_files(const std::filesystem::path& vault_root,
                                  const std::filesystem::path& db_path, const std::string& case_id,
                                  const std::optional<std::string>& file_rel_path,
                                  const std::optional<std::string>& markdown_rel_path);

}  // namespace importing

// Where a project's Word exports go when the user names no file: beside the project's own
// material, else a fixed folder under the vault root.
#pragma once

#include <filesystem>
#include <string>

namespace deliverables {

// The dedicated export folder's name; the folder mirror's tree walk skips folders of this name.
inline constexpr const char* kDeliverableExportDirName = "Tamsard学术交付";

// The first rule that yields a folder: the bound source folder's "Tamsard学术交付"; the
// shared parent of the folders of the project's imported files with "Tamsard学术交付" (when
// they lie in two or more folders and the parent is not too broad), else the folder of the
// oldest file; else <vault>/out/exports/deliverables. Never fails; nothing is created.
std::filesystem::path resolve_default_deliverable_export_dir(
    const std::filesystem::path& db_path, const std::filesystem::path& vault_root,
    const std::string& case_id);

}  // namespace deliverables

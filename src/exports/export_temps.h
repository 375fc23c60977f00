// Temporaries of the stand-in's exports (".vt-export-XXXXXXXX.part" beside the target file).
// An export holds a lock on its temporary while it may still write it; one found unlocked was
// left by an export that was killed or crashed. They are removed before every export into a
// folder and, for every folder an export was started in, at the next start.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace exports {

// Before an export writes `output_path`: removes the leftover temporaries of its folder and
// notes the folder in the vault, so that a temporary this export leaves behind is found at the
// next start. Never fails.
void prepare_export_folder(const std::filesystem::path& vault_root, const std::string& output_path);

// Removes the unlocked temporaries directly inside `folder`; answers how many. Never fails.
std::size_t remove_stale_export_temporaries(const std::filesystem::path& folder);

// At start-up: removes the leftover temporaries of every noted folder and forgets the folders.
// Never fails.
std::size_t sweep_noted_export_folders(const std::filesystem::path& vault_root);

}  // namespace exports

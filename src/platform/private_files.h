// The vault is its owner's alone: the folders that hold the database and the imported copies
// are 0700, the database and its journal files 0600, from the moment they are made, and mended
// at every start for a vault an older build made with the defaults (0755 folders, a 0644 file).
#pragma once

#include <filesystem>
#include <system_error>

namespace platform {

// Makes the folder and every missing parent with mode 0700 (folders already there are left as
// they are). The error is the system's; a folder that stands there by then is none.
std::error_code make_private_dirs(const std::filesystem::path& dir);

// Creates the file empty with mode 0600 when nothing stands there; an existing file is left.
void create_private_file(const std::filesystem::path& file);

// The database and the journal files beside it (-wal, -shm, -journal) made 0600; the vault
// root and every folder from it down to the database's folder made 0700 (only when the database
// lies inside the vault: a database placed elsewhere keeps the folders it was given). Only
// what this user owns is changed, and never through a link.
void mend_private_vault(const std::filesystem::path& vault_root,
                        const std::filesystem::path& db_path);

}  // namespace platform

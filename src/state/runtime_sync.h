// Finding the shipped runtime and keeping the vault's copy of the sidecar in step with it.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.h"

namespace state {

// The first of <exe dir>/../Resources/runtime, <exe dir>/resources/runtime, <exe dir>/runtime
// that holds core/schema.sql; none when the executable is unknown or none qualifies.
std::optional<std::filesystem::path> find_resource_dir(
    const std::optional<std::filesystem::path>& executable);

// The first of the files a runtime folder must hold for the application to start (its schema
// and the sidecar's entry points), relative to the folder; nothing when all are there.
std::optional<std::filesystem::path> missing_runtime_file(const std::filesystem::path& runtime_dir);

// Refreshes the vault's "core" and "engines" from the resource folder unless the stamps agree
// and the four marker files are there. Failures are ignored.
void sync_runtime(const std::filesystem::path& resource_dir,
                  const std::filesystem::path& vault_root);

// Copies a folder tree, skipping ".DS_Store", "__pycache__" and anything neither a regular
// file nor a folder (symbolic links included). The first failure ends the copy.
common::Status copy_dir_recursive(const std::filesystem::path& source,
                                  const std::filesystem::path& target);

}  // namespace state

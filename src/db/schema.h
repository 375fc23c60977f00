// The project database's schema: the sidecar's base schema (core/schema.sql under the vault
// root) with the core's own tables and columns on top, and the one-time repairs.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace db {

// The full check: loads core/schema.sql on a database without `cases`, adds the core's missing
// tables and columns (each step tests first, so it can run any number of times), runs the
// one-time repairs (whose failures never reach the caller) and records the canonical path.
// Full checks of one database path are serialised within the process.
common::Status ensure_schema(const std::filesystem::path& db_path,
                             const std::filesystem::path& vault_root);

// Whether a full check of this canonical database path succeeded in this process.
bool schema_recorded(const std::filesystem::path& canonical_db_path);

}  // namespace db

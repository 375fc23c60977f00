// The project database's schema check: new databases are made from the compiled-in schema
// (db/schema_source.h), older ones brought up to it, and the one-time repairs run.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace db {

// The full check: makes the whole schema on a database without `cases`, adds whatever the
// schema has and the database lacks (each step tests first, so it can run any number of times),
// runs the one-time repairs (whose failures never reach the caller; they read files under the
// vault root) and records the canonical path. Full checks of one database path are serialised
// within the process.
common::Status ensure_schema(const std::filesystem::path& db_path,
                             const std::filesystem::path& vault_root);

// Whether a full check of this canonical database path succeeded in this process.
bool schema_recorded(const std::filesystem::path& canonical_db_path);

}  // namespace db

// How every operation reaches the project database: one fresh connection per operation, and the
// one-time schema check that the first commands of a process run before their first query.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.h"
#include "db/sqlite.h"

namespace db {

inline constexpr int kBusyTimeoutMs = 60'000;
// The fast path of ensure_schema_once needs a database file of at least this many bytes.
inline constexpr std::uintmax_t kEnsuredMinFileSize = 4096;

// Opens a new connection with the fixed settings (read-write, create, URI names, no
// per-connection mutex, busy timeout 60 s, foreign keys on, WAL, synchronous NORMAL). Creates
// the database folder when missing. Errors: "创建数据库目录失败: …", "打开数据库失败: …",
// the engine's message (busy timeout), "初始化 SQLite PRAGMA 失败: …".
common::Result<Connection> open_conn(const std::filesystem::path& db_path);

// Runs the full schema check (ensure_schema) unless the file is at least 4,096 bytes and its
// canonical path already passed a full check in this process. The full check's error is
// answered unchanged.
common::Status ensure_schema_once(const std::filesystem::path& db_path,
                                  const std::filesystem::path& vault_root);

}  // namespace db

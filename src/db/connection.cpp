#include "db/connection.h"

#include <sqlite3.h>

#include <system_error>

#include "db/schema.h"
#include "platform/private_files.h"

namespace db {

namespace fs = std::filesystem;

common::Result<Connection> open_conn(const fs::path& db_path) {
  fs::path parent = db_path.parent_path();
  if (!parent.empty()) {
    if (std::error_code ec = platform::make_private_dirs(parent)) {
      return common::Error{"创建数据库目录失败: " + ec.message()};
    }
  }
  // A new database is its owner's alone; the engine gives its journal files the same mode.
  platform::create_private_file(db_path);

  // Each connection is used only by the thread that opened it, so the engine's own mutex is
  // not needed.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  auto conn = Connection::open(db_path, flags);
  if (!conn) return common::with_words("打开数据库失败: ", conn.failure());

  if (auto st = conn->set_busy_timeout_ms(kBusyTimeoutMs); !st) {
    return st.failure();
  }
  if (auto st = conn->exec(
          "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
      !st) {
    return common::with_words("初始化 SQLite PRAGMA 失败: ", st.failure());
  }
  return conn;
}

common::Status ensure_schema_once(const fs::path& db_path, const fs::path& vault_root) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(db_path, ec);
  if (!ec && size >= kEnsuredMinFileSize) {
    fs::path canon = fs::canonical(db_path, ec);
    if (ec) canon = db_path;
    if (schema_recorded(canon)) return common::ok_status();
  }
  return ensure_schema(db_path, vault_root);
}

}  // namespace db

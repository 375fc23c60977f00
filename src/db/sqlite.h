// A small owning wrapper over the SQLite C interface: one connection, prepared statements with
// bound parameters, batches and transactions. Errors are the engine's own message text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// The database layer's error when a query that must give a row gives none.
inline constexpr std::string_view kNoRowsText = "Query returned no rows";

// The kinds of the database layer's errors. Busy: another connection (a background task, another
// window's core) held the database for longer than the busy timeout; the error's text is these
// words with the engine's own text on a detail line, never the engine's text alone. No rows: a
// read that needed a row found none (what was asked for is gone); the text stays the engine's
// (kNoRowsText), with the caller's words before it, and the interface words it by its kind.
// Constraint: a write the table's rules refuse (field "rule": check, unique, not_null, other);
// the text is words for the rule with the engine's text on a detail line. Missing parent: a write
// for a project or document that is no longer there (another window or core deleted it: the
// foreign key refused it); the words, then the engine's text on a detail line.
enum class DbErrorKind { kBusy, kNoRows, kConstraint, kMissingParent };
// The words of a refused write by its rule, and the refusal itself.
std::string constraint_text(std::string_view rule);
common::Error constraint_error(std::string_view rule, std::string_view engine_text);
std::string_view error_kind_name(DbErrorKind kind);
inline constexpr std::string_view kBusyWords = "课题文献库正忙（后台任务正在写入），请稍候几秒再试";
inline constexpr std::string_view kMissingParentWords =
    "所属的课题或文献已不存在（可能已在另一个窗口中删除），未写入任何内容";

// What the user reads when a read the caller needed found no row: the caller's words first,
// then the database's own text as the detail line ("详情：Query returned no rows"). Any other
// error text is answered unchanged.
std::string missing_row_text(std::string_view words, std::string_view db_error);
// The error of a read that found no row: kind db.no_rows, the engine's text as its detail.
common::Error no_rows_error();
// The same for a whole failure: any other failure is handed on unchanged, kind included.
common::Error missing_row(std::string_view words, common::Error db_error);

class Statement;

// The storage class of a column value in the current row.
enum class ColumnType { kInteger, kFloat, kText, kBlob, kNull };

// One open connection. Used only by the thread that opened it; closed when destroyed.
class Connection {
 public:
  // Opens the file with the given sqlite3_open_v2 flags; the error is the engine's message.
  static common::Result<Connection> open(const std::filesystem::path& path, int flags);

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool is_open() const { return db_ != nullptr; }
  sqlite3* raw() const { return db_; }

  // Runs a batch of statements separated by ";". Statements before a failing one stay applied.
  common::Status exec(std::string_view sql);
  common::Result<Statement> prepare(std::string_view sql);

  // Prepares, binds the arguments as ?1, ?2, ... and steps to the end; answers the number of
  // rows changed.
  template <class... Args>
  common::Result<std::int64_t> execute(std::string_view sql, const Args&... args);

  common::Status set_busy_timeout_ms(int ms);
  std::string error_message() const;
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;

  // The `name` of every row of "PRAGMA table_info(<table>)"; the table name is quoted.
  common::Result<std::vector<std::string>> column_names(std::string_view table);

  void close();

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// One prepared statement. Parameter indices are 1-based (?1 is index 1), column indices
// 0-based. A failed bind is remembered and answered by the next step().
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) {
    return bind(index, static_cast<std::int64_t>(value ? 1 : 0));
  }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, const std::optional<std::int64_t>& value);
  Statement& bind_blob(int index, const void* data, std::size_t size);

  template <class... Args>
  Statement& bind_all(const Args&... args) {
    [[maybe_unused]] int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // true: a row is ready; false: the statement is done.
  common::Result<bool> step();
  // Steps once and requires a row ("Query returned no rows" otherwise).
  common::Status step_row();
  // Steps to the end, skipping rows.
  common::Status run();
  // Makes the statement ready to step again; bindings are kept.
  void reset();

  int column_count() const;
  std::string column_name(int col) const;
  // -1 when no column has the name.
  int column_index(std::string_view name) const;
  bool column_is_null(int col) const;
  ColumnType column_type(int col) const;
  // NULL reads as "" / 0 / 0.0.
  std::string column_text(int col) const;
  std::int64_t column_int64(int col) const;
  double column_double(int col) const;
  std::vector<unsigned char> column_blob(int col) const;
  // The bytes of a blob without copying them; valid until the next step, reset or read of the
  // same column in another form.
  std::string_view column_blob_view(int col) const;
  std::optional<std::string> column_opt_text(int col) const;
  std::optional<std::int64_t> column_opt_int64(int col) const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  void note_bind(int rc);

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  std::optional<std::string> bind_error_;
};

// An explicit transaction: rolled back when destroyed without commit().
// A transaction begins as a writer (IMMEDIATE) unless told otherwise: one that reads before it
// writes and began deferred would be refused at its first write, without waiting, whenever another
// connection writes meanwhile; begun as a writer, it waits for the busy timeout instead.
class Transaction {
 public:
  enum class Kind { kImmediate, kExclusive };
  static common::Result<Transaction> begin(Connection& conn, Kind kind = Kind::kImmediate);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  common::Status commit();
  void rollback();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_ = nullptr;
};

template <class... Args>
common::Result<std::int64_t> Connection::execute(std::string_view sql, const Args&... args) {
  auto st = prepare(sql);
  if (!st) return st.failure();
  st->bind_all(args...);
  auto done = st->run();
  if (!done) return done.failure();
  return changes();
}

}  // namespace db

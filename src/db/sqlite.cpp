/*
 * Wraps SQLite's C interface in owning objects that report failures as results instead of return
 * codes. A connection compiles text into statements; a statement is bound, stepped and read column
 * by column, and a transaction holds a pointer to its connection and rolls back unless committed.
 * Failures of running SQL pass through one function that sorts them into busy, missing parent,
 * broken rule or plain engine text. A failed bind is kept in the statement and surfaces at the
 * next step, which lets binds be chained. Connections and statements free their handles on
 * destruction, and moving one leaves the source empty.
 */
#include "db/sqlite.h"
#include "common/plain_words.h"

#include <sqlite3.h>

#include <climits>
#include <string>
#include <utility>

namespace db {

std::string_view error_kind_name(DbErrorKind kind) {
  switch (kind) {
    case DbErrorKind::kBusy:
      return "db.busy";
    case DbErrorKind::kNoRows:
      return "db.no_rows";
    case DbErrorKind::kConstraint:
      return "db.constraint";
    case DbErrorKind::kMissingParent:
      return "db.missing_parent";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "db.unknown";
}

std::string missing_row_text(std::string_view words, std::string_view db_error) {
  // Only the exact no-rows text is reworded; any other error passes through unchanged.
  if (db_error != kNoRowsText) return std::string(db_error);
  std::string detail = common::plain_words("detail", "zh");
  // The 8 is the length of "{detail}". The template must contain that marker: without it find
  // gives npos and replace throws std::out_of_range. The same holds for the other detail lines
  // built here.
  detail.replace(detail.find("{detail}"), 8, db_error);
  return std::string(words) + "\n" + detail;
}

std::string constraint_text(std::string_view rule) {
  if (rule == "unique") return "同样的记录已经存在";
  if (rule == "not_null") return "缺少必填的内容";
  // Covers "check" and every other rule without words of its own.
  return "要保存的内容不在允许的范围内";
}

common::Error constraint_error(std::string_view rule, std::string_view engine_text) {
  std::string detail = common::plain_words("detail", "zh");
  detail.replace(detail.find("{detail}"), 8, engine_text);
  // The user's words and the engine's text are joined for display, while the arguments carry the
  // rule and the bare engine text separately.
  return common::kinded_error(DbErrorKind::kConstraint, constraint_text(rule) + "\n" + detail,
                              {{"rule", std::string(rule)}, {"detail", std::string(engine_text)}});
}

common::Error no_rows_error() {
  return common::kinded_error(DbErrorKind::kNoRows, std::string(kNoRowsText),
                              {{"detail", std::string(kNoRowsText)}});
}

common::Error missing_row(std::string_view words, common::Error db_error) {
  // Only the text changes; the error's kind and arguments stay, so callers can still recognise a
  // no-rows error.
  if (db_error.text == kNoRowsText) db_error.text = missing_row_text(words, kNoRowsText);
  return db_error;
}

namespace {

// How many times a statement is compiled and run again after the engine gave up on it because
// another connection kept changing the schema: as many as the engine itself tries.
constexpr int kSchemaChangeTries = 50;

// sqlite3_errmsg describes the latest call on the connection, so this must run before any other
// call on it. Without a handle or a message, the general text for the code is used.
std::string message_of(sqlite3* db, int rc) {
  if (db != nullptr) {
    const char* m = sqlite3_errmsg(db);
    if (m != nullptr && *m != '\0') return m;
  }
  return sqlite3_errstr(rc);
}

// Which rule of the table a refused write broke, by the engine's extended code.
std::string_view constraint_rule(int extended) {
  switch (extended) {
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return "foreign_key";
    case SQLITE_CONSTRAINT_CHECK:
      return "check";
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return "unique";
    case SQLITE_CONSTRAINT_NOTNULL:
      return "not_null";
    default:
      return "other";
  }
}

// The error of a failed call: a busy database, a write for a project or document no longer there
// and a write the table's rules refuse in words (the engine's text on a detail line), anything
// else as the engine's text.
common::Error failure_of(int rc, std::string engine_text, int extended = 0) {
  // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE is 2067, and
  // 2067 & 0xff is 19, SQLITE_CONSTRAINT.
  const int primary = rc & 0xff;
  // An extended code of 0 means that the caller gave none, and rc is used in its place.
  const int code = extended != 0 ? extended : rc;
  // A row whose project or document another window or core deleted meanwhile.
  if (code == SQLITE_CONSTRAINT_FOREIGNKEY) {
    // This case must come before the general constraint test below, which would also match it.
    std::string detail = common::plain_words("detail", "zh");
    detail.replace(detail.find("{detail}"), 8, engine_text);
    return common::kinded_error(DbErrorKind::kMissingParent,
                                std::string(kMissingParentWords) + "\n" + detail,
                                {{"detail", engine_text}});
  }
  // A trigger's RAISE carries its writer's own words, not the engine's.
  if (primary == SQLITE_CONSTRAINT && extended != SQLITE_CONSTRAINT_TRIGGER) {
    return constraint_error(constraint_rule(code), engine_text);
  }
  // Errors raised by a trigger leave here with their own text. SQLITE_LOCKED, a conflict inside
  // one connection or a shared cache, is reported as busy too.
  if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED)
    return common::Error{std::move(engine_text)};
  std::string detail = common::plain_words("detail", "zh");
  detail.replace(detail.find("{detail}"), 8, engine_text);
  return common::kinded_error(DbErrorKind::kBusy, std::string(kBusyWords) + "\n" + detail,
                              {{"detail", engine_text}});
}

// Quotes an identifier for the few statements that cannot take a bound name.
std::string quote_ident(std::string_view name) {
  // Doubling each quote keeps a name from ending the identifier early: a"b becomes "a""b".
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

}  // namespace

// --- Connection ----------------------------------------------------------------

common::Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  const std::string& native = path.native();
  // c_str() would end at the nul byte, and SQLite would open a different, shorter path.
  if (native.find('\0') != std::string::npos) {
    return common::Error{"path contains a nul byte"};
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(native.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message has to be read from
    // it before it is closed, and closing it is still required; closing a null handle does
    // nothing.
    std::string msg = message_of(db, rc);
    sqlite3_close_v2(db);
    return common::Error{std::move(msg)};
  }
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The connection held so far is closed first, otherwise its handle would leak. The
    // self-assignment test keeps it from closing the very handle it should keep.
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (db_ != nullptr) {
    // _v2 defers the close until any statement still alive is finalised.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

common::Status Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view does not promise. The text may hold
  // several statements; they run in order up to the first failure, and result rows are dropped.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err != nullptr ? std::string(err) : message_of(db_, rc);
    // The message belongs to SQLite's allocator, so it is copied above and released here; freeing
    // null is harmless.
    sqlite3_free(err);
    return failure_of(rc, std::move(msg), sqlite3_extended_errcode(db_));
  }
  return common::ok_status();
}

common::Result<Statement> Connection::prepare(std::string_view sql) {
  // SQLite takes the length as an int, so a longer text would be cut by the cast below.
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return common::Error{"statement too long"};
  sqlite3_stmt* stmt = nullptr;
  // Passing the length means the text needs no terminator. Only the first statement is compiled;
  // anything after it is ignored, because no tail pointer is asked for.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  // As for a step (Statement::step): the schema changed while the engine compiled it, twice.
  for (int tries = 0; rc == SQLITE_SCHEMA && tries < kSchemaChangeTries; ++tries) {
    sqlite3_finalize(stmt);
    stmt = nullptr;
    rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  }
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return failure_of(rc, message_of(db_, rc));
  }
  // SQLite reports success with no statement when the text is blank or only a comment.
  if (stmt == nullptr) return common::Error{"empty statement"};
  // The statement keeps the raw handle only to fetch error texts; it does not own the connection.
  return Statement(stmt, db_);
}

common::Status Connection::set_busy_timeout_ms(int ms) {
  // Zero or a negative value turns waiting off, and a locked database then fails at once.
  int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return common::Error{message_of(db_, rc)};
  return common::ok_status();
}

std::string Connection::error_message() const {
  return db_ ? sqlite3_errmsg(db_) : "no connection";
}

// Counts the rows of the latest INSERT, UPDATE or DELETE, without those changed by triggers; other
// statements leave the number as it was.
std::int64_t Connection::changes() const { return sqlite3_changes(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

common::Result<std::vector<std::string>> Connection::column_names(std::string_view table) {
  auto st = prepare("PRAGMA table_info(" + quote_ident(table) + ")");
  if (!st) return st.failure();
  std::vector<std::string> names;
  int name_col = st->column_index("name");
  while (true) {
    auto row = st->step();
    // A row that cannot be read is passed over, like the rest of the layout reads.
    if (!row) break;
    if (!*row) break;
    if (name_col >= 0) names.push_back(st->column_text(name_col));
  }
  return names;
}

// --- Statement -----------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      db_(std::exchange(other.db_, nullptr)),
      bind_error_(std::move(other.bind_error_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The old statement is finalised before its handle is overwritten; finalising null does
    // nothing.
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
    bind_error_ = std::move(other.bind_error_);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::note_bind(int rc) {
  // Keeps the first failure only, since later ones may merely follow from it. Nothing here clears
  // it, not even reset().
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = message_of(db_, rc);
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before the
  // step. A view whose data pointer is null binds NULL, not empty text.
  note_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  // No value binds NULL, while a present but empty string binds ''.
  return text ? bind(index, std::string_view(*text)) : bind(index, nullptr);
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind(index, nullptr);
}

Statement& Statement::bind_blob(int index, const void* data, std::size_t size) {
  // Copied like text, and a null data pointer likewise binds NULL whatever the size.
  note_bind(sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT));
  return *this;
}

common::Result<bool> Statement::step() {
  // A failed bind stops the statement before it runs, as it would otherwise run with that
  // parameter left NULL or at its earlier value.
  if (bind_error_) return common::Error{*bind_error_};
  // The engine gives up on a statement whose schema another connection changed again while the
  // engine compiled it anew, answering SQLITE_SCHEMA (with the compiler's words, such as "no such
  // table"): nothing of it has run, so a statement not yet under way is run again.
  const bool under_way = sqlite3_stmt_busy(stmt_) != 0;
  int rc = sqlite3_step(stmt_);
  // Once rows have been handed out, starting again would deliver them twice, so the retry is
  // limited to a statement that was idle on entry. That state is read before the first step,
  // because stepping changes it.
  for (int tries = 0; rc == SQLITE_SCHEMA && !under_way && tries < kSchemaChangeTries; ++tries) {
    // A reset keeps the bound values, so the new try runs with the same parameters.
    sqlite3_reset(stmt_);
    rc = sqlite3_step(stmt_);
  }
  // True means that a row is ready for the column readers; false means that the statement has
  // finished.
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return failure_of(rc, message_of(db_, rc), sqlite3_extended_errcode(db_));
}

// For queries that must find something: having no row is an error. On success the statement stays
// on its first row, ready to be read.
common::Status Statement::step_row() {
  auto r = step();
  if (!r) return r.failure();
  if (!*r) return no_rows_error();
  return common::ok_status();
}

common::Status Statement::run() {
  // Steps to the end and discards the rows, so a statement that returns some is still carried
  // through.
  while (true) {
    auto r = step();
    if (!r) return r.failure();
    if (!*r) return common::ok_status();
  }
}

// Needed before binding again, since SQLite refuses binds on a statement that is under way. Bound
// values survive, and the returned code is ignored because it only repeats the last step's
// failure.
void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int col) const {
  const char* n = sqlite3_column_name(stmt_, col);
  return n ? n : "";
}

// The match is exact, including case, and the first of several equal names wins; -1 means none.
int Statement::column_index(std::string_view name) const {
  int n = column_count();
  for (int i = 0; i < n; ++i) {
    const char* c = sqlite3_column_name(stmt_, i);
    if (c != nullptr && name == c) return i;
  }
  return -1;
}

bool Statement::column_is_null(int col) const {
  return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

ColumnType Statement::column_type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER:
      return ColumnType::kInteger;
    case SQLITE_FLOAT:
      return ColumnType::kFloat;
    case SQLITE_TEXT:
      return ColumnType::kText;
    case SQLITE_BLOB:
      return ColumnType::kBlob;
    default:
      return ColumnType::kNull;
  }
}

std::string Statement::column_text(int col) const {
  // The text is fetched before its size, because fetching may convert the value and change its
  // length. Using the size keeps nul bytes inside the text. NULL comes back as "".
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }

std::string_view Statement::column_blob_view(int col) const {
  // The view points into SQLite's own memory and holds only until the next step, reset or
  // conversion of this column, or the statement's end.
  const void* p = sqlite3_column_blob(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  if (p == nullptr || n <= 0) return {};
  return std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::vector<unsigned char> Statement::column_blob(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  if (p == nullptr || n <= 0) return {};
  auto* b = static_cast<const unsigned char*>(p);
  // A copy, so it outlives the next step.
  return std::vector<unsigned char>(b, b + n);
}

std::optional<std::string> Statement::column_opt_text(int col) const {
  // Tested before the value is read, since reading may convert it and make its reported type
  // unreliable. This keeps NULL apart from ''.
  if (column_is_null(col)) return std::nullopt;
  return column_text(col);
}

std::optional<std::int64_t> Statement::column_opt_int64(int col) const {
  // Without this test NULL would read as 0.
  if (column_is_null(col)) return std::nullopt;
  return column_int64(col);
}

// --- Transaction ---------------------------------------------------------------

common::Result<Transaction> Transaction::begin(Connection& conn, Kind kind) {
  // Both kinds take the write lock at the start, so a competing writer is met here and not halfway
  // through the work. Exclusive also keeps readers out, except in WAL mode.
  const char* sql = kind == Kind::kExclusive ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE";
  auto st = conn.exec(sql);
  if (!st) return st.failure();
  // Only the address is kept: the connection must outlive the transaction and must not be moved
  // while it is open.
  return Transaction(&conn);
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)) {}

// Leaving the scope without a commit, for instance on an early error return, undoes the work.
Transaction::~Transaction() { rollback(); }

common::Status Transaction::commit() {
  if (conn_ == nullptr) return common::Error{"transaction already finished"};
  auto st = conn_->exec("COMMIT");
  if (!st) {
    // A COMMIT that fails, as on a busy database, can leave the transaction open. It is rolled
    // back here, so the commit cannot be tried again; the error returned is still the one from
    // COMMIT.
    rollback();
    return st;
  }
  conn_ = nullptr;
  return common::ok_status();
}

void Transaction::rollback() {
  if (conn_ == nullptr) return;
  // Only when a transaction is still open: the engine may have rolled it back on its own.
  if (conn_->is_open() && sqlite3_get_autocommit(conn_->raw()) == 0) {
    (void)conn_->exec("ROLLBACK");
  }
  // Cleared even when ROLLBACK fails, so the destructor does not try a second time and a later
  // commit reports a finished transaction.
  conn_ = nullptr;
}

}  // namespace db

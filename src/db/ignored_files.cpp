/*
 * Keeps a per-project list of ignored files in case_ignored_files and reads out sets of hashes,
 * paths and sizes to compare other files with. A row is keyed by project and file identity: a
 * content hash, or a "meta_" fingerprint where the content is not hashed. ignore_case_files fills
 * in missing identities and writes its inputs in one transaction; it and unignore_case_file then
 * answer through list_on, so the caller gets the list as it stands after the change. Hashes are
 * lower-cased both when written and when collected, so letter case does not matter.
 */
#include "db/ignored_files.h"
#include "common/text.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <exception>

#include "db/connection.h"
#include "db/sqlite.h"
#include "files/file_ops.h"
#include "state/text_util.h"

namespace db {

namespace fs = std::filesystem;

namespace {

// Each byte gives two digits, high half first: 0xAF becomes "af".
std::string hex(const unsigned char* md, unsigned len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0x0f]);
  }
  return out;
}

std::string sha256_text_hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
  return hex(md, len);
}

// std::to_string has no overload for this type. Digits come out lowest first and are put at the
// front: 120 grows as "0", "20", "120". Zero is handled apart because the loop would leave the
// text empty.
std::string u128_decimal(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v > 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

// An absent key and a null both give an empty text, so callers cannot tell them apart; a value of
// another type is an error, not an empty text.
common::Result<std::string> opt_string(const common::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) {
    return common::Error{std::string("invalid type: ") + it->type_name() + " for `" + key +
                         "`, expected a string"};
  }
  return it->get<std::string>();
}

// datetime('now') has whole seconds, so files ignored together often share a time and the name
// then decides their order. list_on reads these columns by position.
constexpr std::string_view kListSql =
    "SELECT case_id, file_hash, file_name, file_path, created_at FROM case_ignored_files "
    "WHERE case_id = ?1 ORDER BY created_at DESC, file_name ASC";

// A step that fails discards the rows already read and answers the failure, so a list cut short is
// not taken for a whole one.
common::Result<std::vector<IgnoredFileEntry>> list_on(Connection& conn,
                                                      const std::string& case_id) {
  std::vector<IgnoredFileEntry> out;
  auto st = conn.prepare(kListSql);
  if (!st) return out;  // an unpreparable list reads as empty
  st->bind(1, case_id);
  while (true) {
    auto row = st->step();
    if (!row) return row.failure();
    if (!*row) break;
    out.push_back(IgnoredFileEntry{st->column_text(0), st->column_text(1), st->column_text(2),
                                   st->column_text(3), st->column_opt_text(4)});
  }
  return out;
}

// The lower-cased, non-empty texts of one column of the project's rows; rows that cannot be
// read are skipped.
std::unordered_set<std::string> collect_lower(Statement& st) {
  std::unordered_set<std::string> out;
  while (true) {
    auto row = st.step();
    if (!row || !*row) break;
    if (st.column_is_null(0)) continue;
    std::string v = st.column_text(0);
    if (!v.empty()) out.insert(common::ascii_lower(std::move(v)));
  }
  return out;
}

}  // namespace

// The first problem met is the one reported. An empty `file_name` passes here, since
// ignore_case_files finds a substitute for a blank name.
common::Result<IgnoreFileInput> read_ignore_file_input(const common::Json& value) {
  if (!value.is_object()) {
    return common::Error{std::string("invalid type: ") + value.type_name() +
                         ", expected an object"};
  }
  IgnoreFileInput in;
  auto name = value.find("file_name");
  if (name == value.end()) return common::Error{"missing field `file_name`"};
  if (!name->is_string()) {
    return common::Error{std::string("invalid type: ") + name->type_name() +
                         " for `file_name`, expected a string"};
  }
  in.file_name = name->get<std::string>();
  auto hash = opt_string(value, "file_hash");
  if (!hash) return hash.failure();
  in.file_hash = *hash;
  auto path = opt_string(value, "file_path");
  if (!path) return path.failure();
  in.file_path = *path;
  return in;
}

common::OJson to_json(const IgnoredFileEntry& e) {
  common::OJson j = common::OJson::object();
  j["case_id"] = e.case_id;
  j["file_hash"] = e.file_hash;
  j["file_name"] = e.file_name;
  j["file_path"] = e.file_path;
  j["created_at"] = common::or_null(e.created_at);
  return j;
}

std::string ignore_insert_failed_text(std::string_view cause) {
  return "记录永久忽略文件失败: " + std::string(cause);
}

std::string unignore_delete_failed_text(std::string_view cause) {
  return "取消忽略文件失败: " + std::string(cause);
}

// When lstat fails, size and time stay 0 and the text still has three parts, "<path>|0|0". A time
// before 1970 also counts as 0, because the sum is unsigned.
std::string meta_fingerprint_for_path(const fs::path& path) {
  std::uint64_t size = 0;
  unsigned __int128 mtime_ns = 0;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) {
      // Widened before multiplying, so the product cannot overflow 64 bits: 5 s and 7 ns give
      // 5000000007.
      mtime_ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                 static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
    }
  }
  std::string text =
      state::utf8_lossy(path.native()) + "|" + std::to_string(size) + "|" + u128_decimal(mtime_ns);
  // 5 characters of prefix and 59 digits make 64, the length of a SHA-256 in hex.
  return "meta_" + sha256_text_hex(text).substr(0, 59);
}

// rfind from position 0 tests only the start of the text. A hex hash cannot match, as "m" is not a
// hex digit.
bool is_meta_fingerprint(std::string_view identity) { return identity.rfind("meta_", 0) == 0; }

std::string ignore_identity_for_path(const fs::path& path) {
  struct stat st {};
  // The order matters: st_size has a meaning only once lstat succeeded, and the checks on size and
  // placeholder come before the file is read. A size of exactly 67108864 bytes is still hashed;
  // one byte more takes the fingerprint.
  if (::lstat(path.c_str(), &st) != 0 ||
      static_cast<std::uintmax_t>(st.st_size) > kMaxContentHashBytes ||
      files::is_cloud_placeholder_path(path)) {
    return meta_fingerprint_for_path(path);
  }
  if (auto h = files::sha256_file_hex(path)) return common::ascii_lower(*h);
  return meta_fingerprint_for_path(path);
}

common::Result<std::vector<IgnoredFileEntry>> ignore_case_files(
    const fs::path& db_path, const std::string& case_id,
    const std::vector<IgnoreFileInput>& inputs) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  {
    // The block ends the transaction before the list is read. The statement is declared after it
    // and so is destroyed first, also on an early return.
    auto tx = Transaction::begin(*conn, Transaction::Kind::kImmediate);
    if (!tx) return tx.failure();
    // A second row for the same project and hash becomes an update of name, path and time. The
    // conflict clause needs a unique key on exactly (case_id, file_hash).
    auto st = conn->prepare(
        "INSERT INTO case_ignored_files (case_id, file_hash, file_name, file_path, created_at) "
        "VALUES (?1, ?2, ?3, ?4, datetime('now')) "
        "ON CONFLICT(case_id, file_hash) DO UPDATE SET file_name = excluded.file_name, "
        "file_path = excluded.file_path, created_at = excluded.created_at");
    if (!st) return common::with_words(ignore_insert_failed_text(""), st.failure());
    for (const IgnoreFileInput& in : inputs) {
      std::string hash = common::ascii_lower(state::trim_ws(in.file_hash));
      std::string path = state::trim_ws(in.file_path);
      // A hash that was sent is used without looking at the file. With neither hash nor path there
      // is nothing to key a row by, so the input is skipped and the others still go in.
      if (hash.empty() && !path.empty()) hash = ignore_identity_for_path(path);
      if (hash.empty()) continue;

      std::string name = state::trim_ws(in.file_name);
      if (name.empty()) {
        std::string last = fs::path(path).filename().string();
        // A blank name with path "/a/b.pdf" becomes "b.pdf". "/a/" has no last part and gets the
        // fixed name, as does a last part that is not valid UTF-8.
        name = !last.empty() && state::is_valid_utf8(last) ? last : "ignored_file";
      }
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      st->reset();
      st->bind_all(case_id, hash, name, path);
      if (auto done = st->run(); !done) {
        return common::with_words(ignore_insert_failed_text(""), done.failure());  // tx rolls back
      }
    }
    if (auto c = tx->commit(); !c) return c.failure();
  }
  return list_on(*conn, case_id);
}

common::Result<std::vector<IgnoredFileEntry>> unignore_case_file(const fs::path& db_path,
                                                                 const std::string& case_id,
                                                                 const std::string& file_hash) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  std::string hash = common::ascii_lower(state::trim_ws(file_hash));
  // lower() also finds rows stored with capitals. Matching no row is not an error: the unchanged
  // list is answered.
  auto done = conn->execute(
      "DELETE FROM case_ignored_files WHERE case_id = ?1 AND lower(file_hash) = ?2", case_id, hash);
  if (!done) return common::with_words(unignore_delete_failed_text(""), done.failure());
  return list_on(*conn, case_id);
}

common::Result<std::vector<IgnoredFileEntry>> list_case_ignored_files(const fs::path& db_path,
                                                                      const std::string& case_id) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  return list_on(*conn, case_id);
}

std::unordered_set<std::string> list_case_ignored_paths(const fs::path& db_path,
                                                        const std::string& case_id) {
  // Declared outside the try, so paths collected before an exception are still returned.
  std::unordered_set<std::string> out;
  try {
    auto conn = open_conn(db_path);
    if (!conn) return out;
    auto st = conn->prepare(
        "SELECT file_path FROM case_ignored_files WHERE case_id = ?1 "
        "AND file_path IS NOT NULL AND file_path <> ''");
    if (!st) return out;
    st->bind(1, case_id);
    while (true) {
      auto row = st->step();
      if (!row || !*row) break;
      std::string p = state::trim_ws(st->column_text(0));
      if (p.empty()) continue;
      out.insert(p);
      std::error_code ec;
      // Both spellings go in, so a file reached through a link or by its real path is found. A
      // path that no longer resolves sets `ec` and leaves just the stored text.
      fs::path canon = fs::canonical(p, ec);
      if (!ec) out.insert(canon.native());
    }
  } catch (const std::exception&) {
  }
  return out;
}

common::Result<std::unordered_set<std::string>> list_case_ignored_hashes(
    const fs::path& db_path, const std::string& case_id) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  auto st = conn->prepare("SELECT file_hash FROM case_ignored_files WHERE case_id = ?1");
  if (!st) return std::unordered_set<std::string>{};
  st->bind(1, case_id);
  return collect_lower(*st);
}

common::Result<std::unordered_set<std::string>> list_case_ingested_hashes(
    const fs::path& db_path, const std::string& case_id) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  auto st = conn->prepare("SELECT file_hash FROM raw_files WHERE case_id = ?1");
  // Unlike the ignore list above, a statement that cannot be prepared is a failure here, not an
  // empty set.
  if (!st) return st.failure();
  st->bind(1, case_id);
  return collect_lower(*st);
}

IngestedSizes list_case_ingested_sizes(const fs::path& db_path, const std::string& case_id) {
  IngestedSizes out;
  try {
    auto conn = open_conn(db_path);
    if (!conn) return {};
    auto st = conn->prepare(
        "SELECT file_size FROM raw_files WHERE case_id = ?1 "
        "AND file_hash IS NOT NULL AND file_hash <> ''");
    if (!st) return {};
    st->bind(1, case_id);
    while (true) {
      auto row = st->step();
      if (!row || !*row) break;
      auto size = st->column_opt_int64(0);
      // A missing or non-positive size cannot be compared, so it raises the flag: a size absent
      // from the set may then still belong to a held file. Sizes 10, 10 and NULL give {10} and
      // true.
      if (size && *size > 0) {
        out.sizes.insert(static_cast<std::uint64_t>(*size));
      } else {
        out.sizes_incomplete = true;
      }
    }
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

}  // namespace db

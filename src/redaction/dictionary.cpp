/*
 * Reads and changes the dictionary rows of a project, opening a connection of its own for each
 * call, so no state is shared between calls except the database. Rows are turned into entries in
 * one place, row_to_redaction_entry, which both the listing and the read-back after an upsert use.
 * The upsert is the one operation with several dependent statements: it looks up, may draw a
 * token, writes and commits in one transaction, then reads the entry back. The toggles and the
 * delete are single statements.
 */
#include "redaction/dictionary.h"

#include "redaction/redaction_errors.h"

#include "common/json_list.h"
#include "db/connection.h"
#include "db/row_reader.h"
#include "state/text_util.h"

namespace redaction {
namespace {

// Shared by the listing and the read-back. row_to_redaction_entry finds columns by these names, so
// a change here needs one there; the closing newline lets the FROM clause be appended directly.
constexpr const char* kSelect =
    "SELECT id, case_id, category, original_text, aliases_json, token, enabled, source, "
    "hit_count\n";

// Builds the stored alias list from trimmed values. Blank aliases and those equal to the entry's
// text are dropped, but repeats among the rest stay: for the text "Ann", the aliases " Ann ", ""
// and "A.", "A." give ["A.","A."]. `trimmed_text` must already be trimmed, or the comparison
// misses.
std::string aliases_json(const std::string& trimmed_text, const std::vector<std::string>& aliases) {
  common::Json arr = common::Json::array();
  for (const auto& a : aliases) {
    std::string t = state::trim_ws(a);
    if (t.empty() || t == trimmed_text) continue;
    arr.push_back(std::move(t));
  }
  // The replace handler writes a substitute character for invalid UTF-8, where the default one
  // would throw an exception.
  return arr.dump(-1, ' ', false, common::Json::error_handler_t::replace);
}

// Reads one entry back; only an entry of the given project is ever answered.
common::Result<RedactionEntry> read_entry(db::Connection& conn, const std::string& id,
                                          const std::string& case_id) {
  auto st = conn.prepare(std::string(kSelect) +
                         "FROM case_redaction_entries WHERE id = ?1 AND case_id = ?2");
  if (!st) return st.failure();
  st->bind_all(id, case_id);
  if (auto r = st->step_row(); !r) return r.failure();
  return row_to_redaction_entry(*st);
}

struct StoredEntry {
  std::string category;
  std::string token;
};

// The entry's category and token as stored, or none when the project has no entry of the id.
common::Result<std::optional<StoredEntry>> stored_category_and_token(db::Connection& conn,
                                                                     const std::string& id,
                                                                     const std::string& case_id) {
  auto st = conn.prepare(
      "SELECT category, token FROM case_redaction_entries WHERE id = ?1 AND case_id = ?2");
  if (!st) return st.failure();
  st->bind_all(id, case_id);
  auto more = st->step();
  if (!more) return more.failure();
  // No row is an ordinary answer here, kept apart from a failed query, so the caller can report an
  // unknown entry as such.
  if (!*more) return std::optional<StoredEntry>{};
  return std::optional<StoredEntry>{
      StoredEntry{.category = st->column_text(0), .token = st->column_text(1)}};
}

// The label of a token: what stands between "[" and the "_" before its four-character code.
std::string_view token_label_of(std::string_view token) {
  // Eight is the shortest token with a label: two brackets, one label byte, the underscore and
  // four code characters. Anything shorter or without brackets gives an empty label.
  if (token.size() < 8 || token.front() != '[' || token.back() != ']') return {};
  // The seven bytes taken off are the two brackets, the underscore and the code: "[AB_1234]" has 9
  // bytes, so 2 are taken from position 1, giving "AB". The view points into the argument, which
  // has to outlive it.
  return token.substr(1, token.size() - 7);
}

}  // namespace

// The aliases go out as a JSON array, not as the text stored in the column.
common::OJson to_json(const RedactionEntry& e) {
  common::OJson j;
  j["id"] = e.id;
  j["case_id"] = e.case_id;
  j["category"] = e.category;
  j["original_text"] = e.original_text;
  j["aliases"] = e.aliases;
  j["token"] = e.token;
  j["enabled"] = e.enabled;
  j["source"] = e.source;
  j["hit_count"] = e.hit_count;
  return j;
}

// One reader collects the outcome of all columns, so a single ok() test covers them; the aliases
// are parsed only after it has passed.
common::Result<RedactionEntry> row_to_redaction_entry(const db::Statement& row) {
  db::RowReader r(row);
  auto col = [&](const char* name) { return row.column_index(name); };
  RedactionEntry e;
  std::string aliases = r.text(col("aliases_json"));
  e.id = r.text(col("id"));
  e.case_id = r.text(col("case_id"));
  e.category = r.text(col("category"));
  e.original_text = r.text(col("original_text"));
  e.token = r.text(col("token"));
  e.source = r.text(col("source"));
  // Only a stored 1 counts as enabled; another number reads as disabled.
  e.enabled = r.int64(col("enabled")) == 1;
  e.hit_count = r.int64(col("hit_count"));
  if (!r.ok()) return r.failure();
  e.aliases = common::json_string_list(aliases);
  return e;
}

// Enabled entries come first, then those with more hits, then longer texts; the id settles ties
// and keeps the order fixed. Of two enabled entries with 3 hits each, a text of 4 characters
// precedes one of 2. A single unreadable row fails the whole listing.
common::Result<std::vector<RedactionEntry>> list_redaction_entries(
    const std::filesystem::path& db_path, const std::string& case_id) {
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  auto st =
      conn->prepare(std::string(kSelect) +
                    "FROM case_redaction_entries\n"
                    "WHERE case_id = ?1\n"
                    "ORDER BY enabled DESC, hit_count DESC, LENGTH(original_text) DESC, id ASC");
  if (!st) return st.failure();
  st->bind(1, case_id);
  std::vector<RedactionEntry> out;
  while (true) {
    auto more = st->step();
    if (!more) return more.failure();
    if (!*more) break;
    auto e = row_to_redaction_entry(*st);
    if (!e) return e.failure();
    out.push_back(std::move(*e));
  }
  return out;
}

// Takes the words from the error itself, so this text and the one a failed toggle reports cannot
// drift apart.
std::string missing_entry_text(const std::string& id) {
  return redaction_error(RedactionErrorKind::kEntryNotFound, {{"id", id}}).text;
}

// A blank text is refused before the database is opened. After that a non-blank entry_id selects
// the edit and anything else the addition, and a return before the commit leaves that branch's
// transaction uncommitted.
common::Result<RedactionEntry> upsert_redaction_entry(const std::filesystem::path& db_path,
                                                      const EntryEdit& edit,
                                                      const UuidSource& uuid_source) {
  const std::string cat = normalize_category(edit.category);
  const std::string text = state::trim_ws(edit.original_text);
  if (text.empty()) return redaction_error(RedactionErrorKind::kEmptyText);
  const std::string aliases_text = aliases_json(text, edit.aliases);

  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();

  std::string id;
  // Trimming serves only the blank test: the id is looked up exactly as given, surrounding blanks
  // included.
  if (edit.entry_id && !state::trim_ws(*edit.entry_id).empty()) {
    id = *edit.entry_id;
    auto tx = db::Transaction::begin(*conn);
    if (!tx) return common::with_words("更新脱敏规则失败: ", tx.failure());
    auto stored = stored_category_and_token(*conn, id, edit.case_id);
    if (!stored) return common::with_words("更新脱敏规则失败: ", stored.failure());
    // Another project's entry is as unknown as none: its text is never read back.
    if (!*stored) return redaction_error(RedactionErrorKind::kEntryNotFound, {{"id", id}});
    std::string token = (*stored)->token;
    // Both conditions are needed for a new token. Changing only the text keeps the token even if
    // the text's language changes, and a new category whose label equals the present one keeps it
    // too.
    if ((*stored)->category != cat &&
        token_label_of(token) != token_label(cat, text_language(text))) {
      // A new category gives the entry a token of its own label, so that its token and the forms
      // its category gives it agree; the old token stays the entry's for restoring.
      auto fresh = generate_redaction_token(*conn, edit.case_id, cat, text, uuid_source);
      // Passed on without the prefix that the database failures around it get.
      if (!fresh) return fresh.failure();
      // Must share the transaction with the update below: otherwise a failure between the two
      // could leave the old token filed as former while the entry still carries it.
      auto kept = conn->execute(
          "INSERT INTO case_redaction_former_tokens (case_id, token, entry_id, category)\n"
          "VALUES (?1, ?2, ?3, ?4)",
          edit.case_id, token, id, (*stored)->category);
      if (!kept) return common::with_words("更新脱敏规则失败: ", kept.failure());
      token = *fresh;
    }
    // The placeholders are numbered, so ?7 takes the last argument although it stands before ?5 in
    // the statement. Source and hit count are not in the SET list and so survive an edit.
    auto r = conn->execute(
        "UPDATE case_redaction_entries\n"
        "SET category = ?1, original_text = ?2, aliases_json = ?3, enabled = ?4, token = ?7, "
        "updated_at = CURRENT_TIMESTAMP\n"
        "WHERE id = ?5 AND case_id = ?6",
        cat, text, aliases_text, edit.enabled, id, edit.case_id, token);
    if (!r) return common::with_words("更新脱敏规则失败: ", r.failure());
    if (auto st = tx->commit(); !st) return common::with_words("更新脱敏规则失败: ", st.failure());
  } else {
    // A name the project already has stays one entry with one token, also when two windows add
    // it at the same moment: the look-up and the insert are one writer's transaction.
    auto tx = db::Transaction::begin(*conn);
    if (!tx) return common::with_words("新增脱敏规则失败: ", tx.failure());
    std::optional<std::string> existing;
    {
      // The inner block ends the look-up statement before the insert and the commit use the same
      // connection. Should several rows hold the text, the oldest is taken, with the id deciding
      // between equal times.
      auto st = conn->prepare(
          "SELECT id FROM case_redaction_entries WHERE case_id = ?1 AND original_text = ?2 "
          "ORDER BY created_at, id LIMIT 1");
      if (!st) return common::with_words("新增脱敏规则失败: ", st.failure());
      st->bind(1, edit.case_id).bind(2, text);
      auto more = st->step();
      if (!more) return common::with_words("新增脱敏规则失败: ", more.failure());
      if (*more) existing = st->column_text(0);
    }
    // An entry found by its text is answered as stored: the category, aliases and enabled flag of
    // this request are not written to it.
    if (existing) {
      id = *existing;
    } else {
      // The id is "red_" and the first twelve characters of the UUID's hex text. The id draws from
      // `uuid_source` before the token does, which matters to a caller that supplies a fixed
      // sequence.
      id = "red_" + uuid_hex(uuid_source()).substr(0, 12);
      auto token = generate_redaction_token(*conn, edit.case_id, cat, text, uuid_source);
      if (!token) return token.failure();
      auto r = conn->execute(
          "INSERT INTO case_redaction_entries (id, case_id, category, original_text, "
          "aliases_json, token, enabled, source, hit_count)\n"
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'manual', 0)",
          id, edit.case_id, cat, text, aliases_text, *token, edit.enabled);
      if (!r) return common::with_words("新增脱敏规则失败: ", r.failure());
    }
    if (auto st = tx->commit(); !st) return common::with_words("新增脱敏规则失败: ", st.failure());
  }
  // Reading after the commit answers what is stored, including the fields this call did not set.
  return read_entry(*conn, id, edit.case_id);
}

common::Result<bool> toggle_redaction_entry(const std::filesystem::path& db_path,
                                            const std::string& entry_id, bool enabled) {
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  auto r = conn->execute(
      "UPDATE case_redaction_entries SET enabled = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = "
      "?2",
      enabled, entry_id);
  if (!r) return r.failure();
  // SQLite counts the rows an UPDATE matched even if their values stay the same, so switching an
  // entry to the state it already has is not taken for a missing entry.
  if (*r == 0) return redaction_error(RedactionErrorKind::kEntryNotFound, {{"id", entry_id}});
  return enabled;
}

// The category is compared as given, while upsert_redaction_entry stores the normalized form, so
// callers pass the category as it stands in the entries.
common::Result<std::uint64_t> toggle_all_redaction_entries(
    const std::filesystem::path& db_path, const std::string& case_id, bool enabled,
    const std::optional<std::string>& category) {
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  // The zero only gives `r` a value to start from; one of the two branches replaces it.
  common::Result<std::int64_t> r = std::int64_t{0};
  if (!category || category->empty() || *category == "all") {
    r = conn->execute(
        "UPDATE case_redaction_entries SET enabled = ?1, updated_at = CURRENT_TIMESTAMP WHERE "
        "case_id = ?2",
        enabled, case_id);
  } else {
    r = conn->execute(
        "UPDATE case_redaction_entries SET enabled = ?1, updated_at = CURRENT_TIMESTAMP WHERE "
        "case_id = ?2 AND category = ?3",
        enabled, case_id, *category);
  }
  if (!r) return r.failure();
  // Matching no row is a success with 0 here, unlike in the toggle of a single entry.
  return static_cast<std::uint64_t>(*r);
}

// The number of deleted rows is not looked at, so repeating a delete succeeds as well.
common::Status delete_redaction_entry(const std::filesystem::path& db_path,
                                      const std::string& entry_id) {
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  auto r = conn->execute("DELETE FROM case_redaction_entries WHERE id = ?1", entry_id);
  if (!r) return r.failure();
  return common::ok_status();
}

}  // namespace redaction

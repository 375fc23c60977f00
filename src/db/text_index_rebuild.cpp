// Bringing the text indexes of block text to the schema (db/block_grams.h). An index that needs
// its rows built again is built beside the one in use, under the name "rebuild_" + its name, in
// short batches keyed by the block's rowid: the table rebuild_text_indexes holds the last rowid
// copied, and triggers made from the schema's own (renamed, and limited to the rows up to that
// mark) keep what is copied in step with every write. Searches go on using what the database
// had. When a batch finds nothing left to copy it puts the new indexes in place of the old ones,
// in the same transaction.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "common/text_fold.h"
#include "db/block_grams.h"
#include "db/connection.h"
#include "db/index_work.h"
#include "db/schema_source.h"
#include "platform/file_lock.h"

namespace db {
namespace {

using index_work::LockWait;
using index_work::object_exists;
using index_work::ProgressRun;
using index_work::ShortWait;
using index_work::WaitingReports;

constexpr std::string_view kRebuildPrefix = "rebuild_";
// One row: the rowid up to which the rebuilt indexes hold every row of their source.
constexpr std::string_view kMarkTable = "rebuild_text_indexes";
// What a trigger of a rebuilt index compares the row's key with.
constexpr std::string_view kMarkValue = "(SELECT done_rowid FROM rebuild_text_indexes)";

// How long one batch should hold the write lock.
constexpr auto kBatchTime = std::chrono::milliseconds(150);
// The pause after each batch of a rebuild in steps: longer than the longest pause between two
// tries of a writer that waits for the lock (the engine's waits grow to 100 ms), so that a writer
// waiting meanwhile has the lock next.
constexpr auto kYieldTime = std::chrono::milliseconds(120);
// The final checkpoint: how long each try waits for readers, and how many tries.
constexpr int kCheckpointWaitMs = 1000;
constexpr int kCheckpointTries = 3;

struct TextIndex {
  std::string_view name;
  std::string_view source;  // the table its rows are made from
  std::string_view key;     // that table's key: the block's rowid
};

// In this order: the search form of the blocks, then the two indexes of it.
constexpr std::size_t kSearchText = 0;
constexpr std::size_t kTrigram = 1;
constexpr std::size_t kGrams = 2;
constexpr TextIndex kTextIndexes[] = {
    {"blocks_search", "blocks", "rowid"},
    {"blocks_fts", "blocks_search", "block_rowid"},
    {"blocks_grams", "blocks_search", "block_rowid"},
};
constexpr std::size_t kIndexCount = std::size(kTextIndexes);

// Which of the indexes a rebuild makes.
using IndexSet = std::array<bool, kIndexCount>;

bool any_of(const IndexSet& set) {
  return std::any_of(set.begin(), set.end(), [](bool b) { return b; });
}

std::string rebuild_name(std::string_view name) {
  return std::string(kRebuildPrefix) + std::string(name);
}

// An identifier written for SQL: in double quotes, each one inside doubled.
std::string sql_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}

// --- the schema's statements as the engine keeps them -----------------------------

bool plain_identifier(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// The statement as the engine keeps it in its catalogue: without "IF NOT EXISTS", with every run
// of white space as one space, and the table's name unquoted where a rename wrote it quoted.
std::string canonical_sql(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  bool space = false;
  for (char c : sql) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  const std::string_view marker = "IF NOT EXISTS ";
  if (auto at = out.find(marker); at != std::string::npos && at < 32) out.erase(at, marker.size());
  for (std::string_view head : {"CREATE TABLE \"", "CREATE VIRTUAL TABLE \""}) {
    if (out.rfind(head, 0) != 0) continue;
    const std::size_t from = head.size();
    const std::size_t to = out.find('"', from);
    if (to != std::string::npos &&
        plain_identifier(std::string_view(out).substr(from, to - from))) {
      out.erase(to, 1);
      out.erase(from - 1, 1);
    }
  }
  return out;
}

// The index's statements in the schema, in order: its table, and the indexes, views and
// triggers named after it.
common::Result<std::vector<const SchemaObject*>> parts_of(std::string_view index) {
  const auto& objects = schema_objects();
  if (!objects) return objects.failure();
  std::vector<const SchemaObject*> parts;
  const std::string prefix = std::string(index) + "_";
  for (const SchemaObject& obj : *objects) {
    bool named_after = (obj.kind == SchemaKind::kView || obj.kind == SchemaKind::kTrigger ||
                        obj.kind == SchemaKind::kIndex) &&
                       obj.name.rfind(prefix, 0) == 0;
    if (obj.name == index || named_after) parts.push_back(&obj);
  }
  return parts;
}

// The definition the database holds under a name, as the engine keeps it; nullopt for none.
common::Result<std::optional<std::string>> held_sql(Connection& conn, std::string_view name) {
  auto st = conn.prepare("SELECT sql FROM sqlite_master WHERE name = ?1");
  if (!st) return st.failure();
  st->bind(1, name);
  auto row = st->step();
  if (!row) return row.failure();
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(st->column_text(0));
}

// Whether every part is present as the schema defines it.
common::Result<bool> all_current(Connection& conn, const std::vector<const SchemaObject*>& parts) {
  for (const SchemaObject* part : parts) {
    auto have = held_sql(conn, part->name);
    if (!have) return have.failure();
    if (!*have || canonical_sql(**have) != canonical_sql(part->sql)) return false;
  }
  return true;
}

// Whether the database has something under the name of every part: an index kept whole by its
// triggers, whatever their definition, and so one that searches may go on using until the
// rebuilt one takes its place.
common::Result<bool> all_present(Connection& conn, const std::vector<const SchemaObject*>& parts) {
  for (const SchemaObject* part : parts) {
    auto here = object_exists(conn, part->name);
    if (!here) return here.failure();
    if (!*here) return false;
  }
  return true;
}

// Drops what the database has under the names of the parts, the table last (its triggers and
// indexes go with it).
common::Status drop_parts(Connection& conn, const std::vector<const SchemaObject*>& parts) {
  auto st = conn.prepare("SELECT type FROM sqlite_master WHERE name = ?1");
  if (!st) return st.failure();
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    st->reset();
    st->bind(1, (*it)->name);
    auto row = st->step();
    if (!row) return row.failure();
    if (!*row) continue;
    const std::string type = st->column_text(0);
    st->reset();
    std::string kind;
    if (type == "trigger") {
      kind = "TRIGGER";
    } else if (type == "view") {
      kind = "VIEW";
    } else if (type == "index") {
      kind = "INDEX";
    } else if (type == "table") {
      kind = "TABLE";
    } else {
      continue;
    }
    if (auto dropped = conn.exec("DROP " + kind + " IF EXISTS " + sql_name((*it)->name));
        !dropped) {
      return dropped;
    }
  }
  return common::ok_status();
}

// Drops the parts the database has and creates them all as the schema defines them.
common::Status make_in_place(Connection& conn, const std::vector<const SchemaObject*>& parts) {
  if (auto st = drop_parts(conn, parts); !st) return st;
  for (const SchemaObject* part : parts) {
    if (auto st = conn.exec(part->sql); !st) return st;
  }
  return common::ok_status();
}

// Earlier definitions of triggers whose rows are the same as the current ones': a database that
// holds one has its triggers replaced and keeps its index. These wrote every new or changed block
// text as it is, to be folded afterwards, and computed every block's character terms; the current
// ones take the search form and the terms a writer gives.
struct EarlierTrigger {
  std::string_view name;
  std::string_view sql;
};
constexpr EarlierTrigger kEarlierTriggers[] = {
    {"blocks_search_after_insert",
     "CREATE TRIGGER blocks_search_after_insert AFTER INSERT ON blocks BEGIN DELETE FROM "
     "blocks_search WHERE block_rowid = new.rowid; INSERT INTO blocks_search(block_rowid, "
     "search_text, folded) VALUES (new.rowid, coalesce(new.content_text, ''), 0); END"},
    {"blocks_search_after_update",
     "CREATE TRIGGER blocks_search_after_update AFTER UPDATE ON blocks WHEN old.content_text IS "
     "NOT new.content_text OR old.rowid IS NOT new.rowid BEGIN DELETE FROM blocks_search WHERE "
     "block_rowid = old.rowid OR block_rowid = new.rowid; INSERT INTO blocks_search(block_rowid, "
     "search_text, folded) VALUES (new.rowid, coalesce(new.content_text, ''), 0); END"},
    {"blocks_grams_after_insert",
     "CREATE TRIGGER blocks_grams_after_insert AFTER INSERT ON blocks_search BEGIN INSERT INTO "
     "blocks_grams(rowid, grams) SELECT block_rowid, grams FROM blocks_grams_text WHERE "
     "block_rowid = new.block_rowid; END"},
};

bool earlier_trigger(std::string_view name, const std::string& canonical) {
  return std::any_of(std::begin(kEarlierTriggers), std::end(kEarlierTriggers),
                     [&](const EarlierTrigger& t) { return t.name == name && t.sql == canonical; });
}

// The parts to make again, in place, when that is all the index needs: triggers of an earlier
// definition listed above, and indexes of its table missing or defined otherwise. nullopt when
// any other part differs or is missing.
common::Result<std::optional<std::vector<const SchemaObject*>>> made_in_place_only(
    Connection& conn, const std::vector<const SchemaObject*>& parts) {
  using Parts = std::optional<std::vector<const SchemaObject*>>;
  std::vector<const SchemaObject*> stale;
  for (const SchemaObject* part : parts) {
    auto have = held_sql(conn, part->name);
    if (!have) return have.failure();
    if (part->kind == SchemaKind::kIndex) {
      if (!*have || canonical_sql(**have) != canonical_sql(part->sql)) stale.push_back(part);
      continue;
    }
    if (!*have) return Parts();
    const std::string canonical = canonical_sql(**have);
    if (canonical == canonical_sql(part->sql)) continue;
    if (part->kind != SchemaKind::kTrigger || !earlier_trigger(part->name, canonical)) {
      return Parts();
    }
    stale.push_back(part);
  }
  return Parts(std::move(stale));
}

// --- the statements of a rebuild, made from the schema's --------------------------

struct SqlToken {
  bool word = false;  // a bare identifier or keyword
  std::string_view text;
};

bool word_start(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool word_char(char c) { return word_start(c) || (c >= '0' && c <= '9') || c == '$'; }

// The statement's tokens: words, quoted texts and names, comments, runs of white space and
// single characters, which together are the whole text.
std::vector<SqlToken> sql_tokens(std::string_view sql) {
  std::vector<SqlToken> out;
  std::size_t i = 0;
  const auto upto = [&](std::size_t end) {
    end = std::min(end, sql.size());
    out.push_back({false, sql.substr(i, end - i)});
    i = end;
  };
  while (i < sql.size()) {
    const char c = sql[i];
    if (word_start(c)) {
      std::size_t j = i + 1;
      while (j < sql.size() && word_char(sql[j])) ++j;
      out.push_back({true, sql.substr(i, j - i)});
      i = j;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      std::size_t j = i + 1;
      while (j < sql.size()) {
        if (sql[j] == close) {
          if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
            j += 2;  // a doubled quote stays inside
            continue;
          }
          break;
        }
        ++j;
      }
      upto(j + 1);
    } else if (sql.substr(i, 2) == "--") {
      upto(sql.find('\n', i));
    } else if (sql.substr(i, 2) == "/*") {
      const std::size_t end = sql.find("*/", i + 2);
      upto(end == std::string_view::npos ? sql.size() : end + 2);
    } else if (c >= '0' && c <= '9') {
      std::size_t j = i + 1;
      while (j < sql.size() && word_char(sql[j])) ++j;
      upto(j);
    } else {
      upto(i + 1);
    }
  }
  return out;
}

bool is_keyword(const SqlToken& t, std::string_view keyword) {
  if (!t.word || t.text.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    char c = t.text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != keyword[i]) return false;
  }
  return true;
}

// The schema's statement for the rebuilt parts: every name of a rebuilt part given its rebuild
// name (quoted texts, such as the trigram index's content table, stay as they are, so that they
// name the parts the rebuilt ones become). A trigger also fires only for rows up to the mark:
// the batches copy the rows after it.
std::string rebuild_sql(const SchemaObject& part, const std::set<std::string, std::less<>>& rebuilt,
                        std::string_view key) {
  const auto tokens = sql_tokens(part.sql);
  const bool trigger = part.kind == SchemaKind::kTrigger;
  std::string row = "old";
  bool when = false;
  if (trigger) {
    for (const SqlToken& t : tokens) {
      if (is_keyword(t, "BEGIN")) break;
      if (is_keyword(t, "INSERT")) row = "new";
      when = when || is_keyword(t, "WHEN");
    }
  }
  const std::string mark = row + "." + std::string(key) + " <= " + std::string(kMarkValue);
  std::string out;
  bool in_body = false;
  for (const SqlToken& t : tokens) {
    if (trigger && !in_body && is_keyword(t, "WHEN")) {
      out += "WHEN " + mark + " AND (";
      continue;
    }
    if (trigger && !in_body && is_keyword(t, "BEGIN")) {
      in_body = true;
      out += when ? ") BEGIN" : "WHEN " + mark + " BEGIN";
      continue;
    }
    if (t.word && rebuilt.count(t.text) != 0) {
      out += rebuild_name(t.text);
    } else {
      out += t.text;
    }
  }
  return out;
}

// A part of a rebuild: its name and its statement.
struct RebuildPart {
  std::string name;
  std::string sql;
};

// The parts a rebuild of `set` makes beside the indexes in use: each index's table, views and
// triggers (its indexes are made when it takes the place of the old one).
common::Result<std::vector<RebuildPart>> rebuild_parts(const IndexSet& set) {
  std::set<std::string, std::less<>> rebuilt;
  std::vector<std::pair<const SchemaObject*, std::string_view>> made;
  for (std::size_t i = 0; i < kIndexCount; ++i) {
    if (!set[i]) continue;
    auto parts = parts_of(kTextIndexes[i].name);
    if (!parts) return parts.failure();
    for (const SchemaObject* part : *parts) {
      rebuilt.insert(part->name);
      if (part->kind != SchemaKind::kIndex) made.emplace_back(part, kTextIndexes[i].key);
    }
  }
  std::vector<RebuildPart> out;
  for (const auto& [part, key] : made) {
    out.push_back({rebuild_name(part->name), rebuild_sql(*part, rebuilt, key)});
  }
  return out;
}

// The indexes whose rebuilt table is in the database.
common::Result<IndexSet> rebuilt_indexes(Connection& conn) {
  IndexSet set{};
  for (std::size_t i = 0; i < kIndexCount; ++i) {
    auto here = object_exists(conn, rebuild_name(kTextIndexes[i].name));
    if (!here) return here.failure();
    set[i] = *here;
  }
  return set;
}

// Whether a rebuild of exactly `set` is under way, with every part as this schema makes it.
common::Result<bool> rebuild_is(Connection& conn, const IndexSet& set) {
  auto mark = object_exists(conn, kMarkTable);
  if (!mark) return mark.failure();
  if (!*mark) return false;
  auto under_way = rebuilt_indexes(conn);
  if (!under_way) return under_way.failure();
  if (*under_way != set) return false;
  auto parts = rebuild_parts(set);
  if (!parts) return parts.failure();
  for (const RebuildPart& part : *parts) {
    auto have = held_sql(conn, part.name);
    if (!have) return have.failure();
    if (!*have || canonical_sql(**have) != canonical_sql(part.sql)) return false;
  }
  return true;
}

// Drops every part of a rebuild, of `types` ("trigger", "view", "table"), in the order given.
common::Status drop_rebuild_parts(Connection& conn, std::initializer_list<std::string_view> types) {
  for (std::string_view type : types) {
    std::vector<std::pair<std::string, bool>> names;  // name, virtual table
    {
      auto st = conn.prepare(
          "SELECT name, coalesce(sql, '') LIKE 'CREATE VIRTUAL%' FROM sqlite_master WHERE type = "
          "?1 "
          "AND name LIKE 'rebuild\\_%' ESCAPE '\\' ORDER BY 2 DESC, name");
      if (!st) return st.failure();
      st->bind(1, type);
      while (true) {
        auto row = st->step();
        if (!row) return row.failure();
        if (!*row) break;
        names.emplace_back(st->column_text(0), st->column_int64(1) != 0);
      }
    }
    for (const auto& [name, is_virtual] : names) {
      std::string kind = type == "trigger" ? "TRIGGER" : type == "view" ? "VIEW" : "TABLE";
      // A virtual table takes its own tables with it, which are then gone from the list.
      if (auto st = conn.exec("DROP " + kind + " IF EXISTS " + sql_name(name)); !st) return st;
    }
  }
  return common::ok_status();
}

common::Status drop_rebuild(Connection& conn) {
  return drop_rebuild_parts(conn, {"trigger", "view", "table"});
}

// Begins a rebuild of `set`: the indexes in use that are not kept whole (a part missing) go at
// once, since they would miss what is written from now on.
common::Status begin_rebuild(Connection& conn, const IndexSet& set) {
  if (auto st = drop_rebuild(conn); !st) return st;
  for (std::size_t i = 0; i < kIndexCount; ++i) {
    if (!set[i]) continue;
    auto parts = parts_of(kTextIndexes[i].name);
    if (!parts) return parts.failure();
    auto whole = all_present(conn, *parts);
    if (!whole) return whole.failure();
    if (!*whole) {
      if (auto st = drop_parts(conn, *parts); !st) return st;
    }
  }
  if (auto st =
          conn.exec("CREATE TABLE " + std::string(kMarkTable) + " (done_rowid INTEGER NOT NULL)");
      !st) {
    return st;
  }
  if (auto st = conn.execute("INSERT INTO " + std::string(kMarkTable) + " (done_rowid) VALUES (?1)",
                             std::numeric_limits<std::int64_t>::min());
      !st) {
    return st.failure();
  }
  auto parts = rebuild_parts(set);
  if (!parts) return parts.failure();
  for (const RebuildPart& part : *parts) {
    if (auto st = conn.exec(part.sql); !st) return st;
  }
  return common::ok_status();
}

// Puts the rebuilt indexes in place of those in use, in the caller's transaction: the rebuild's
// triggers and views go, then the old indexes; the rebuilt tables take their names, and their
// indexes, views and triggers are made as the schema defines them.
common::Status put_in_place(Connection& conn, const IndexSet& set) {
  if (auto st = drop_rebuild_parts(conn, {"trigger", "view"}); !st) return st;
  for (std::size_t i = kIndexCount; i-- > 0;) {
    if (!set[i]) continue;
    auto parts = parts_of(kTextIndexes[i].name);
    if (!parts) return parts.failure();
    if (auto st = drop_parts(conn, *parts); !st) return st;
  }
  // A rename that leaves the other triggers and views of the database as they are: none of them
  // names these tables, and one that cannot be read (no longer the rebuild's affair) does not stop
  // it.
  if (auto st = conn.exec("PRAGMA legacy_alter_table = ON"); !st) return st;
  for (std::size_t i = 0; i < kIndexCount; ++i) {
    if (!set[i]) continue;
    const std::string_view name = kTextIndexes[i].name;
    if (auto st = conn.exec("ALTER TABLE " + sql_name(rebuild_name(name)) + " RENAME TO " +
                            sql_name(name));
        !st) {
      (void)conn.exec("PRAGMA legacy_alter_table = OFF");
      return st;
    }
  }
  if (auto st = conn.exec("PRAGMA legacy_alter_table = OFF"); !st) return st;
  for (std::size_t i = 0; i < kIndexCount; ++i) {
    if (!set[i]) continue;
    auto parts = parts_of(kTextIndexes[i].name);
    if (!parts) return parts.failure();
    for (const SchemaObject* part : *parts) {
      if (part->name == kTextIndexes[i].name) continue;
      if (auto st = conn.exec(part->sql); !st) return st;
    }
  }
  return conn.exec("DROP TABLE " + std::string(kMarkTable));
}

// --- the character terms of a search form -------------------------------------------

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The terms blocks_grams_text gives for a search form (core/schema.sql), as the engine computes
// them: the text ends at its first NUL; a character is a byte together with, after a byte of
// 0xC0 or more, the continuation bytes that follow it; lower() changes ASCII letters only; hex()
// writes every byte in capitals. nullopt for an empty text, as the view gives NULL.
std::optional<std::string> grams_of(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  if (text.empty()) return std::nullopt;
  std::vector<std::pair<std::size_t, std::size_t>> chars;  // offset and length of each character
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = i + 1;
    if (static_cast<unsigned char>(text[i]) >= 0xC0) {
      while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
    }
    chars.emplace_back(i, j - i);
    i = j;
  }
  std::string out;
  out.reserve(text.size() * 6);
  const auto hex = [&](std::pair<std::size_t, std::size_t> c) {
    for (std::size_t k = 0; k < c.second; ++k) {
      auto b = static_cast<unsigned char>(text[c.first + k]);
      if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
      out.push_back(kHexDigits[b >> 4]);
      out.push_back(kHexDigits[b & 0x0F]);
    }
  };
  for (std::size_t j = 0; j < chars.size(); ++j) {
    if (j > 0) out.push_back(' ');
    hex(chars[j]);
    out.push_back(' ');
    hex(chars[j]);
    if (j + 1 < chars.size()) hex(chars[j + 1]);
  }
  return out;
}

// --- batches ----------------------------------------------------------------------

// The functions the batches compute the rows with, on the rebuild's own connection: the search
// form of a block text, and the character terms of a search form.
void fold_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const std::string folded = common::fold_text(std::string_view(
      text == nullptr ? "" : text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
  sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

void grams_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto grams = grams_of(std::string_view(
      text == nullptr ? "" : text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
  if (!grams) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_text(ctx, grams->data(), static_cast<int>(grams->size()), SQLITE_TRANSIENT);
}

common::Status add_row_functions(Connection& conn) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
  if (sqlite3_create_function_v2(conn.raw(), "rebuild_fold", 1, flags, nullptr, &fold_function,
                                 nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_create_function_v2(conn.raw(), "rebuild_grams", 1, flags, nullptr, &grams_function,
                                 nullptr, nullptr, nullptr) != SQLITE_OK) {
    return common::Error{conn.error_message()};
  }
  return common::ok_status();
}

// Rows copied by one statement of each index: the first batch's; later ones take as many as
// fitted in the time of the one before, within these bounds.
constexpr std::int64_t kFirstRows = 1000;
constexpr std::int64_t kFewestRows = 100;
constexpr std::int64_t kMostRows = 50'000;

// What one batch did.
struct BatchOutcome {
  std::int64_t copied = 0;
  // The lock was not had within the wait: another writer holds it.
  bool held = false;
  // No rebuild is under way any more: this batch ended it (`built` says what it put in place),
  // or another connection did.
  bool ended = false;
  IndexSet built{};
};

// The statements that copy the source's rows with a key in (?1, ?2] into each rebuilt index,
// one statement an index (the trigram and character-gram indexes write their terms at the end
// of each statement), the search form first: the others read it.
std::vector<std::string> copy_sql(const IndexSet& set) {
  std::vector<std::string> out;
  const std::string text = set[kSearchText] ? "rebuild_blocks_search" : "blocks_search";
  if (set[kSearchText]) {
    out.emplace_back(
        "INSERT INTO rebuild_blocks_search(block_rowid, search_text, folded) SELECT rowid, "
        "rebuild_fold(coalesce(content_text, '')), 1 FROM blocks WHERE rowid > ?1 AND rowid <= ?2");
  }
  if (set[kTrigram]) {
    out.push_back(
        "INSERT INTO rebuild_blocks_fts(rowid, search_text) SELECT block_rowid, "
        "coalesce(search_text, '') FROM " +
        text + " WHERE block_rowid > ?1 AND block_rowid <= ?2");
  }
  if (set[kGrams]) {
    out.push_back(
        "INSERT INTO rebuild_blocks_grams(rowid, grams) SELECT block_rowid, "
        "rebuild_grams(coalesce(search_text, '')) FROM " +
        text + " WHERE block_rowid > ?1 AND block_rowid <= ?2");
  }
  return out;
}

// The source's rows after the mark: the block texts when the search form is rebuilt, else the
// search forms in use.
struct Source {
  std::string table;
  std::string key;
};
Source source_of(const IndexSet& set) {
  if (set[kSearchText]) return {"blocks", "rowid"};
  return {"blocks_search", "block_rowid"};
}

// Copies the rows after the mark into the rebuilt indexes, `rows` of them (fewer when fewer are
// left), moves the mark past them, and puts the indexes in place once nothing is left; one write
// transaction, whose lock is waited for at most `wait_ms`.
common::Result<BatchOutcome> rebuild_batch(Connection& conn, int wait_ms, std::int64_t rows) {
  std::optional<Transaction> tx;
  {
    const ShortWait wait(conn, wait_ms);
    auto began = Transaction::begin(conn, Transaction::Kind::kImmediate);
    if (!began) {
      if (index_work::held_by_another(began.failure())) return BatchOutcome{.held = true};
      return began.failure();
    }
    tx.emplace(std::move(*began));
  }
  auto mark = object_exists(conn, kMarkTable);
  if (!mark) return mark.failure();
  if (!*mark) return BatchOutcome{.ended = true};
  auto set = rebuilt_indexes(conn);
  if (!set) return set.failure();
  const Source source = source_of(*set);
  std::int64_t done = 0;
  {
    auto st = conn.prepare("SELECT done_rowid FROM " + std::string(kMarkTable));
    if (!st) return st.failure();
    if (auto r = st->step_row(); !r) return r.failure();
    done = st->column_int64(0);
  }
  // The last key of the batch, and how many rows it holds.
  std::int64_t last = done;
  std::int64_t count = 0;
  {
    auto st = conn.prepare("SELECT max(k), count(*) FROM (SELECT " + source.key + " AS k FROM " +
                           source.table + " WHERE " + source.key + " > ?1 ORDER BY " + source.key +
                           " LIMIT ?2)");
    if (!st) return st.failure();
    st->bind(1, done);
    st->bind(2, rows);
    if (auto r = st->step_row(); !r) return r.failure();
    count = st->column_int64(1);
    if (count > 0) last = st->column_int64(0);
  }
  BatchOutcome out{.copied = count};
  if (count > 0) {
    for (const std::string& sql : copy_sql(*set)) {
      if (auto st = conn.execute(sql, done, last); !st) return st.failure();
    }
    if (auto st = conn.execute("UPDATE " + std::string(kMarkTable) + " SET done_rowid = ?1", last);
        !st) {
      return st.failure();
    }
  }
  if (count < rows) {
    if (auto st = put_in_place(conn, *set); !st) return st.failure();
    out.ended = true;
    out.built = *set;
  }
  if (auto st = tx->commit(); !st) return st.failure();
  return out;
}

// Gives the write-ahead log's space back once the rebuild's pages are in the database file: a
// rebuild writes as much there as the indexes weigh. Waits a little for readers to move on, a
// few times; a log still in use is checkpointed later by the engine as usual.
void return_log_space(Connection& conn) {
  const ShortWait wait(conn, kCheckpointWaitMs);
  for (int i = 0; i < kCheckpointTries; ++i) {
    auto st = conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!st) return;
    auto row = st->step();
    if (!row || !*row || st->column_int64(0) == 0) return;
    st->reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(kCheckpointWaitMs));
  }
}

// The rows of the rebuild's source, and those of them before the mark.
struct RebuildCounts {
  std::int64_t done = 0;
  std::int64_t total = 0;
};

common::Result<RebuildCounts> rebuild_counts(Connection& conn) {
  auto set = rebuilt_indexes(conn);
  if (!set) return set.failure();
  const std::string from = (*set)[kSearchText] ? "blocks" : "blocks_search";
  const std::string key = (*set)[kSearchText] ? "rowid" : "block_rowid";
  auto st =
      conn.prepare("SELECT COUNT(*), COUNT(*) FILTER (WHERE " + key +
                   " <= (SELECT done_rowid FROM " + std::string(kMarkTable) + ")) FROM " + from);
  if (!st) return st.failure();
  if (auto r = st->step_row(); !r) return r.failure();
  return RebuildCounts{.done = st->column_int64(1), .total = st->column_int64(0)};
}

// Reports the indexes put in place (each with the block count, as a whole build reports it).
void report_built(ProgressRun& run, const IndexSet& built, std::int64_t total) {
  if (built[kTrigram]) run.report("trigram", total, total);
  if (built[kGrams]) run.report("grams", total, total);
}

// The lock file beside the database whose holder runs its rebuild (see wait_for_turn).
std::filesystem::path turn_lock_path(const std::filesystem::path& db_path) {
  return std::filesystem::path(db_path.string() + "-rebuild.lock");
}

// Whose turn it is to run the batches of a rebuild.
struct Turn {
  // Held while the batches run; none where the file system has no locks.
  std::optional<platform::FileLock> lock = {};
  bool ended = false;    // the rebuild was ended meanwhile by the one whose turn it was
  bool stopped = false;  // a stop was asked for while waiting
};

// One rebuild of a database runs its batches at a time, whichever process or thread started it:
// two that took turns would hold the write lock between them with no pause left in which another
// writer has it. Another one waits for the lock file, saying "waiting" as for a held write lock,
// and then finds the rebuild ended, or takes it up where it was left (its holder stopped or died).
common::Result<Turn> wait_for_turn(Connection& conn, const std::filesystem::path& db_path,
                                   ProgressRun& run, LockWait& wait, std::int64_t done,
                                   std::int64_t total) {
  WaitingReports waiting;
  while (true) {
    bool busy = false;
    auto lock = platform::lock_file(turn_lock_path(db_path), {.wait = false}, &busy);
    if (lock || !busy) return Turn{.lock = std::move(lock)};
    waiting.held(run, done, total);
    if (!wait.pause()) return Turn{.stopped = true};
    auto mark = object_exists(conn, kMarkTable);
    if (!mark) return mark.failure();
    if (!*mark) return Turn{.ended = true};
  }
}

// Runs the batches of the rebuild under way until it ends, with a pause after each, reporting its
// progress; answers the rows copied. A held lock is waited for as long as it is held, saying so.
common::Result<std::int64_t> run_rebuild(Connection& conn, const std::filesystem::path& db_path,
                                         std::stop_token stop) {
  auto mark = object_exists(conn, kMarkTable);
  if (!mark) return mark.failure();
  if (!*mark) return std::int64_t{0};
  auto counts = rebuild_counts(conn);
  if (!counts) {
    // Ended by another connection since.
    auto still = object_exists(conn, kMarkTable);
    if (still && !*still) return std::int64_t{0};
    return counts.failure();
  }
  ProgressRun run;
  std::int64_t done = counts->done;
  std::int64_t total = counts->total;
  std::int64_t copied = 0;
  run.report("fold", done, total);
  LockWait wait(stop);
  WaitingReports waiting;
  const auto stopped = [&] {
    return run.end(common::Result<std::int64_t>(common::Error{"rebuild stopped"}));
  };
  auto turn = wait_for_turn(conn, db_path, run, wait, done, total);
  if (!turn) return run.end(common::Result<std::int64_t>(turn.failure()));
  if (turn->stopped) return stopped();
  if (turn->ended) return run.end(common::Result<std::int64_t>(std::int64_t{0}));
  wait.reset();
  if (auto st = add_row_functions(conn); !st)
    return run.end(common::Result<std::int64_t>(st.failure()));
  std::int64_t rows = kFirstRows;
  while (true) {
    if (stop.stop_requested()) return stopped();
    const auto began = std::chrono::steady_clock::now();
    auto step = rebuild_batch(conn, kStepLockTryMs, rows);
    if (!step) return run.end(common::Result<std::int64_t>(step.failure()));
    if (step->held) {
      waiting.held(run, done, total);
      if (!wait.pause()) return stopped();
      continue;
    }
    wait.reset();
    waiting.going_on();
    // As many rows next time as would have fitted in the batch's time.
    const auto took = std::chrono::steady_clock::now() - began;
    if (step->copied == rows && took.count() > 0) {
      const double fit = static_cast<double>(rows) *
                         std::chrono::duration<double>(kBatchTime).count() /
                         std::chrono::duration<double>(took).count();
      rows = std::clamp(static_cast<std::int64_t>(fit), kFewestRows, std::min(kMostRows, rows * 2));
    }
    copied += step->copied;
    done += step->copied;
    total = std::max(total, done);
    if (step->ended) {
      run.report("fold", total, total);
      report_built(run, step->built, total);
      break;
    }
    run.report("fold", done, total);
    if (!wait.pause_for(kYieldTime)) return stopped();
  }
  return_log_space(conn);
  return run.end(common::Result<std::int64_t>(copied));
}

// Which indexes need building again; makes in place what needs no build. Inside the caller's
// write transaction.
common::Result<IndexSet> indexes_to_rebuild(Connection& conn) {
  IndexSet set{};
  for (std::size_t i = 0; i < kIndexCount; ++i) {
    auto parts = parts_of(kTextIndexes[i].name);
    if (!parts) return parts.failure();
    auto current = all_current(conn, *parts);
    if (!current) return current.failure();
    if (*current) continue;
    auto in_place = made_in_place_only(conn, *parts);
    if (!in_place) return in_place.failure();
    if (*in_place) {
      if (auto st = drop_parts(conn, **in_place); !st) return st.failure();
      for (const SchemaObject* part : **in_place) {
        if (auto st = conn.exec(part->sql); !st) return st.failure();
      }
      continue;
    }
    set[i] = true;
  }
  // The other two are made from the search form: when it is built again, so are they.
  if (set[kSearchText]) set.fill(true);
  return set;
}

common::Result<bool> has_any_block(Connection& conn) {
  auto st = conn.prepare("SELECT 1 FROM blocks LIMIT 1");
  if (!st) return st.failure();
  auto row = st->step();
  if (!row) return row.failure();
  return *row;
}

// Whether every index is current and no rebuild is under way: read without the write lock.
common::Result<bool> nothing_to_do(Connection& conn) {
  auto mark = object_exists(conn, kMarkTable);
  if (!mark) return mark.failure();
  if (*mark) return false;
  for (const TextIndex& index : kTextIndexes) {
    auto parts = parts_of(index.name);
    if (!parts) return parts.failure();
    auto current = all_current(conn, *parts);
    if (!current) return current.failure();
    if (!*current) return false;
  }
  return true;
}

}  // namespace

common::Result<bool> prepare_block_text_indexes(Connection& conn) {
  auto blocks = object_exists(conn, "blocks");
  if (!blocks) return blocks.failure();
  if (!*blocks) return false;  // nothing to index yet
  auto quiet = nothing_to_do(conn);
  if (!quiet) return quiet.failure();
  if (*quiet) return false;

  auto tx = Transaction::begin(conn, Transaction::Kind::kImmediate);
  if (!tx) return tx.failure();
  // The triggers of the search form read the forms writers give.
  if (auto st = create_missing_table(conn, "blocks_search_given"); !st) return st.failure();
  // Read again under the lock: another connection may have changed it meanwhile.
  auto set = indexes_to_rebuild(conn);
  if (!set) return set.failure();
  auto rows = has_any_block(conn);
  if (!rows) return rows.failure();
  bool under_way = false;
  if (!any_of(*set)) {
    if (auto st = drop_rebuild(conn); !st) return st.failure();
  } else if (!*rows) {
    // Nothing to copy: each index is made as the schema defines it, at once.
    if (auto st = drop_rebuild(conn); !st) return st.failure();
    for (std::size_t i = 0; i < kIndexCount; ++i) {
      if (!(*set)[i]) continue;
      auto parts = parts_of(kTextIndexes[i].name);
      if (!parts) return parts.failure();
      if (auto st = make_in_place(conn, *parts); !st) return st.failure();
    }
  } else {
    auto same = rebuild_is(conn, *set);
    if (!same) return same.failure();
    if (!*same) {
      if (auto st = begin_rebuild(conn, *set); !st) return st.failure();
    }
    under_way = true;
  }
  if (auto st = tx->commit(); !st) return st.failure();
  return under_way;
}

common::Result<std::int64_t> rebuild_text_indexes_in_steps(const std::filesystem::path& db_path,
                                                           std::stop_token stop) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  return run_rebuild(*conn, db_path, std::move(stop));
}

bool is_text_index_part(std::string_view name) {
  for (const TextIndex& index : kTextIndexes) {
    auto parts = parts_of(index.name);
    if (!parts) continue;
    for (const SchemaObject* part : *parts) {
      if (part->name == name) return true;
    }
  }
  return false;
}

common::Result<bool> text_index_rebuild_under_way(Connection& conn) {
  return object_exists(conn, kMarkTable);
}

common::Result<bool> finish_missing_trigram_index(const std::filesystem::path& db_path) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  auto under_way = object_exists(*conn, kMarkTable);
  if (!under_way) return under_way.failure();
  if (!*under_way) return false;
  auto trigram = object_exists(*conn, "blocks_fts");
  if (!trigram) return trigram.failure();
  if (*trigram) return false;
  auto copied = run_rebuild(*conn, db_path, std::stop_token());
  if (!copied) return copied.failure();
  return true;
}

}  // namespace db

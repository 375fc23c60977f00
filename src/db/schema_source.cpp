#include "db/schema_source.h"

#include <sqlite3.h>

#include <cctype>
#include <optional>
#include <set>

namespace db {

namespace {

constexpr std::string_view kSchemaText =
#include "schema_sql.inc"
    ;

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The position after the whitespace and comments that start at `i`.
std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    if (std::isspace(static_cast<unsigned char>(s[i])) != 0) {
      ++i;
    } else if (s.compare(i, 2, "--") == 0) {
      std::size_t nl = s.find('\n', i);
      i = nl == std::string_view::npos ? s.size() : nl + 1;
    } else if (s.compare(i, 2, "/*") == 0) {
      std::size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else {
      break;
    }
  }
  return i;
}

// Reads a statement's head: its words (upper-cased) and the plain name after them.
struct Head {
  std::string_view s;
  std::size_t i = 0;

  std::string name() {
    i = skip_space(s, i);
    std::size_t start = i;
    while (i < s.size() && is_word_char(s[i])) ++i;
    return std::string(s.substr(start, i - start));
  }
  std::string word() {
    std::string w = name();
    for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return w;
  }
};

// The end of the quoted run that starts at `i` (after its closing quote).
std::size_t skip_quoted(std::string_view s, std::size_t i) {
  char close = s[i] == '[' ? ']' : s[i];
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] != close) continue;
    if (close != ']' && j + 1 < s.size() && s[j + 1] == close) {
      ++j;  // a doubled quote stands for itself
      continue;
    }
    return j + 1;
  }
  return s.size();
}

std::string_view trim(std::string_view s) {
  std::size_t b = skip_space(s, 0);
  std::size_t e = s.size();
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])) != 0) --e;
  return s.substr(b, e - b);
}

// The items of a table statement's column list, split at its top-level commas.
std::optional<std::vector<std::string_view>> table_items(std::string_view sql, std::size_t from) {
  std::size_t open = sql.find('(', from);
  if (open == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> items;
  int depth = 0;
  std::size_t start = open + 1;
  for (std::size_t i = open; i < sql.size();) {
    char c = sql[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      i = skip_quoted(sql, i);
      continue;
    }
    if (sql.compare(i, 2, "--") == 0 || sql.compare(i, 2, "/*") == 0) {
      i = skip_space(sql, i);
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) {
        items.push_back(trim(sql.substr(start, i - start)));
        return items;
      }
    } else if (c == ',' && depth == 1) {
      items.push_back(trim(sql.substr(start, i - start)));
      start = i + 1;
    }
    ++i;
  }
  return std::nullopt;
}

std::optional<std::vector<SchemaColumn>> table_columns(std::string_view sql, std::size_t from) {
  auto items = table_items(sql, from);
  if (!items) return std::nullopt;
  // Never destroyed, as the schema below: a thread may still read it while the process exits.
  static const auto& kConstraints =
      *new std::set<std::string>{"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"};
  std::vector<SchemaColumn> cols;
  for (std::string_view item : *items) {
    Head h{item};
    std::string first = h.word();
    if (first.empty()) return std::nullopt;  // a quoted or empty column name: not used here
    if (kConstraints.count(first) != 0) continue;
    cols.push_back({std::string(item.substr(0, first.size())), std::string(item)});
  }
  return cols;
}

// Reads one statement. The schema's CREATE statements all say IF NOT EXISTS.
common::Result<SchemaObject> read_statement(std::string_view sql) {
  SchemaObject obj;
  obj.sql = std::string(sql);
  Head h{sql};
  std::string w = h.word();
  if (w != "CREATE") return obj;  // PRAGMA
  w = h.word();
  if (w == "UNIQUE") w = h.word();
  if (w == "VIRTUAL") {
    if (h.word() != "TABLE") return common::Error{"unreadable statement: " + obj.sql};
    obj.kind = SchemaKind::kVirtualTable;
  } else if (w == "TABLE") {
    obj.kind = SchemaKind::kTable;
  } else if (w == "INDEX") {
    obj.kind = SchemaKind::kIndex;
  } else if (w == "VIEW") {
    obj.kind = SchemaKind::kView;
  } else if (w == "TRIGGER") {
    obj.kind = SchemaKind::kTrigger;
  } else {
    return common::Error{"unreadable statement: " + obj.sql};
  }
  if (h.word() != "IF" || h.word() != "NOT" || h.word() != "EXISTS") {
    return common::Error{"statement without IF NOT EXISTS: " + obj.sql};
  }
  obj.name = h.name();
  if (obj.name.empty()) return common::Error{"statement without a plain name: " + obj.sql};
  if (obj.kind == SchemaKind::kTable) {
    auto cols = table_columns(sql, h.i);
    if (!cols) return common::Error{"unreadable column list: " + obj.sql};
    obj.columns = std::move(*cols);
  }
  return obj;
}

// The statements of the text, each ending at the ";" that completes it.
common::Result<std::vector<SchemaObject>> read_text(std::string_view text) {
  std::vector<SchemaObject> out;
  std::size_t start = 0;
  std::size_t semi = 0;
  while ((semi = text.find(';', semi)) != std::string_view::npos) {
    ++semi;
    std::string piece(text.substr(start, semi - start));
    if (sqlite3_complete(piece.c_str()) == 0) continue;
    std::size_t body = skip_space(piece, 0);
    auto obj = read_statement(std::string_view(piece).substr(body, piece.size() - body - 1));
    if (!obj) return obj.failure();
    out.push_back(std::move(*obj));
    start = semi;
  }
  if (!trim(text.substr(start)).empty()) {
    return common::Error{"statement without a final \";\": " +
                         std::string(trim(text.substr(start)))};
  }
  return out;
}

// The type that sqlite_master gives an object of the kind.
std::string_view engine_type(SchemaKind kind) {
  switch (kind) {
    case SchemaKind::kTable:
    case SchemaKind::kVirtualTable:
      return "table";
    case SchemaKind::kIndex:
      return "index";
    case SchemaKind::kView:
      return "view";
    case SchemaKind::kTrigger:
      return "trigger";
    case SchemaKind::kOther:
      break;
  }
  return "";
}

// Makes a database from the text in memory and checks every statement read against it.
common::Status check_against_engine(std::vector<SchemaObject>& objects) {
  auto conn =
      Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
  if (!conn) return conn.failure();
  if (auto st = conn->exec(kSchemaText); !st) return st;
  auto st = conn->prepare("SELECT type, tbl_name FROM sqlite_master WHERE name = ?1");
  if (!st) return st.failure();
  for (SchemaObject& obj : objects) {
    if (obj.kind == SchemaKind::kOther) continue;
    st->reset();
    st->bind(1, obj.name);
    auto row = st->step();
    if (!row) return row.failure();
    if (!*row) return common::Error{"not made by the schema: " + obj.name};
    if (st->column_text(0) != engine_type(obj.kind))
      return common::Error{"read wrongly: " + obj.name};
    obj.table = st->column_text(1);
    if (obj.kind != SchemaKind::kTable) continue;
    auto names = conn->column_names(obj.name);
    if (!names) return names.failure();
    std::vector<std::string> read;
    for (const SchemaColumn& c : obj.columns) read.push_back(c.name);
    if (read != *names) return common::Error{"columns read wrongly: " + obj.name};
  }
  return common::ok_status();
}

common::Result<std::vector<SchemaObject>> load() {
  auto objects = read_text(kSchemaText);
  if (!objects) return objects;
  if (auto st = check_against_engine(*objects); !st) return st.failure();
  return objects;
}

}  // namespace

std::string_view schema_text() { return kSchemaText; }

const common::Result<std::vector<SchemaObject>>& schema_objects() {
  // Never destroyed: a thread still checking a database (the start-up repair of the
  // maintenance thread) may read it while the process exits and runs its static destructors.
  static const auto* objects = new common::Result<std::vector<SchemaObject>>(load());
  return *objects;
}

const SchemaObject* schema_object(std::string_view name) {
  const auto& objects = schema_objects();
  if (!objects) return nullptr;
  for (const SchemaObject& obj : *objects) {
    if (obj.name == name) return &obj;
  }
  return nullptr;
}

common::Status create_missing_table(Connection& conn, std::string_view table) {
  const auto& objects = schema_objects();
  if (!objects) return objects.failure();
  const SchemaObject* def = schema_object(table);
  if (def == nullptr || def->kind != SchemaKind::kTable) {
    return common::Error{"no such table in the schema: " + std::string(table)};
  }
  if (auto st = conn.exec(def->sql); !st) return st;
  for (const SchemaObject& obj : *objects) {
    if (obj.kind != SchemaKind::kIndex || obj.table != table) continue;
    if (auto st = conn.exec(obj.sql); !st) return st;
  }
  return common::ok_status();
}

}  // namespace db

// The project database's schema as the build compiled it in: runtime/core/schema.sql, the one
// definition of every table, index, view and trigger, read statement by statement. New
// databases are made from the whole text; older ones are brought up to it object by object.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/sqlite.h"

namespace db {

enum class SchemaKind { kTable, kVirtualTable, kIndex, kView, kTrigger, kOther };

// One column of a table: its name and its whole definition as written ("name TYPE ...").
struct SchemaColumn {
  std::string name;
  std::string definition;
};

// One statement of the schema, in the order the text runs them.
struct SchemaObject {
  SchemaKind kind = SchemaKind::kOther;
  std::string name;                   // empty for kOther (a PRAGMA)
  std::string table;                  // of a kIndex or kTrigger: the table it is on
  std::string sql;                    // the statement as written, without its final ";"
  std::vector<SchemaColumn> columns;  // of a kTable, in order
};

// The whole text, as compiled in.
std::string_view schema_text();

// Its statements. Read once per process and checked against a database made from the text (the
// same objects, the same columns); an error names what could not be read, which only a broken
// build can cause.
const common::Result<std::vector<SchemaObject>>& schema_objects();

// The statement that defines the named object; nullptr when the schema has none.
const SchemaObject* schema_object(std::string_view name);

// Creates the table and its indexes as the schema defines them when the database lacks them;
// does nothing otherwise. For stores that may meet a database made before their table existed.
// Errors are the engine's text, or "no such table in the schema: <name>".
common::Status create_missing_table(Connection& conn, std::string_view table);

}  // namespace db

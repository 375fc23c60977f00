#include "db/schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <set>
#include <thread>

#include "db/block_grams.h"
#include "db/connection.h"
#include "db/schema_source.h"
#include "support/db_test_env.h"
#include "support/old_layout.h"

namespace {

using namespace db_test;

// Looked for both in a fresh database and in one whose vault has no usable schema file.
const std::vector<std::string> kCoreTables = {
    "case_anomalies",      "block_vectors",   "case_redaction_entries",  "case_deliverables",
    "academic_citations",  "academic_claims", "academic_concepts",       "academic_concept_edges",
    "academic_flashcards", "case_groups",     "page_block_translations", "case_ignored_files",
    "case_semantic_plans"};

const std::vector<std::string> kCoreIndices = {
    "idx_anomalies_case_status",         "idx_block_vectors_case_model",
    "idx_redaction_case_enabled",        "idx_deliverables_case_kind",
    "idx_academic_citations_case_year",  "idx_academic_claims_case_topic",
    "idx_academic_concepts_case_tier",   "idx_academic_concept_edges_case",
    "idx_academic_flashcards_case_deck", "idx_pbt_page_lang"};

// `scalar` gives the value as text, hence the comparison with "1". Type and name are pasted into
// the SQL, so they must not contain quotes.
bool has_object(db::Connection& c, const std::string& type, const std::string& name) {
  return scalar(c, "SELECT COUNT(*) FROM sqlite_master WHERE type='" + type + "' AND name='" +
                       name + "'") == "1";
}

// The whole schema as text, in a fixed order so that two dumps can be compared directly. Indexes
// SQLite makes itself have a NULL statement, which COALESCE turns into an empty one.
std::string schema_dump(db::Connection& c) {
  std::string out;
  auto st =
      c.prepare("SELECT type, name, COALESCE(sql, '') FROM sqlite_master ORDER BY type, name");
  // The condition only guards against a failed prepare. The loop ends through the break, on an
  // error or when step reports no further row.
  while (st.ok()) {
    auto r = st->step();
    if (!r.ok() || !*r) break;
    out += st->column_text(0) + " " + st->column_text(1) + " " + st->column_text(2) + "\n";
  }
  return out;
}

TEST(EnsureSchema, FreshDatabaseGetsBaseAndCoreSchemaAtOnce) {
  Vault v;
  auto st = db::ensure_schema(v.db, v.root);
  ASSERT_TRUE(st.ok()) << st.error();

  auto c = open(v.db);
  for (const char* t : {"cases", "documents", "pages", "blocks", "blocks_fts", "raw_files",
                        "pending_verifications", "entities_persons", "entities_stamps",
                        "entities_finance", "entities_events", "embedding_meta"}) {
    EXPECT_TRUE(has_object(c, "table", t)) << t;
  }
  for (const auto& t : kCoreTables) EXPECT_TRUE(has_object(c, "table", t)) << t;
  for (const auto& i : kCoreIndices) EXPECT_TRUE(has_object(c, "index", i)) << i;

  auto cols = c.column_names("cases");
  ASSERT_TRUE(cols.ok());
  // Seven base columns and eighteen added ones, 25 in all. The checks of the last column below
  // hold because added columns go at the end, in order.
  EXPECT_EQ(cols->size(), 7u + 18u);
  EXPECT_EQ(cols->back(), "citation_style");
  EXPECT_EQ(c.column_names("documents")->back(), "pending_entity_preview");
  EXPECT_EQ(c.column_names("pages")->back(), "reading_direction");
  EXPECT_EQ(c.column_names("entities_persons")->back(), "appellate_role");

  // A completed check is recorded for the database, asked for here by its canonical path.
  EXPECT_TRUE(db::schema_recorded(std::filesystem::canonical(v.db)));
}

// The schema is compiled in: what the vault holds under core/schema.sql (the sidecar's copy)
// plays no part in the core's check.
TEST(EnsureSchema, NeedsNoSchemaFileInTheVault) {
  // An empty entry leaves the vault as the fixture made it, "missing" deletes the file, and the
  // last writes text that would fail if anyone ran it.
  for (const char* vault_copy :
       {"", "missing", "CREATE TABLE cases (id TEXT PRIMARY KEY);\nNOT SQL;"}) {
    Vault v;
    if (std::string(vault_copy) == "missing") {
      std::filesystem::remove(v.root / "core" / "schema.sql");
    } else if (*vault_copy != '\0') {
      write_file(v.root / "core" / "schema.sql", vault_copy);
    }
    auto st = db::ensure_schema(v.db, v.root);
    ASSERT_TRUE(st.ok()) << st.error();
    auto c = open(v.db);
    for (const auto& t : kCoreTables) EXPECT_TRUE(has_object(c, "table", t)) << t;
  }
}

// Every statement of the schema is read, and each object is defined once.
TEST(SchemaSource, ReadsEveryStatementOnce) {
  const auto& objects = db::schema_objects();
  ASSERT_TRUE(objects.ok()) << objects.error();
  std::set<std::string> names;
  std::size_t tables = 0;
  for (const db::SchemaObject& obj : *objects) {
    // Statements that define no table, index, trigger or view take no part in the check for
    // duplicate names.
    if (obj.kind == db::SchemaKind::kOther) continue;
    // insert reports false in `second` when the name was already there, that is, when an object is
    // defined twice.
    EXPECT_TRUE(names.insert(obj.name).second) << obj.name;
    if (obj.kind == db::SchemaKind::kTable) {
      ++tables;
      EXPECT_FALSE(obj.columns.empty()) << obj.name;
    }
    if (obj.kind == db::SchemaKind::kIndex) {
      EXPECT_NE(obj.table, "") << obj.name;
    }
  }
  // An exact count, so adding or removing a table in the schema means changing it here. Virtual
  // tables are a kind of their own and are not counted.
  EXPECT_EQ(tables, 35u);
  // The list of changes the rules extraction keeps: triggers with a WHEN clause and LIKE ...
  // ESCAPE.
  for (const char* name : {"rules_blocks_insert", "rules_events_delete", "rules_checks_delete"}) {
    // Trigger bodies contain semicolons of their own, so a reader that ended a statement at the
    // first one would cut them short.
    const db::SchemaObject* t = db::schema_object(name);
    ASSERT_NE(t, nullptr) << name;
    EXPECT_EQ(t->kind, db::SchemaKind::kTrigger) << name;
  }
  EXPECT_EQ(db::schema_object("rules_events_delete")->table, "entities_events");
  EXPECT_EQ(db::schema_object("rules_pending_docs")->kind, db::SchemaKind::kTable);
  const db::SchemaObject* forms = db::schema_object("case_redaction_forms");
  ASSERT_NE(forms, nullptr);
  ASSERT_EQ(forms->columns.size(), 4u);
  // The definition is kept word for word, including a CHECK with brackets, since it is the text a
  // missing column is added with.
  EXPECT_EQ(forms->columns[1].definition, "form_no INTEGER NOT NULL CHECK (form_no > 0)");
  const db::SchemaObject* cases = db::schema_object("cases");
  ASSERT_NE(cases, nullptr);
  // The commas inside the IN list must not be taken for the end of the column.
  EXPECT_EQ(cases->columns.back().definition,
            "citation_style TEXT NOT NULL DEFAULT 'gbt7714' CHECK (citation_style IN ('gbt7714', "
            "'apa7', 'clsci', 'ieee', 'bibtex'))");
  EXPECT_EQ(db::schema_object("blocks_grams_after_insert")->kind, db::SchemaKind::kTrigger);
  EXPECT_EQ(db::schema_object("blocks_grams_text")->kind, db::SchemaKind::kView);
  EXPECT_EQ(db::schema_object("blocks_fts")->kind, db::SchemaKind::kVirtualTable);
  EXPECT_EQ(db::schema_object("idx_pbt_page_lang")->table, "page_block_translations");
  // An unknown name gives a null pointer, so callers have to test before they use the result.
  EXPECT_EQ(db::schema_object("no_such_table"), nullptr);
}

TEST(EnsureSchema, RunningTwiceChangesNothing) {
  Vault v;
  ASSERT_TRUE(db::ensure_schema(v.db, v.root).ok());
  std::string before;
  {
    auto c = open(v.db);
    exec(c, "INSERT INTO cases (id, name) VALUES ('case_a', 'A')");
    // Taken after the insert, which changes rows but not the schema, so any difference later comes
    // from the second check.
    before = schema_dump(c);
  }
  ASSERT_TRUE(db::ensure_schema(v.db, v.root).ok());
  auto c = open(v.db);
  EXPECT_EQ(schema_dump(c), before);
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM cases"), "1");
}

// Rows of a pragma, one "a|b|c" line each.
std::vector<std::string> pragma_rows(db::Connection& c, const std::string& pragma) {
  std::vector<std::string> out;
  auto st = c.prepare("PRAGMA " + pragma);
  EXPECT_TRUE(st.ok()) << pragma << ": " << (st.ok() ? "" : st.error());
  while (st.ok()) {
    auto r = st->step();
    if (!r.ok() || !*r) break;
    std::string row;
    for (int i = 0; i < st->column_count(); ++i) {
      if (i) row += '|';
      // NULL is written out, so that a column without a default does not look like one whose
      // default is empty.
      row += st->column_is_null(i) ? "NULL" : st->column_text(i);
    }
    out.push_back(row);
  }
  return out;
}

// Everything a database's layout is: per object, its kind, its table and its statement (without
// whitespace, which an added column changes), and of a table its columns, keys and indexes with
// their columns. The engine's own shadow tables of the text indexes are left out.
std::map<std::string, std::vector<std::string>> shape(db::Connection& c) {
  std::map<std::string, std::vector<std::string>> out;
  auto st = c.prepare(
      "SELECT m.type, m.name, m.tbl_name, COALESCE(m.sql, '') FROM sqlite_master m WHERE "
      "m.name NOT IN (SELECT name FROM pragma_table_list WHERE type = 'shadow')");
  EXPECT_TRUE(st.ok());
  std::vector<std::pair<std::string, std::string>> objects;
  while (st.ok()) {
    auto r = st->step();
    if (!r.ok() || !*r) break;
    std::string sql = st->column_text(3);
    // The lambda takes unsigned char because isspace is undefined for negative values, which the
    // bytes of non-ASCII text can be.
    sql.erase(
        std::remove_if(sql.begin(), sql.end(), [](unsigned char ch) { return std::isspace(ch); }),
        sql.end());
    out[st->column_text(1)].push_back(st->column_text(0) + " on " + st->column_text(2) + ": " +
                                      sql);
    objects.emplace_back(st->column_text(0), st->column_text(1));
  }
  for (const auto& [type, name] : objects) {
    auto& rows = out[name];
    auto add = [&](const std::string& what, const std::string& pragma) {
      for (const std::string& row : pragma_rows(c, pragma)) rows.push_back(what + " " + row);
    };
    if (type == "table") {
      // table_xinfo also lists hidden and generated columns, which table_info leaves out.
      add("column", "table_xinfo(\"" + name + "\")");
      add("key", "foreign_key_list(\"" + name + "\")");
      add("index", "index_list(\"" + name + "\")");
    } else if (type == "index") {
      add("part", "index_xinfo(\"" + name + "\")");
    }
  }
  return out;
}

TEST(EnsureSchema, FreshAndMigratedOldDatabasesHaveTheSameLayout) {
  Vault fresh;
  ASSERT_TRUE(db::ensure_schema(fresh.db, fresh.root).ok());

  Vault old;
  {
    auto c = open(old.db);
    // An older layout with one project, so that the migration has to deal with a row as well as
    // with empty tables.
    exec(c, kOldLayoutSql);
    exec(c, "INSERT INTO cases (id, name) VALUES ('case_old', '旧课题')");
  }
  auto st = db::ensure_schema(old.db, old.root);
  ASSERT_TRUE(st.ok()) << st.error();

  auto fc = open(fresh.db);
  auto oc = open(old.db);
  auto fresh_shape = shape(fc);
  auto old_shape = shape(oc);
  // Guards against two nearly empty maps that would agree without proving anything.
  EXPECT_GT(fresh_shape.size(), 60u);
  for (const auto& [name, rows] : fresh_shape) {
    // operator[] adds an empty entry for an object the migrated database lacks, so a missing
    // object shows up as a difference.
    EXPECT_EQ(old_shape[name], rows) << "object " << name;
  }
  // The reverse direction, which finds objects that only the migrated database has.
  for (const auto& [name, rows] : old_shape) {
    EXPECT_TRUE(fresh_shape.count(name)) << "only in the migrated database: " << name;
  }
  // And the same as the schema the sidecar makes from the same file.
  Vault sidecar_made;
  {
    auto c = open(sidecar_made.db);
    // Runs the schema text itself on an empty database, without the check, so the compiled-in copy
    // and the file must describe the same layout.
    exec(c, read_file(fs::path(VT_SOURCE_DIR) / "runtime" / "core" / "schema.sql"));
    auto made = shape(c);
    EXPECT_EQ(made, fresh_shape);
  }
  // Old rows get the added columns' defaults.
  EXPECT_EQ(scalar(oc, "SELECT citation_style || '/' || trial_stage FROM cases"),
            "gbt7714/first_instance");
}

// Any table made before its last columns existed gets them back as a new database has them:
// each column at a table's end is dropped (with the indexes), as far as the engine lets one drop
// them, and one check restores the whole layout, in order and with each definition. (The tables
// are empty: what the engine refuses to add only to a table with rows, a non-constant default or
// NOT NULL without one, is the schema file's stated rule, not tested here.)
TEST(EnsureSchema, EveryTrailingColumnAndIndexIsRestored) {
  Vault fresh;
  ASSERT_TRUE(db::ensure_schema(fresh.db, fresh.root).ok());
  Vault older;
  ASSERT_TRUE(db::ensure_schema(older.db, older.root).ok());
  std::size_t dropped = 0;
  {
    auto c = open(older.db);
    const auto& objects = db::schema_objects();
    ASSERT_TRUE(objects.ok()) << objects.error();
    // Indexes go first, because SQLite refuses to drop a column that an index uses.
    for (const db::SchemaObject& obj : *objects) {
      if (obj.kind == db::SchemaKind::kIndex) exec(c, "DROP INDEX " + obj.name);
    }
    for (const db::SchemaObject& obj : *objects) {
      if (obj.kind != db::SchemaKind::kTable) continue;
      // Works from the last column towards the first and stops at the first refusal, so what is
      // left is always an unbroken front part and the restored columns return in the same order.
      // Column 0 stays, as a table cannot lose its only column.
      for (std::size_t i = obj.columns.size() - 1; i > 0; --i) {
        if (!c.exec("ALTER TABLE " + obj.name + " DROP COLUMN " + obj.columns[i].name)) break;
        ++dropped;
      }
    }
  }
  // Shows that the loop really removed columns; if each drop were refused, the comparison below
  // would pass for nothing.
  EXPECT_GT(dropped, 150u);
  ASSERT_TRUE(db::ensure_schema(older.db, older.root).ok());
  auto fc = open(fresh.db);
  auto oc = open(older.db);
  auto fresh_shape = shape(fc);
  auto older_shape = shape(oc);
  for (const auto& [name, rows] : fresh_shape) {
    EXPECT_EQ(older_shape[name], rows) << "object " << name;
  }
  // The loop above has already added an entry for any missing name, so a different size here can
  // only mean extra objects.
  EXPECT_EQ(older_shape.size(), fresh_shape.size());
}

// An old database whose trigram index has no triggers gets them, with the index built from its
// blocks, so later changes of old blocks keep it whole.
TEST(EnsureSchema, OldTrigramIndexWithoutTriggersIsRebuilt) {
  Vault v;
  {
    auto c = open(v.db);
    exec(c, kOldLayoutSql);
    exec(c, "INSERT INTO cases (id, name) VALUES ('case_old', '旧课题')");
    exec(c,
         "INSERT INTO blocks (id, case_id, content_text) VALUES ('blk_1', 'case_old', "
         "'借款利息按年计算'), ('blk_2', 'case_old', '买卖合同纠纷')");
  }
  ASSERT_TRUE(db::ensure_schema(v.db, v.root).ok());
  auto c = open(v.db);
  // Three characters, the shortest text a trigram index can find.
  const std::string hits =
      "SELECT COALESCE(group_concat(b.id), '') FROM blocks_fts f JOIN blocks b ON b.rowid = "
      "f.rowid WHERE blocks_fts MATCH '\"利息按\"'";
  // The block was there before the triggers, so this hit can only come from building the index out
  // of existing rows.
  EXPECT_EQ(scalar(c, hits), "blk_1");
  // Both changes touch rows written before the check, so the new triggers must remove entries that
  // the build made.
  exec(c, "UPDATE blocks SET content_text = '本金' WHERE id = 'blk_1'");
  exec(c, "DELETE FROM blocks WHERE id = 'blk_2'");
  EXPECT_EQ(scalar(c, hits), "");
  // With rank 1 the FTS5 command also compares an external-content index with its content table,
  // and the statement fails if they differ.
  exec(c, "INSERT INTO blocks_fts(blocks_fts, rank) VALUES ('integrity-check', 1)");
}

TEST(EnsureSchema, BackfillsGiveOldCasesTheirStageAndPartyRole) {
  Vault v;
  {
    auto c = open(v.db);
    exec(c, kOldLayoutSql);
    // A layout that already had the first ten added columns of `cases`.
    for (const char* sql :
         {"ALTER TABLE cases ADD COLUMN mcp_redact INTEGER NOT NULL DEFAULT 0 CHECK (mcp_redact IN "
          "(0, 1))",
          "ALTER TABLE cases ADD COLUMN practice_area TEXT NOT NULL DEFAULT 'general' CHECK "
          "(practice_area IN ('general', 'civil', 'criminal', 'administrative', 'non_litigation'))",
          "ALTER TABLE cases ADD COLUMN source_dir TEXT",
          "ALTER TABLE cases ADD COLUMN filing_dir TEXT",
          "ALTER TABLE cases ADD COLUMN local_mirror_dir TEXT",
          "ALTER TABLE cases ADD COLUMN mirror_synced_at TEXT",
          "ALTER TABLE cases ADD COLUMN client_side TEXT NOT NULL DEFAULT 'na' CHECK (client_side "
          "IN "
          "('na', 'plaintiff', 'defendant', 'claimant', 'respondent', 'defender', 'victim_rep'))",
          "ALTER TABLE cases ADD COLUMN filing_profile TEXT",
          "ALTER TABLE cases ADD COLUMN party_rules_version INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE cases ADD COLUMN group_name TEXT NOT NULL DEFAULT ''"}) {
      exec(c, sql);
    }
    // One row for each outcome: an administrative case, one outside litigation with no side, a
    // civil case whose client is a claimant, and a plain civil case.
    exec(
        c,
        "INSERT INTO cases (id, name, practice_area, client_side) VALUES "
        "('case_1', 'a', 'administrative', 'respondent'), ('case_2', 'b', 'non_litigation', 'na'), "
        "('case_3', 'c', 'civil', 'claimant'), ('case_4', 'd', 'civil', 'plaintiff')");
  }
  ASSERT_TRUE(db::ensure_schema(v.db, v.root).ok());
  auto c = open(v.db);
  struct Want {
    const char* id;
    const char* stage;
    const char* role;
  };
  // case_1 takes its stage from the practice area, and case_3 from being a claimant, which means
  // arbitration. case_4 keeps the default stage. The side is copied as the role, except that "na"
  // becomes an empty one.
  for (const Want& w :
       {Want{"case_1", "admin_review", "respondent"}, Want{"case_2", "non_litigation", ""},
        Want{"case_3", "arbitration", "claimant"}, Want{"case_4", "first_instance", "plaintiff"}}) {
    EXPECT_EQ(scalar(c, std::string("SELECT trial_stage FROM cases WHERE id='") + w.id + "'"),
              w.stage)
        << w.id;
    EXPECT_EQ(scalar(c, std::string("SELECT client_party_role FROM cases WHERE id='") + w.id + "'"),
              w.role)
        << w.id;
  }
  // Back-fills run only in the check that adds their column.
  exec(c, "UPDATE cases SET trial_stage = 'retrial' WHERE id = 'case_1'");
  ASSERT_TRUE(db::ensure_schema(v.db, v.root).ok());
  EXPECT_EQ(scalar(c, "SELECT trial_stage FROM cases WHERE id='case_1'"), "retrial");
}

TEST(EnsureSchema, MissingTableIsMadeAsTheSchemaDefinesIt) {
  Vault v;
  {
    auto c = open(v.db);
    exec(c, kOldLayoutSql);
    exec(c, "DROP TABLE documents");
  }
  ASSERT_TRUE(db::ensure_schema(v.db, v.root).ok());
  auto c = open(v.db);
  // The table is made with its 8 base and 20 added columns in one go, and its index follows.
  EXPECT_EQ(c.column_names("documents")->size(), 8u + 20u);
  EXPECT_TRUE(has_object(c, "index", "idx_documents_raw_file"));
}

TEST(EnsureSchema, FailedColumnStopsTheCheckAndNamesIt) {
  Vault v;
  {
    auto c = open(v.db);
    exec(c, kOldLayoutSql);
    exec(c, "DROP TABLE documents");
    // A view takes the table's name and has only id and case_id, so raw_file_id is the first
    // column found missing, and SQLite refuses to add a column to a view.
    exec(c, "CREATE VIEW documents AS SELECT id, case_id FROM raw_files");
  }
  auto st = db::ensure_schema(v.db, v.root);
  ASSERT_FALSE(st.ok());
  // The message names the table and column and ends with SQLite's own text, so this depends on the
  // engine's wording too.
  EXPECT_EQ(st.error(), "迁移 documents.raw_file_id 列失败: Cannot add a column to a view");
  // The steps before it stay applied.
  auto c = open(v.db);
  EXPECT_EQ(c.column_names("cases")->back(), "citation_style");
  // A check that stopped half-way is not recorded as done, although part of its work stays in the
  // database.
  EXPECT_FALSE(db::schema_recorded(std::filesystem::canonical(v.db)));
}

TEST(EnsureSchema, BlockTextIndexFollowsInsertUpdateAndDelete) {
  Vault v;
  ASSERT_TRUE(db::ensure_schema(v.db, v.root).ok());
  auto c = open(v.db);
  exec(c, "INSERT INTO cases (id, name) VALUES ('case_a', 'A')");
  exec(c,
       "INSERT INTO blocks (id, case_id, content_text) VALUES "
       "('blk_1', 'case_a', '原告与被告签订买卖合同纠纷一案'), ('blk_2', 'case_a', 'unrelated "
       "text')");
  // The inner double quotes make the text one phrase for FTS5, so a space in it is matched as a
  // character and not as a gap between two terms. With no hit group_concat gives NULL, read here
  // as empty.
  auto hits = [&](const std::string& q) {
    return scalar(c,
                  "SELECT group_concat(b.id) FROM blocks_fts f JOIN blocks b ON b.rowid = f.rowid "
                  "WHERE blocks_fts MATCH '\"" +
                      q + "\"'");
  };
  EXPECT_EQ(hits("买卖合同"), "blk_1");  // a substring in the middle of the text
  // The match starts inside one word and ends inside the next, which an index of whole words could
  // not find.
  EXPECT_EQ(hits("elated te"), "blk_2");

  exec(c, "UPDATE blocks SET content_text = '借款合同到期未还' WHERE id = 'blk_1'");
  EXPECT_EQ(hits("买卖合同"), "");
  EXPECT_EQ(hits("借款合同"), "blk_1");

  exec(c, "DELETE FROM blocks WHERE id = 'blk_2'");
  EXPECT_EQ(hits("elated te"), "");

  // Rows removed by deleting their project leave the index too.
  exec(c, "DELETE FROM cases WHERE id = 'case_a'");
  EXPECT_EQ(hits("借款合同"), "");
  exec(c, "INSERT INTO blocks_fts(blocks_fts, rank) VALUES ('integrity-check', 1)");
}

// Differences between the character-gram index and its definition (the view over `blocks`), as
// (term, block rowid) pairs that only one side has; empty when they agree.
std::string grams_differ_from_view(db::Connection& c) {
  exec(c, R"SQL(
    DROP TABLE IF EXISTS temp.grams_want; DROP TABLE IF EXISTS temp.grams_want_terms;
    DROP TABLE IF EXISTS temp.grams_have_terms;
    CREATE VIRTUAL TABLE temp.grams_want USING fts5(grams, content='', tokenize='ascii',
      detail='none', columnsize=0);
    INSERT INTO temp.grams_want(rowid, grams) SELECT block_rowid, grams FROM blocks_grams_text;
    CREATE VIRTUAL TABLE temp.grams_want_terms USING fts5vocab(temp, grams_want, instance);
    CREATE VIRTUAL TABLE temp.grams_have_terms USING fts5vocab(main, blocks_grams, instance);
  )SQL");
  // "missing" marks a term the view gives but the index lacks, "stale" one the index still holds.
  // Each is listed with its block's rowid, so a failure points at the block.
  return scalar(c, R"SQL(
    SELECT COALESCE(group_concat(side || ' ' || term || '@' || doc, ', '), '') FROM (
      SELECT 'missing' AS side, * FROM (SELECT term, doc FROM temp.grams_want_terms
                                        EXCEPT SELECT term, doc FROM temp.grams_have_terms)
      UNION ALL
      SELECT 'stale', * FROM (SELECT term, doc FROM temp.grams_have_terms
                              EXCEPT SELECT term, doc FROM temp.grams_want_terms)))SQL");
}

// Grams are stored as the hex of their UTF-8 bytes, so the word is lower-cased and turned into hex
// before matching: "aB" becomes "ab" and then 6162. lower() folds ASCII letters only. The inner
// query sorts by rowid, to give the ids a fixed order.
std::string gram_hits(db::Connection& c, const std::string& word) {
  auto st = c.prepare(
      "SELECT COALESCE(group_concat(id), '') FROM (SELECT b.id FROM blocks_grams g JOIN blocks b "
      "ON b.rowid = g.rowid WHERE blocks_grams MATCH hex(lower(?1)) ORDER BY b.rowid)");
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
  if (!st.ok()) return "";
  st->bind(1, word);
  auto r = st->step();
  EXPECT_TRUE(r.ok() && *r);
  return st->column_text(0);
}

TEST(EnsureSchema, BlockGramIndexFollowsInsertUpdateAndDelete) {
  Vault v;
  ASSERT_TRUE(db::ensure_schema(v.db, v.root).ok());
  auto c = open(v.db);
  exec(c, "INSERT INTO cases (id, name) VALUES ('case_a', 'A'), ('case_b', 'B')");
  // The texts cover a run of characters, two ASCII letters, a single character and an empty text,
  // which has no grams.
  exec(c,
       "INSERT INTO blocks (id, case_id, content_text) VALUES ('blk_1', 'case_a', '原告主张利息'), "
       "('blk_2', 'case_a', 'Ab'), ('blk_3', 'case_b', '利'), ('blk_4', 'case_b', '')");
  EXPECT_EQ(grams_differ_from_view(c), "");
  EXPECT_EQ(gram_hits(c, "利息"), "blk_1");
  EXPECT_EQ(gram_hits(c, "利"), "blk_1,blk_3");
  EXPECT_EQ(gram_hits(c, "息"), "blk_1");  // the last character
  EXPECT_EQ(gram_hits(c, "aB"), "blk_2");  // ASCII case folded, as LIKE does

  exec(c, "UPDATE blocks SET content_text = '本金' WHERE id = 'blk_1'");
  // Changes a column the index does not use; blk_2 must keep its entries, which the comparison
  // below confirms.
  exec(c, "UPDATE blocks SET block_index = 3 WHERE id = 'blk_2'");  // text unchanged
  EXPECT_EQ(gram_hits(c, "利息"), "");
  EXPECT_EQ(gram_hits(c, "本金"), "blk_1");
  EXPECT_EQ(grams_differ_from_view(c), "");

  exec(c, "DELETE FROM blocks WHERE id = 'blk_2'");
  exec(c, "DELETE FROM cases WHERE id = 'case_b'");  // its blocks go by cascade
  // blk_1 lost this character through the update and blk_3 went with its project, so no block may
  // be found.
  EXPECT_EQ(gram_hits(c, "利"), "");
  EXPECT_EQ(gram_hits(c, "ab"), "");
  EXPECT_EQ(grams_differ_from_view(c), "");
  // Without a rank this checks the index's inner structure; agreement with the blocks is what the
  // comparison above covers.
  exec(c, "INSERT INTO blocks_grams(blocks_grams) VALUES ('integrity-check')");
}

TEST(EnsureSchema, OldDatabaseGetsTheGramIndexOfItsBlocks) {
  Vault fresh;
  ASSERT_TRUE(db::ensure_schema(fresh.db, fresh.root).ok());

  Vault old;
  {
    auto c = open(old.db);
    exec(c, kOldLayoutSql);
    exec(c, "INSERT INTO cases (id, name) VALUES ('case_old', '旧课题')");
    exec(c,
         "INSERT INTO blocks (id, case_id, content_text) VALUES ('blk_1', 'case_old', "
         "'借款利息按年计算'), ('blk_2', 'case_old', 'Interest 12%'), ('blk_3', 'case_old', '息')");
  }
  {
    auto c = open(old.db);
    ASSERT_TRUE(db::has_block_grams(c).ok());
    // The old layout has no such index, so the one found after the check must have been built by
    // it.
    EXPECT_FALSE(*db::has_block_grams(c));
  }
  ASSERT_TRUE(db::ensure_schema(old.db, old.root).ok());

  auto oc = open(old.db);
  EXPECT_TRUE(*db::has_block_grams(oc));
  EXPECT_EQ(grams_differ_from_view(oc), "");
  EXPECT_EQ(gram_hits(oc, "利息"), "blk_1");
  EXPECT_EQ(gram_hits(oc, "息"), "blk_1,blk_3");
  // Punctuation is a gram like any other, and as hex it has no special meaning in the query.
  EXPECT_EQ(gram_hits(oc, "%"), "blk_2");
  // Building the index must not alter the blocks it reads.
  EXPECT_EQ(scalar(oc, "SELECT group_concat(content_text, '|') FROM blocks ORDER BY rowid"),
            "借款利息按年计算|Interest 12%|息");
  // New blocks follow, and the definitions are those a new database gets.
  exec(oc, "INSERT INTO blocks (id, case_id, content_text) VALUES ('blk_4', 'case_old', '利息')");
  EXPECT_EQ(gram_hits(oc, "利息"), "blk_1,blk_4");
  auto fc = open(fresh.db);
  // The underscore is a wildcard in LIKE, hence the escape. Indexes SQLite makes itself have no
  // statement and are left out.
  const std::string defs =
      "SELECT group_concat(type || ' ' || name || ': ' || sql, '\n') FROM (SELECT * FROM "
      "sqlite_master WHERE name LIKE 'blocks\\_grams%' ESCAPE '\\' AND sql IS NOT NULL ORDER BY "
      "name)";
  // Two empty results would also be equal, so the definitions must first be shown to exist.
  EXPECT_NE(scalar(fc, defs), "");
  EXPECT_EQ(scalar(oc, defs), scalar(fc, defs));
  // A second check leaves it as it is.
  ASSERT_TRUE(db::ensure_schema(old.db, old.root).ok());
  EXPECT_EQ(grams_differ_from_view(oc), "");
}

// Blocks written by another connection while the index of an existing database is being built
// are all in it afterwards, once each: the build takes the write lock and fills the index in the
// same transaction that adds the triggers.
TEST(EnsureSchema, GramIndexBuildMissesNoConcurrentWrite) {
  Vault v;
  {
    auto c = open(v.db);
    exec(c, kOldLayoutSql);
    exec(c, "INSERT INTO cases (id, name) VALUES ('case_w', 'W')");
    // 4000 blocks make the build long enough for the other connection to write in the meantime.
    exec(c, R"SQL(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)
      INSERT INTO blocks (id, case_id, content_text)
        SELECT 'seed_' || i, 'case_w', '第' || i || '条 借款利息按月支付，逾期加收违约金。' FROM n;
    )SQL");
  }
  std::atomic<int> written{0};
  std::atomic<bool> stop{false}, failed{false};
  // A plain string is enough: the thread is its only writer, and join orders those writes before
  // the read.
  std::string writer_error;  // read after join
  // The thread opens its own connection, as a separate writer would, and reports errors through
  // the shared variables instead of ending the test.
  std::thread writer([&] {
    auto c = db::open_conn(v.db);
    if (!c) {
      writer_error = c.error();
      failed = true;
      return;
    }
    // Writes on until the check is done, and a few more after it.
    for (int i = 0, after = 0; i < 20000 && after < 50; ++i) {
      auto st =
          c->execute("INSERT INTO blocks (id, case_id, content_text) VALUES (?1, 'case_w', ?2)",
                     "w_" + std::to_string(i), "写入" + std::to_string(i) + " 利息");
      // Mixes in deletes and updates of blocks that existed before the build: i = 35 deletes
      // seed_36 and changes seed_37. A seed that is already gone simply matches no row. Testing
      // `st` first keeps the earliest error.
      if (st && i % 7 == 0)
        st = c->execute("DELETE FROM blocks WHERE id = ?1", "seed_" + std::to_string(i + 1));
      if (st && i % 5 == 0) {
        st = c->execute("UPDATE blocks SET content_text = '改为本金' WHERE id = ?1",
                        "seed_" + std::to_string(i + 2));
      }
      if (!st) {
        writer_error = st.error();
        failed = true;
        return;
      }
      ++written;
      if (stop) ++after;
    }
  });
  while (written < 20 && !failed) std::this_thread::yield();
  // At least 20 writes are done by now, unless the writer failed, so the check starts while
  // writing is under way.
  const int before = written;
  auto st = db::ensure_schema(v.db, v.root);
  // Stop and join come before the assertions, because leaving the test with a running thread would
  // end the whole program.
  stop = true;
  writer.join();
  ASSERT_TRUE(st.ok()) << st.error();
  ASSERT_EQ(writer_error, "");
  EXPECT_GE(written, before + 50);  // it wrote on after the check
  auto c = open(v.db);
  EXPECT_EQ(grams_differ_from_view(c), "");
  // A second proof that does not use the view: the index must find as many blocks as a plain text
  // search does.
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM blocks_grams WHERE blocks_grams MATCH hex('利息')"),
            scalar(c, "SELECT COUNT(*) FROM blocks WHERE content_text LIKE '%利息%'"));
}

TEST(EnsureSchema, DeletingAProjectCascadesToItsRows) {
  Vault v;
  ASSERT_TRUE(db::ensure_schema(v.db, v.root).ok());
  auto c = open(v.db);
  exec(c, "INSERT INTO cases (id, name) VALUES ('case_a', 'A'), ('case_b', 'B')");
  // Both projects get the same set of linked rows, with the project id in each row id to keep them
  // unique.
  for (const char* id : {"case_a", "case_b"}) {
    std::string s = id;
    exec(c, "INSERT INTO documents (id, case_id) VALUES ('d_" + s + "', '" + s + "')");
    exec(c, "INSERT INTO pages (id, case_id, doc_id) VALUES ('p_" + s + "', '" + s + "', 'd_" + s +
                "')");
    exec(c, "INSERT INTO blocks (id, case_id, page_id) VALUES ('b_" + s + "', '" + s + "', 'p_" +
                s + "')");
    exec(c,
         "INSERT INTO case_anomalies (id, case_id, anomaly_type, title, description) VALUES "
         "('an_" +
             s + "', '" + s + "', 'date_conflict', 't', 'd')");
    exec(c,
         "INSERT INTO page_block_translations (block_id, page_id, case_id, target_lang, "
         "source_hash, translated_markdown) VALUES ('b_" +
             s + "', 'p_" + s + "', '" + s + "', 'en', 'h', 'x')");
  }
  exec(c, "DELETE FROM cases WHERE id = 'case_a'");
  for (const char* t :
       {"documents", "pages", "blocks", "case_anomalies", "page_block_translations"}) {
    // One row of two must be left in each table: none would mean the delete reached the other
    // project, two that the cascade missed the table.
    EXPECT_EQ(scalar(c, std::string("SELECT COUNT(*) FROM ") + t), "1") << t;
  }
}

TEST(EnsureSchema, ProjectCountsUseIndices) {
  Vault v;
  ASSERT_TRUE(db::ensure_schema(v.db, v.root).ok());
  auto c = open(v.db);
  for (const char* q :
       {"SELECT COUNT(*) FROM documents WHERE case_id = 'x'",
        "SELECT COUNT(*) FROM pages WHERE case_id = 'x'",
        "SELECT COUNT(*) FROM blocks WHERE case_id = 'x'",
        "SELECT COUNT(*) FROM pending_verifications WHERE case_id = 'x' AND status = 'pending' AND "
        "item_category = 'low_confidence'",
        "SELECT COUNT(*) FROM entities_stamps WHERE case_id = 'x'",
        "SELECT COUNT(*) FROM entities_finance WHERE case_id = 'x'",
        "SELECT COUNT(*) FROM entities_persons WHERE case_id = 'x' AND COALESCE(person_role, "
        "'other') != 'excluded'",
        "SELECT COUNT(*) FROM entities_events WHERE case_id = 'x'",
        "SELECT COUNT(*) FROM case_anomalies WHERE case_id = 'x' AND status = 'open'",
        "SELECT COUNT(*) FROM case_redaction_entries WHERE case_id = 'x' AND enabled = 1",
        "SELECT id FROM cases ORDER BY created_at DESC, id ASC"}) {
    std::string plan;
    // Gives SQLite's plan without running the query; the fourth column, index 3, holds the
    // description of each step.
    auto st = c.prepare(std::string("EXPLAIN QUERY PLAN ") + q);
    ASSERT_TRUE(st.ok()) << st.error();
    while (true) {
      auto r = st->step();
      if (!r.ok() || !*r) break;
      plan += st->column_text(3) + "; ";
    }
    // Matches both an ordinary and a covering index. A plan that only scans the table would not
    // contain the word.
    EXPECT_NE(plan.find("INDEX"), std::string::npos) << q << " -> " << plan;
    // A temporary B-tree means a separate sorting step. The last query has an ORDER BY, so its
    // index must already supply that order, including the tie-break on id.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << q << " -> " << plan;
  }
}

}  // namespace

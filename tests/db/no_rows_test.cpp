// A read that needed a row and found none fails with its kind, db.no_rows, which every wrap keeps:
// the interface words it in the user's language, the core's text only on the detail line.
#include <gtest/gtest.h>

#include "../support/error_kinds_table.h"
#include "db/connection.h"
#include "db/sqlite.h"
#include "support/db_test_env.h"

namespace {

using db_test::TempDir;

TEST(NoRows, a_read_that_finds_no_row_is_of_its_kind_and_wraps_keep_it) {
  TempDir dir;
  auto conn = db::open_conn(dir.path() / "t.db");
  ASSERT_TRUE(conn.ok()) << conn.error();
  ASSERT_TRUE(conn->exec("CREATE TABLE t (id TEXT)").ok());
  auto st = conn->prepare("SELECT id FROM t WHERE id = ?1");
  ASSERT_TRUE(st.ok()) << st.error();
  st->bind(1, "gone");
  auto row = st->step_row();
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(row.error_kind(), "db.no_rows");
  EXPECT_EQ(common::error_field(row.failure().kind.fields, "detail"), db::kNoRowsText);

  const common::Error wrapped = common::with_words("研究课题不存在: ", row.failure());
  EXPECT_EQ(wrapped.kind.name, "db.no_rows");
  EXPECT_EQ(wrapped.text, "研究课题不存在: Query returned no rows");
  const common::Error missing = db::missing_row("脱敏规则不存在: r1", row.failure());
  EXPECT_EQ(missing.kind.name, "db.no_rows");
  EXPECT_EQ(missing.text.substr(0, missing.text.find('\n')), "脱敏规则不存在: r1");
  // Another failure passes through missing_row unchanged, kind included.
  const common::Error busy =
      db::missing_row("x", common::kinded_error(db::DbErrorKind::kBusy, "b"));
  EXPECT_EQ(busy.kind.name, "db.busy");
  EXPECT_EQ(busy.text, "b");
}

TEST(NoRows, the_kind_is_in_the_shared_table_with_its_text) {
  auto left = error_kinds_table();
  check_error_kinds(
      {db::DbErrorKind::kNoRows},
      [](db::DbErrorKind, const common::ErrorFields&) { return db::no_rows_error(); }, left);
}

// A write the table's rules refuse is worded by the rule it broke; the engine's text ("CHECK
// constraint failed") stays on the detail line, never the first. (A foreign key refused is a
// missing parent, below.)
TEST(Constraint, a_refused_write_is_of_its_kind_with_its_rule_never_the_engines_text_alone) {
  TempDir dir;
  auto conn = db::open_conn(dir.path() / "t.db");
  ASSERT_TRUE(conn.ok()) << conn.error();
  ASSERT_TRUE(conn->exec("CREATE TABLE p (id TEXT PRIMARY KEY);"
                         "CREATE TABLE c (id TEXT UNIQUE NOT NULL, p TEXT REFERENCES p(id), "
                         "n INTEGER CHECK (n > 0));"
                         "INSERT INTO p VALUES ('p1'); INSERT INTO c VALUES ('c1', 'p1', 1);")
                  .ok());
  struct Case {
    const char* sql;
    const char* rule;
  } cases[] = {
      {"INSERT INTO c VALUES ('c2', 'p1', 0)", "check"},
      {"INSERT INTO c VALUES ('c1', 'p1', 1)", "unique"},
      {"INSERT INTO c VALUES (NULL, 'p1', 1)", "not_null"},
  };
  for (const auto& c : cases) {
    auto r = conn->execute(c.sql);
    ASSERT_FALSE(r.ok()) << c.sql;
    EXPECT_EQ(r.error_kind(), "db.constraint") << r.error();
    EXPECT_EQ(common::error_field(r.failure().kind.fields, "rule"), c.rule) << c.sql;
    const std::string first = r.error().substr(0, r.error().find('\n'));
    EXPECT_EQ(first.find("constraint"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("constraint failed"), std::string::npos) << r.error();
    // A batch that fails the same way says the same.
    auto batch = conn->exec(c.sql);
    EXPECT_EQ(batch.error_kind(), "db.constraint") << batch.error();
  }
  auto left = error_kinds_table();
  check_error_kinds(
      {db::DbErrorKind::kConstraint},
      [](db::DbErrorKind, const common::ErrorFields& f) {
        return db::constraint_error(common::error_field(f, "rule"),
                                    common::error_field(f, "detail"));
      },
      left);
}

}  // namespace

namespace {

// A write for a project another window deleted meanwhile: no SQLite text for the user, a kind.
TEST(MissingParent, a_write_for_a_deleted_project_is_of_its_kind_with_the_engines_text_as_detail) {
  TempDir dir;
  auto conn = db::open_conn(dir.path() / "t.db");
  ASSERT_TRUE(conn.ok()) << conn.error();
  ASSERT_TRUE(conn->exec("CREATE TABLE p (id TEXT PRIMARY KEY);"
                         "CREATE TABLE c (id TEXT, p TEXT REFERENCES p(id) ON DELETE CASCADE)")
                  .ok());
  auto done = conn->execute("INSERT INTO c (id, p) VALUES (?1, ?2)", "r1", "case_gone");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error_kind(), "db.missing_parent");
  EXPECT_EQ(common::error_field(done.failure().kind.fields, "detail"), "FOREIGN KEY constraint failed");
  EXPECT_EQ(done.error().substr(0, done.error().find('\n')), db::kMissingParentWords);
  // A batch of statements says so too.
  auto batch = conn->exec("INSERT INTO c (id, p) VALUES ('r2', 'case_gone')");
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error_kind(), "db.missing_parent");
}

TEST(MissingParent, the_kind_is_in_the_shared_table_with_its_text) {
  TempDir dir;
  auto conn = db::open_conn(dir.path() / "t.db");
  ASSERT_TRUE(conn.ok()) << conn.error();
  ASSERT_TRUE(conn->exec("CREATE TABLE p (id TEXT PRIMARY KEY);"
                         "CREATE TABLE c (p TEXT REFERENCES p(id))")
                  .ok());
  auto left = error_kinds_table();
  check_error_kinds(
      {db::DbErrorKind::kMissingParent},
      [&](db::DbErrorKind, const common::ErrorFields&) {
        return conn->execute("INSERT INTO c (p) VALUES ('x')").failure();
      },
      left);
}

}  // namespace

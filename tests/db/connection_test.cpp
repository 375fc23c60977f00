#include "db/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>
#include <vector>

#include "db/schema.h"
#include "support/db_test_env.h"

namespace {

using namespace db_test;
namespace fs = std::filesystem;

TEST(OpenConn, CreatesFolderAndAppliesFixedSettings) {
  TempDir d;
  fs::path db = d.path() / "a" / "b" / "x.db";
  auto c = open(db);
  EXPECT_TRUE(fs::exists(db));
  // WAL mode is stored in the database file, but the other three settings belong to a connection,
  // so they have to be read through the connection that was just opened.
  EXPECT_EQ(scalar(c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(c, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(scalar(c, "PRAGMA busy_timeout"), "60000");
  EXPECT_EQ(scalar(c, "PRAGMA synchronous"), "1");  // NORMAL
}

TEST(OpenConn, ReportsTheFailedStep) {
  TempDir d;
  // A regular file stands where the parent folder would have to be, so the directory step fails
  // before SQLite gets a path to open.
  write_file(d.path() / "file", "x");
  auto under_file = db::open_conn(d.path() / "file" / "x.db");
  ASSERT_FALSE(under_file.ok());
  // Searching backwards from position 0 can match only at the start, so this fixes the prefix and
  // leaves the detail after it free.
  EXPECT_EQ(under_file.error().rfind("创建数据库目录失败: ", 0), 0u) << under_file.error();

  auto a_folder = db::open_conn(d.path());
  ASSERT_FALSE(a_folder.ok());
  EXPECT_EQ(a_folder.error().rfind("打开数据库失败: ", 0), 0u) << a_folder.error();
}

TEST(OpenConn, NotADatabaseFailsAtThePragmas) {
  TempDir d;
  write_file(d.path() / "junk.db", std::string(8192, 'j'));
  auto c = db::open_conn(d.path() / "junk.db");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().rfind("初始化 SQLite PRAGMA 失败: ", 0), 0u) << c.error();
}

// Another connection that changes the schema each time this one compiles a statement makes the
// engine give up on it (SQLITE_SCHEMA, after as many compilations as it tries); once the changes
// stop, the statement runs, and runs once.
TEST(SchemaChanges, AStatementTheEngineGaveUpOnRunsOnceTheChangesStop) {
  TempDir d;
  const fs::path db = d.path() / "x.db";
  auto writer = db::open_conn(db);
  ASSERT_TRUE(writer.ok()) << writer.error();
  ASSERT_TRUE(writer->exec("CREATE TABLE t (x INTEGER)").ok());
  auto changer = db::open_conn(db);
  ASSERT_TRUE(changer.ok()) << changer.error();
  // State handed to the callback through its void pointer. The field left counts the changes still
  // to attempt, while made counts the tables created and also numbers the next one.
  struct Changes {
    db::Connection* by = nullptr;
    int left = 0;
    int made = 0;
  } changes{&*changer, 120};
  // SQLite calls the authorizer while it compiles a statement, which puts the schema change
  // between compiling and running. The hook belongs to writer alone, so the changer's own CREATE
  // TABLE does not call it again.
  sqlite3_set_authorizer(
      writer->raw(),
      [](void* p, int action, const char*, const char*, const char*, const char*) {
        auto* c = static_cast<Changes*>(p);
        if (action == SQLITE_INSERT && c->left > 0) {
          --c->left;
          // The names run c0, c1, c2 and so on. The number moves on only after a success, so a
          // refused creation would try the same name next time.
          if (c->by->exec("CREATE TABLE c" + std::to_string(c->made) + " (x)").ok()) ++c->made;
        }
        return SQLITE_OK;
      },
      &changes);
  auto done = writer->execute("INSERT INTO t (x) VALUES (?1)", 7);
  // The hook comes off before the first ASSERT can return, because changes is declared after
  // writer and is destroyed before it.
  sqlite3_set_authorizer(writer->raw(), nullptr, nullptr);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(changes.left, 0);
  EXPECT_EQ(changes.made, 120);
  // Joining all rows shows the count as well as the value: an insert that ran twice would give
  // "7,7".
  EXPECT_EQ(scalar(*writer, "SELECT group_concat(x) FROM t"), "7");
}

TEST(EnsureSchemaOnce, RecordedLargeFileTakesTheFastPath) {
  Vault v;
  ASSERT_TRUE(db::ensure_schema_once(v.db, v.root).ok());
  ASSERT_GE(fs::file_size(v.db), db::kEnsuredMinFileSize);

  // Replacing the recorded file by another of 4,096 bytes or more: no check runs, so not even
  // garbage is noticed.
  fs::remove(v.db);
  write_file(v.db, std::string(4096, 'g'));
  // Success here means the content was not read, since the full check rejects the same garbage at
  // 4,095 bytes in the next test.
  EXPECT_TRUE(db::ensure_schema_once(v.db, v.root).ok());
}

TEST(EnsureSchemaOnce, SmallFileAlwaysGetsTheFullCheck) {
  Vault v;
  ASSERT_TRUE(db::ensure_schema_once(v.db, v.root).ok());
  // 4,095 bytes: below the threshold, so the full check runs and finds no database.
  fs::remove(v.db);
  write_file(v.db, std::string(4095, 'g'));
  // The path was already recorded by the first call, so this failure shows that a small size
  // outweighs the record.
  EXPECT_FALSE(db::ensure_schema_once(v.db, v.root).ok());
  // An empty file is an empty database: the full check builds it.
  fs::remove(v.db);
  write_file(v.db, "");
  ASSERT_TRUE(db::ensure_schema_once(v.db, v.root).ok());
  auto c = open(v.db);
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'case_groups'"), "1");
}

TEST(EnsureSchemaOnce, LinkAndTargetShareOneRecord) {
  Vault v;
  ASSERT_TRUE(db::ensure_schema_once(v.db, v.root).ok());
  fs::path link = v.dir.path() / "link.db";
  fs::create_symlink(v.db, link);
  // The link itself was not passed to ensure_schema_once. Resolving it leads to the file that was,
  // so the record is found under the resolved path.
  EXPECT_TRUE(db::schema_recorded(fs::canonical(link)));
}

TEST(EnsureSchemaOnce, ConcurrentFirstChecksOfOnePathAllSucceed) {
  for (int round = 0; round < 3; ++round) {
    Vault v;
    constexpr int kThreads = 8;
    // Each thread writes only its own slot and the vector keeps its size, so no lock is needed;
    // the slots are read after the joins.
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        auto st = db::ensure_schema_once(v.db, v.root);
        if (!st.ok()) errors[i] = st.error();
      });
    }
    for (auto& t : threads) t.join();
    for (const auto& e : errors) EXPECT_EQ(e, "");
    auto c = open(v.db);
    // This looks at the last column, so a column added to cases after citation_style means
    // changing this line too.
    EXPECT_EQ(c.column_names("cases")->back(), "citation_style");
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'case_semantic_plans'"),
              "1");
  }
}

TEST(EnsureSchemaOnce, ConcurrentMigrationsOfAnOldDatabaseNeverRace) {
  Vault v;
  {
    auto c = open(v.db);
    // An older layout: cases has no citation_style and documents has no pending_entity_preview.
    // Two threads that both found a column missing and both added it would make SQLite report a
    // duplicate column, which would land in errors.
    exec(c,
         "CREATE TABLE cases (id TEXT PRIMARY KEY, name TEXT NOT NULL, case_number TEXT, "
         "security_level TEXT NOT NULL DEFAULT 'local_only', mcp_enabled INTEGER NOT NULL DEFAULT "
         "0, "
         "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT "
         "CURRENT_TIMESTAMP);"
         "CREATE TABLE documents (id TEXT PRIMARY KEY, case_id TEXT NOT NULL);"
         "CREATE TABLE pages (id TEXT PRIMARY KEY, case_id TEXT NOT NULL);"
         "CREATE TABLE blocks (id TEXT PRIMARY KEY, case_id TEXT NOT NULL, content_text TEXT);"
         "CREATE TABLE entities_persons (id TEXT PRIMARY KEY, case_id TEXT NOT NULL, name TEXT NOT "
         "NULL);"
         "CREATE TABLE raw_files (id TEXT PRIMARY KEY, case_id TEXT NOT NULL, file_rel_path TEXT, "
         "file_hash TEXT, file_name TEXT, file_type TEXT);"
         "CREATE TABLE pending_verifications (id TEXT PRIMARY KEY, case_id TEXT, block_id TEXT, "
         "item_category TEXT, status TEXT, lawyer_note TEXT, verified_at TEXT);");
  }
  constexpr int kThreads = 8;
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto st = db::ensure_schema_once(v.db, v.root);
      if (!st.ok()) errors[i] = st.error();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  auto c = open(v.db);
  EXPECT_EQ(c.column_names("documents")->back(), "pending_entity_preview");
}

}  // namespace

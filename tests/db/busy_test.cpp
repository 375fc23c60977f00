// Another process writing to the same database file (an import's sidecar, another window's core):
// a transaction that reads before it writes waits for it, and a database busy for longer than the
// wait answers words of its own kind, the engine's text only on a detail line.
#include <gtest/gtest.h>
#include <chrono>
#include <string>

#include "../support/child_output.h"
#include "../support/error_kinds_table.h"
#include "../support/test_python.h"
#include "db/connection.h"
#include "db/sqlite.h"
#include "proc_util/process.h"
#include "support/db_test_env.h"

namespace {

namespace fs = std::filesystem;
using db_test::TempDir;

// A second process that takes the write lock, says "held" and keeps it for `seconds`.
class LockHolder {
 public:
  LockHolder(const fs::path& db, double seconds) {
    proc_util::Command c;
    c.program = test_support::test_python();
    c.args = {"-c",
              "import sqlite3, sys, time\n"
              "conn = sqlite3.connect(sys.argv[1], timeout=30, isolation_level=None)\n"
              "conn.execute('BEGIN IMMEDIATE')\n"
              "conn.execute('INSERT INTO t (v) VALUES (0)')\n"
              "print('held', flush=True)\n"
              "time.sleep(float(sys.argv[2]))\n"
              "conn.execute('COMMIT')\n",
              db.string(), std::to_string(seconds)};
    c.in = proc_util::Stdio::kNull;
    c.out = proc_util::Stdio::kPipe;
    c.err = proc_util::Stdio::kNull;
    auto started = proc_util::spawn_owned(c);
    if (!started) return;
    child_.emplace(std::move(*started));
    holding_ = test_support::wait_for_word(*child_, "held");
  }
  ~LockHolder() {
    if (child_) (void)child_->wait();
  }
  bool holding() const { return holding_; }

 private:
  std::optional<proc_util::Child> child_;
  bool holding_ = false;
};

// A database file with one table, and a connection of this process to it while another process
// holds its write lock for `seconds`.
struct BesideAWriter {
  explicit BesideAWriter(double seconds) : holder(with_table(db), seconds) {
    auto opened = db::open_conn(db);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
    if (opened) conn = std::move(*opened);
  }
  static const fs::path& with_table(const fs::path& db) {
    auto made = db::open_conn(db);
    EXPECT_TRUE(made.ok());
    if (made) {
      EXPECT_TRUE(made->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)").ok());
    }
    return db;
  }
  TempDir dir;
  fs::path db = dir.path() / "v.db";
  LockHolder holder;
  db::Connection conn;
};

TEST(BusyDatabase, a_write_that_reads_first_waits_for_another_process_instead_of_failing) {
  BesideAWriter w(1.0);
  ASSERT_TRUE(w.holder.holding());
  db::Connection* conn = &w.conn;
  auto tx = db::Transaction::begin(*conn);
  ASSERT_TRUE(tx.ok()) << tx.error();
  auto st = conn->prepare("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(st->step_row().ok());
  auto inserted = conn->execute("INSERT INTO t (v) VALUES (1)");
  ASSERT_TRUE(inserted.ok()) << inserted.error();
  ASSERT_TRUE(tx->commit().ok());
}

TEST(BusyDatabase, a_database_busy_beyond_the_wait_answers_words_with_the_engines_text_as_detail) {
  BesideAWriter w(2.0);
  ASSERT_TRUE(w.holder.holding());
  db::Connection* conn = &w.conn;
  ASSERT_TRUE(conn->set_busy_timeout_ms(50).ok());
  struct Case {
    const char* what;
    std::function<common::Error()> run;
  };
  const std::vector<Case> cases = {
      {"a statement", [&] { return conn->execute("INSERT INTO t (v) VALUES (2)").failure(); }},
      {"a transaction's start", [&] { return db::Transaction::begin(*conn).failure(); }},
      {"a batch", [&] { return conn->exec("INSERT INTO t (v) VALUES (3)").failure(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const common::Error e = c.run();
    EXPECT_EQ(e.kind.name, "db.busy");
    EXPECT_EQ(e.text.substr(0, e.text.find('\n')), db::kBusyWords);
    EXPECT_EQ(e.text.substr(e.text.find('\n') + 1), "详情：database is locked");
    EXPECT_EQ(common::error_field(e.kind.fields, "detail"), "database is locked");
    expect_table_sample(e);
    // A caller's words go before the text; the kind stays with it.
    const common::Error wrapped = common::with_words("删除文献失败: ", e);
    EXPECT_EQ(wrapped.kind.name, "db.busy");
    EXPECT_TRUE(wrapped.text.starts_with("删除文献失败: 课题文献库正忙")) << wrapped.text;
  }
}

}  // namespace

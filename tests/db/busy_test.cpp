// Another process writing to the same database file (an import's sidecar, another window's core):
// a transaction that reads before it writes waits for it, and a database busy for longer than the
// wait answers words of its own kind, the engine's text only on a detail line.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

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
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.find("held") == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{child_->stdout_fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[64];
      const ssize_t n = ::read(child_->stdout_fd(), buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    holding_ = seen.find("held") != std::string::npos;
  }
  ~LockHolder() {
    if (child_) (void)child_->wait();
  }
  bool holding() const { return holding_; }

 private:
  std::optional<proc_util::Child> child_;
  bool holding_ = false;
};

fs::path make_db(const TempDir& dir) {
  const fs::path db = dir.path() / "v.db";
  auto conn = db::open_conn(db);
  EXPECT_TRUE(conn.ok());
  EXPECT_TRUE(conn->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)").ok());
  return db;
}

TEST(BusyDatabase, a_write_that_reads_first_waits_for_another_process_instead_of_failing) {
  TempDir dir;
  const fs::path db = make_db(dir);
  LockHolder holder(db, 1.0);
  ASSERT_TRUE(holder.holding());
  auto conn = db::open_conn(db);
  ASSERT_TRUE(conn.ok()) << conn.error();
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
  TempDir dir;
  const fs::path db = make_db(dir);
  LockHolder holder(db, 2.0);
  ASSERT_TRUE(holder.holding());
  auto conn = db::open_conn(db);
  ASSERT_TRUE(conn.ok()) << conn.error();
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
    // A caller's words go before the text; the kind stays with it.
    const common::Error wrapped = common::with_words("删除文献失败: ", e);
    EXPECT_EQ(wrapped.kind.name, "db.busy");
    EXPECT_TRUE(wrapped.text.starts_with("删除文献失败: 课题文献库正忙")) << wrapped.text;
  }
}

}  // namespace

// The per-user background service: its unit text, and the ensure steps against a stub
// systemctl and a real server.
#include "mcp/service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "mcp/http_config.h"
#include "mcp/http_server.h"
#include "mcp/invocation.h"
#include "mcp_test_env.h"
#include "platform/user_service.h"
#include "proc_util/process.h"
#include "proc_util/python_command.h"

namespace {

namespace fs = std::filesystem;
using mcp_test::read_file;
using mcp_test::write_file;

// Tests how the background service is set up: the text of its unit, and what the ensure step does
// with a current unit, a changed unit and a port held by another program. The fixture saves a
// configuration with a free port in a temporary vault, and both the ensure step and the server
// started here work from that file. The stub systemctl starts nothing, so a test that needs a
// healthy server runs one itself, and the stub's log shows which calls were made and in what
// order.
class Service : public ::testing::Test {
 protected:
  // Must stay above config: members are initialised in order of declaration, and config's
  // initialiser uses env.
  mcp_test::Env env;
  mcp::PersistedMcpHttpConfig config = [this] {
    auto c = mcp::load_or_init_mcp_http_config(env.state());
    // The salt shifts the start of the search: process id 5000 gives 20000 + (5000 + 2000) % 12000
    // = 27000.
    c.port = mcp::pick_available_mcp_port(mcp_test::test_port_base(2000));
    EXPECT_TRUE(mcp::save_mcp_http_config(env.vault(), c));
    return c;
  }();

  // The server as the service manager would run it: from the configuration file.
  proc_util::Child run_as_service() {
    auto inv = mcp::resolve_mcp_invocation(env.state());
    proc_util::Command c = proc_util::python_command(inv.command);
    for (const auto& a : inv.args) c.arg(a);
    // Port and token are not passed here; the server takes them from the file the fixture has
    // saved.
    c.arg("--transport")
        .arg("http")
        .arg("--config-file")
        .arg(mcp::mcp_http_config_path(env.vault()).string());
    c.in = proc_util::Stdio::kNull;
    c.out = proc_util::Stdio::kNull;
    c.err = proc_util::Stdio::kNull;
    auto child = proc_util::spawn_owned(c);
    EXPECT_TRUE(child);
    // The spawn returns before the server listens, so wait until it answers on the configured port
    // with the configured token.
    EXPECT_TRUE(mcp_test::eventually(
        [&] { return mcp::probe_local_mcp_http_health(config.port, config.token); }));
    // The caller owns the child from here on and ends it with kill_group and wait.
    return std::move(*child);
  }
};

TEST_F(Service, UnitTextIsStableAndPassesSystemdVerification) {
  auto a = mcp::mcp_service_unit_text(env.state());
  auto b = mcp::mcp_service_unit_text(env.state());
  ASSERT_TRUE(a) << a.error();
  // The ensure step leaves a matching unit alone and rewrites a different one, so text that varied
  // between calls would cause needless restarts.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(mcp::mcp_user_unit_path(),
            env.home() / ".config" / "systemd" / "user" / "dev.korvath.vantrel.mcp.service");
  EXPECT_NE(a->find("\"--transport\" \"http\" \"--config-file\""), std::string::npos);
  // With port and token kept out of the arguments, the unit can stay the same when either of them
  // changes.
  EXPECT_EQ(a->find("--port"), std::string::npos);
  EXPECT_EQ(a->find("--token"), std::string::npos);
  EXPECT_NE(a->find("StandardError=append:" +
                    (env.vault() / "out/vault/mcp_daemon_vantrel.err.log").string()),
            std::string::npos);
  EXPECT_NE(a->find("Restart=always\n"), std::string::npos);
  EXPECT_NE(a->find("WantedBy=default.target\n"), std::string::npos);
  // The check by systemd itself runs only where the tool is installed.
  if (fs::exists("/usr/bin/systemd-analyze")) {
    fs::path unit = env.root() / "dev.korvath.vantrel.mcp.service";
    write_file(unit, *a);
    proc_util::Command c;
    c.program = "/usr/bin/systemd-analyze";
    c.args = {"verify", "--man=no", unit.string()};
    c.in = proc_util::Stdio::kNull;
    c.out = proc_util::Stdio::kPipe;
    c.err = proc_util::Stdio::kPipe;
    auto r = proc_util::run(c);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->status.success()) << r->out << r->err;
  }
}

TEST(UnitText, QuotingOfEveryArgument) {
  platform::UserService s;
  s.name = "x";
  s.description = "100% read-only";
  // Doubling $ and % keeps systemd from expanding $HOME and %h. The quote and the backslash each
  // get a backslash, and the real line break becomes a backslash and an n, so ExecStart stays on
  // one line.
  s.arguments = {"/usr/bin/python3", "/a b/$HOME/%h/\"q\"\\", "line\nbreak"};
  s.working_directory = "/w%d";
  s.environment = {{"A", "1"}};
  s.stderr_log = "/log/err.log";
  auto text = platform::user_unit_text(s);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Description=100%% read-only\n"), std::string::npos);
  EXPECT_NE(
      text->find(
          "ExecStart=\"/usr/bin/python3\" \"/a b/$$HOME/%%h/\\\"q\\\"\\\\\" \"line\\nbreak\"\n"),
      std::string::npos)
      << *text;
  EXPECT_NE(text->find("WorkingDirectory=/w%%d\n"), std::string::npos);
  EXPECT_NE(text->find("Environment=\"A=1\"\n"), std::string::npos);
  // The working directory is written without quotes, so a relative path, a line break or a
  // trailing space is refused, not escaped.
  for (const char* bad : {"relative", "/with\nbreak", "/trailing "}) {
    s.working_directory = bad;
    EXPECT_FALSE(platform::user_unit_text(s)) << bad;
  }
}

TEST_F(Service, UnchangedUnitAndAHealthyServerChangeNothing) {
  auto unit = mcp::mcp_service_unit_text(env.state());
  write_file(mcp::mcp_user_unit_path(), *unit);
  auto server = run_as_service();
  auto r = mcp::ensure_mcp_http_user_service(env.state());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->config.port, config.port);
  EXPECT_EQ(r->runs, mcp::McpServerRuns::kResidentService);
  // Not even show-environment is called: the stub would report no user manager here, yet the
  // result is still the resident service.
  EXPECT_TRUE(env.systemctl_calls().empty());
  server.kill_group();
  (void)server.wait();
}

TEST_F(Service, AChangedUnitIsRewrittenReloadedEnabledAndRestarted) {
  write_file(mcp::mcp_user_unit_path(), "[Service]\nExecStart=/old\n");
  // Makes show-environment succeed; with the default "0" the ensure step would not get as far as a
  // resident service.
  env.env().set("STUB_USER_MANAGER", "1");
  auto server = run_as_service();  // stands for the server the service manager restarts
  auto r = mcp::ensure_mcp_http_user_service(env.state());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->runs, mcp::McpServerRuns::kResidentService);
  EXPECT_EQ(read_file(mcp::mcp_user_unit_path()), *mcp::mcp_service_unit_text(env.state()));
  // The order matters: the old service is stopped first, and daemon-reload comes before enable and
  // restart so that systemd works with the rewritten unit.
  EXPECT_EQ(env.systemctl_calls(),
            (std::vector<std::string>{"--user disable --now dev.korvath.vantrel.mcp.service",
                                      "--user show-environment", "--user daemon-reload",
                                      "--user enable dev.korvath.vantrel.mcp.service",
                                      "--user restart dev.korvath.vantrel.mcp.service"}));
  server.kill_group();
  (void)server.wait();
}

// The ports a move may go to (the scan's range) are the machine's, not the test's: tests that
// move a server there take turns, also with the other build tree's run of them beside this one.
class PortScanTurn {
 public:
  PortScanTurn()
      : fd_(::open("/tmp/vantrel-test-mcp-port-scan.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    // Blocks until the other holder is done. If the open failed, fd_ is negative and the test goes
    // on without a lock.
    if (fd_ >= 0) (void)::flock(fd_, LOCK_EX);
  }
  ~PortScanTurn() {
    // Closing the descriptor gives up the lock. O_CLOEXEC keeps the programs started by the test
    // from inheriting it and holding the lock longer.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, and the first close would end the turn early.
  PortScanTurn(const PortScanTurn&) = delete;
  PortScanTurn& operator=(const PortScanTurn&) = delete;

 private:
  int fd_;
};

TEST_F(Service, APortHeldByAnotherProgramMovesToAFreeOne) {
  const PortScanTurn turn;
  proc_util::Command hold;
  hold.program = "python3";
  hold.args = {"-c",
               "import socket,sys,time\ns=socket.socket()\n"
               "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\ns.bind(('127.0.0.1',int(sys."
               "argv[1])))\n"
               "s.listen(5)\nprint('ready',flush=True)\ntime.sleep(120)\n",
               std::to_string(config.port)};
  hold.in = proc_util::Stdio::kNull;
  hold.out = proc_util::Stdio::kPipe;
  hold.err = proc_util::Stdio::kNull;
  auto holder = proc_util::spawn_owned(hold);
  ASSERT_TRUE(holder);
  // Make sure the holder is listening before the ensure step looks at the port; otherwise the port
  // could still seem free.
  ASSERT_TRUE(mcp_test::eventually([&] { return mcp::port_accepts_connection(config.port, 80); }));
  // No user manager: after the move the in-app server serves on the new port.
  auto r = mcp::ensure_mcp_http_user_service(env.state());
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(r->config.port, config.port);
  EXPECT_EQ(r->runs, mcp::McpServerRuns::kInApp);
  // The new port must also be in the saved configuration, since clients and later starts read it
  // from there.
  EXPECT_EQ(mcp::load_or_init_mcp_http_config(env.state()).port, r->config.port);
  EXPECT_TRUE(mcp::probe_local_mcp_http_health(r->config.port, config.token));
  // The in-app server has taken over, so no unit may be left behind for a service that is not
  // used.
  EXPECT_FALSE(fs::exists(mcp::mcp_user_unit_path()));
  holder->kill_group();
  (void)holder->wait();
}

TEST_F(Service, UnloadKeepsOrRemovesTheUnit) {
  write_file(mcp::mcp_user_unit_path(), "x");
  mcp::stop_mcp_http_user_service(false);
  EXPECT_TRUE(fs::exists(mcp::mcp_user_unit_path()));
  mcp::stop_mcp_http_user_service(true);
  EXPECT_FALSE(fs::exists(mcp::mcp_user_unit_path()));
  // The first line comes from the call with false, the other two from the call with true: a reload
  // is needed only when the unit file goes away.
  EXPECT_EQ(env.systemctl_calls(),
            (std::vector<std::string>{"--user disable --now dev.korvath.vantrel.mcp.service",
                                      "--user disable --now dev.korvath.vantrel.mcp.service",
                                      "--user daemon-reload"}));
}

}  // namespace

// The health probe against recorded peers, the port choice, and the in-app server started for
// real from a temporary vault.
#include "mcp/http_server.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "../support/expect_kind.h"
#include "fake_http.h"
#include "mcp/http_config.h"
#include "mcp/http_status.h"
#include "mcp_test_env.h"
#include "proc_util/process.h"

namespace {

namespace fs = std::filesystem;
using mcp_test::FakeHttp;
using mcp_test::write_file;

// Status 200 is needed but not enough: the third peer answers 200 with a JSON-RPC error and the
// fourth 200 with a web page, and both must count as unhealthy. The 401 peer covers a refused
// token.
TEST(Probe, HealthyOnlyForAJsonRpcResultWithStatus200) {
  struct Case {
    // The healthy reply announces Content-Length 36, the exact byte count of its JSON body, so the
    // two have to be changed together.
    const char* answer;
    bool healthy;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 36\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}",
       true},
      {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":1}}", false},
      {"HTTP/1.1 200 OK\r\n\r\n<html>hello</html>", false},
      {"", false},
  };
  for (const auto& c : cases) {
    FakeHttp peer(c.answer);
    EXPECT_EQ(mcp::probe_local_mcp_http_health(peer.port(), "tok_abcdefghijkl"), c.healthy)
        << c.answer;
  }
}

// One peer records both requests in the order they were sent: reqs[0] belongs to the padded token
// and reqs[1] to the blank one.
TEST(Probe, SendsThePingAndTheTrimmedTokenOnlyWhenThereIsOne) {
  FakeHttp peer("HTTP/1.1 200 OK\r\n\r\n");
  mcp::probe_local_mcp_http_health(peer.port(), "  tok_abc  ");
  mcp::probe_local_mcp_http_health(peer.port(), "   ");
  auto reqs = peer.requests();
  // The assertion stops the test here if a request is missing, because the lines below index into
  // the list.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].find("Authorization: Bearer tok_abc\r\n"), std::string::npos);
  // The request line and the Host header are searched as one piece, which also fixes that Host
  // comes first and carries the port.
  EXPECT_NE(reqs[0].find("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port())),
            std::string::npos);
  EXPECT_NE(reqs[0].find("\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}"),
            std::string::npos);
  // A token of spaces trims to nothing, and then the header is left out instead of being sent as
  // an empty Bearer value.
  EXPECT_EQ(reqs[1].find("Authorization"), std::string::npos);
}

TEST(Probe, ADeadPortIsQuicklyUnhealthy) {
  // The inner block ends the peer before the probe runs, so the port is one that could be bound a
  // moment ago and now has no listener.
  std::uint16_t port;
  {
    FakeHttp gone("");
    port = gone.port();
  }
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(mcp::probe_local_mcp_http_health(port, "x"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(PickPort, APrivilegedPreferenceIsNeverAnswered) {
  // Port 80 needs special rights, so the preference is dropped and the answer comes from 8766 to
  // 8796.
  std::uint16_t p = mcp::pick_available_mcp_port(80);
  EXPECT_GE(p, 8766);
  EXPECT_LE(p, 8796);
  // This peer holds its port during the call, so even an unprivileged preference has to give way
  // when it is in use.
  FakeHttp busy("");
  EXPECT_NE(mcp::pick_available_mcp_port(busy.port()), busy.port());
}

class InApp : public ::testing::Test {
 protected:
  mcp_test::Env env;
  // The port is picked once per test as a plain number and is not held open: the server started
  // later has to bind it itself.
  std::uint16_t port = mcp::pick_available_mcp_port(mcp_test::test_port_base(1000));

  // The record is examined inside the slot callback. An empty slot and a record of another type
  // both give a null cast and so -1, which the tests read as no server being held.
  int slot_pid() {
    return env.state().with_mcp_slot([](std::unique_ptr<state::McpSlotRecord>& s) {
      auto* d = dynamic_cast<mcp::McpHttpDaemon*>(s.get());
      return d ? d->child().pid() : -1;
    });
  }
};

// Signal 0 delivers nothing and merely asks whether the pid exists. A zombie still exists, so this
// turns true once the child has been reaped as well as ended. The pid must be positive, since kill
// treats -1 as a whole group of processes.
bool gone(int pid) {
  return mcp_test::eventually([pid] { return ::kill(pid, 0) != 0; });
}

TEST_F(InApp, StartsReplacesAndStopsTheServer) {
  auto config = mcp::load_or_init_mcp_http_config(env.state());
  auto first = mcp::start_in_app_mcp_http_server(env.state(), port, false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->running);
  EXPECT_EQ(first->local_url, "http://127.0.0.1:" + std::to_string(port) + "/mcp");
  EXPECT_TRUE(mcp::probe_local_mcp_http_health(port, config.token));
  // The same server has to refuse a wrong token, otherwise the successful probe above would say
  // nothing about the token being checked.
  EXPECT_FALSE(mcp::probe_local_mcp_http_health(port, "pm_mcp_not_the_token"));
  int first_pid = slot_pid();
  // A pid of -1 would make the later gone() check meaningless, so the test stops here without a
  // real one.
  ASSERT_GT(first_pid, 0);

  // The search starts one above the first port while the first server still runs, so the
  // replacement moves to another port.
  std::uint16_t second_port = mcp::pick_available_mcp_port(static_cast<std::uint16_t>(port + 1));
  auto second = mcp::start_in_app_mcp_http_server(env.state(), second_port, false);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(gone(first_pid)) << "the first server was ended";
  int second_pid = slot_pid();
  EXPECT_NE(second_pid, first_pid);

  mcp::stop_in_app_mcp_http_child(env.state());
  EXPECT_EQ(slot_pid(), -1);
  EXPECT_TRUE(gone(second_pid));
}

TEST_F(InApp, AServerKilledFromOutsideLeavesTheSlotAtTheNextStatus) {
  auto config = mcp::load_or_init_mcp_http_config(env.state());
  // The status call below is given no port, so the saved config has to name the one the server is
  // started on.
  config.port = port;
  ASSERT_TRUE(mcp::save_mcp_http_config(env.vault(), config));
  ASSERT_TRUE(mcp::start_in_app_mcp_http_server(env.state(), port, false));
  // The pid is read before the kill, because the status call empties the slot once it notices the
  // death.
  int pid = slot_pid();
  ::kill(pid, SIGKILL);
  // Dead (a zombie waiting to be reaped), not merely no longer answering.
  ASSERT_TRUE(mcp_test::eventually([&] { return proc_util::process_gone(pid); }));
  // A many-threaded server shows as a zombie while its other threads are still being torn down;
  // it can be reaped only after that, so the status is asked until then.
  EXPECT_TRUE(mcp_test::eventually([&] { return !mcp::get_mcp_http_status(env.state()).running; }));
  EXPECT_EQ(slot_pid(), -1);
}

TEST_F(InApp, CommandLineAndSecretOfTheChild) {
  // A stand-in server that records how it was started and then fails.
  write_file(env.vault() / "core" / "mcp_server.py",
             "import sys, json\n"
             "secret = sys.stdin.read()\n"
             "open(sys.argv[0] + '.seen', 'w').write(json.dumps([sys.argv[1:], secret]))\n"
             "sys.stderr.write('  cannot start  \\n')\n"
             "sys.exit(3)\n");
  // The config is loaded before the start so that the token the child should receive is known for
  // the comparison below.
  auto config = mcp::load_or_init_mcp_http_config(env.state());
  for (bool lan : {false, true}) {
    auto r = mcp::start_in_app_mcp_http_server(env.state(), port, lan);
    ASSERT_FALSE(r);
    // The exit status is reported in the form Some(3), and the error output loses its surrounding
    // blanks: "  cannot start  " becomes "cannot start".
    EXPECT_KIND(r, "mcp.server_exited", {{"code", "Some(3)"}, {"detail", "cannot start"}});
    // The script writes its record beside itself, and the second pass of the loop overwrites that
    // of the first.
    auto seen =
        common::Json::parse(mcp_test::read_file(env.vault() / "core" / "mcp_server.py.seen"));
    std::vector<std::string> args = seen[0];
    const std::string vault = fs::canonical(env.vault()).string();
    // The arguments are compared as a whole and in order, so an extra one fails the test too. This
    // also shows that the token is not on the command line, where other local processes could read
    // it.
    std::vector<std::string> want = {"--db",
                                     (env.vault() / "out/vault/vantrel.db").string(),
                                     "--transport",
                                     "http",
                                     "--host",
                                     lan ? "0.0.0.0" : "127.0.0.1",
                                     "--port",
                                     std::to_string(port),
                                     "--config-file",
                                     (env.vault() / ".mcp_http.vantrel.secret.json").string(),
                                     "--token-stdin",
                                     "--audit-log",
                                     (env.vault() / "out/vault/mcp_audit_vantrel.jsonl").string()};
    if (lan) want.push_back("--allow-lan");
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.end()), want);
    // The secret arrives on standard input as compact JSON, allow_lan before token. For the local
    // pass it reads {"allow_lan":false,"token":"..."}.
    EXPECT_EQ(seen[1].get<std::string>(), std::string("{\"allow_lan\":") +
                                              (lan ? "true" : "false") + ",\"token\":\"" +
                                              config.token + "\"}");
    EXPECT_EQ(slot_pid(), -1);
  }
}

// The server ends with status 2 when its port is taken: that is said as the port, by its kind.
TEST_F(InApp, AServerWhosePortIsTakenSaysSo) {
  // The script reads its input to the end before exiting, so the secret is consumed before the
  // failure is reported.
  write_file(env.vault() / "core" / "mcp_server.py",
             "import sys\n"
             "sys.stdin.read()\n"
             "sys.stderr.write('port taken\\n')\n"
             "sys.exit(2)\n");
  auto r = mcp::start_in_app_mcp_http_server(env.state(), port, false);
  ASSERT_FALSE(r);
  // Compare status 3 above, which gives mcp.server_exited with its code: status 2 gives a kind of
  // its own that carries the requested port.
  EXPECT_KIND(r, "mcp.port_in_use", {{"port", std::to_string(port)}});
  EXPECT_EQ(slot_pid(), -1);
}

// A server that takes longer than thirty attempts to reach its port (a cold disk, a busy
// machine) is still starting, not a port held by another program: it is waited for.
TEST_F(InApp, AServerSlowToReachItsPortIsWaitedFor) {
  // The real server is copied aside first, because the next write replaces it under its usual
  // name.
  fs::copy_file(env.vault() / "core" / "mcp_server.py",
                env.vault() / "core" / "mcp_server_real.py");
  // The wrapper sleeps and then runs the real script in the same process, so the pid, the
  // arguments and the unread standard input carry over.
  write_file(env.vault() / "core" / "mcp_server.py",
             "import os, runpy, sys, time\n"
             "time.sleep(4.5)\n"
             "sys.argv[0] = os.path.join(os.path.dirname(os.path.abspath(__file__)),"
             " 'mcp_server_real.py')\n"
             "runpy.run_path(sys.argv[0], run_name='__main__')\n");
  const auto config = mcp::load_or_init_mcp_http_config(env.state());
  const auto started = std::chrono::steady_clock::now();
  auto r = mcp::start_in_app_mcp_http_server(env.state(), port, false);
  ASSERT_TRUE(r) << r.error();
  // The lower bound shows that the start call itself sat through the 4.5 second sleep and did not
  // report success early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500));
  EXPECT_TRUE(mcp::probe_local_mcp_http_health(port, config.token));
  const int pid = slot_pid();
  mcp::stop_in_app_mcp_http_child(env.state());
  EXPECT_TRUE(gone(pid));
}

TEST_F(InApp, AForeignProgramOnThePortTimesOutAndLeavesNoChild) {
  // The foreign peer answers 200 with a plain "ok", which is no JSON-RPC result, so the probe
  // cannot mistake it for the server.
  FakeHttp foreign("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  // The stand-in keeps running without ever answering.
  write_file(env.vault() / "core" / "mcp_server.py",
             "import sys, time, os\nsys.stdin.read()\n"
             "open(sys.argv[0] + '.pid', 'w').write(str(os.getpid()))\ntime.sleep(120)\n");
  auto r = mcp::start_in_app_mcp_http_server(env.state(), foreign.port(), false);
  ASSERT_FALSE(r);
  EXPECT_KIND(r, "mcp.server_start_timeout", {{"port", std::to_string(foreign.port())}});
  // The slot is empty after a failed start, so the pid comes from the file the script wrote. The
  // script would sleep for 120 seconds, so an early end means it was stopped.
  int pid = std::stoi(mcp_test::read_file(env.vault() / "core" / "mcp_server.py.pid"));
  EXPECT_TRUE(gone(pid));
  EXPECT_EQ(slot_pid(), -1);
}

}  // namespace

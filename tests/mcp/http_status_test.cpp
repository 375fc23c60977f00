// The status record and the start, stop and rotation operations.
#include "mcp/http_status.h"

#include <gtest/gtest.h>

#include "../support/expect_kind.h"
#include "mcp/http_server.h"
#include "mcp/service.h"
#include "mcp_test_env.h"

namespace {

namespace fs = std::filesystem;
using common::Json;

// No server is started here: running, port and token are passed in, and the record is built from
// them.
TEST(StatusRecord, SnippetsAndCommandLine) {
  mcp_test::Env env{false};
  auto log = mcp::mcp_audit_log_path(env.vault());
  for (bool lan : {false, true}) {
    auto s = mcp::build_http_status_payload(true, 8766, lan, "pm_mcp_tok", log);
    EXPECT_EQ(s.local_url, "http://127.0.0.1:8766/mcp");
    EXPECT_EQ(s.sse_local_url, "http://127.0.0.1:8766/sse");
    // A machine may have no LAN address even when sharing is on, so the two LAN fields must be
    // present or absent together.
    EXPECT_EQ(s.lan_url.has_value(), s.lan_ip.has_value());
    // Without an address the shared snippets fall back to the local URL, even in the pass with lan
    // set.
    const bool share_lan = lan && s.lan_ip;
    const std::string url = share_lan ? *s.lan_url : s.local_url;
    // The snippet is compared byte for byte, including its two-space indent and the order headers,
    // type, url.
    EXPECT_EQ(
        s.share_mcp_json,
        "{\n  \"mcpServers\": {\n    \"vantrel-academic\": {\n      \"headers\": {\n"
        "        \"Authorization\": \"Bearer pm_mcp_tok\"\n      },\n      \"type\": \"http\",\n"
        "      \"url\": \"" +
            url + "\"\n    }\n  }\n}");
    EXPECT_EQ(Json::parse(s.share_sse_json)["mcpServers"]["vantrel-academic"]["type"], "sse");
    EXPECT_EQ(s.claude_http_cmd, "claude mcp add --transport http vantrel-academic \"" + url +
                                     "\" --header \"Authorization: Bearer pm_mcp_tok\"");
    EXPECT_TRUE(s.recent_logs.empty());
    auto j = mcp::to_json(s);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The keys are collected into a vector, so their order is checked along with their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"running", "port", "allow_lan", "token", "local_url",
                                              "lan_ip", "lan_url", "sse_local_url", "sse_lan_url",
                                              "share_mcp_json", "share_sse_json", "claude_http_cmd",
                                              "recent_logs", "in_app"}));
  }
}

class Control : public ::testing::Test {
 protected:
  mcp_test::Env env;
  std::uint16_t port = mcp::pick_available_mcp_port(mcp_test::test_port_base(3000));
};

// 1023 is the highest privileged port, so it tests the edge of the rule. The saved port is read
// before and after to show that the refusal came before any save.
TEST_F(Control, PrivilegedPortIsRefusedAndNothingChanges) {
  auto before = mcp::load_or_init_mcp_http_config(env.state());
  auto r = mcp::start_mcp_http_server(env.state(), {.port = 1023, .allow_lan = false});
  EXPECT_KIND(r, "mcp.port_privileged", {{"port", "1023"}});
  EXPECT_EQ(mcp::load_or_init_mcp_http_config(env.state()).port, before.port);
}

TEST_F(Control, StartRotateStop) {
  auto started = mcp::start_mcp_http_server(env.state(), {.port = port, .allow_lan = false});
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->running);
  // The old token is copied now, since the rotation replaces it and the test still needs it to
  // show that it is refused.
  const std::string old_token = started->token;
  EXPECT_TRUE(mcp::get_mcp_http_status(env.state()).running);

  auto rotated = mcp::rotate_mcp_http_token(env.state());
  ASSERT_TRUE(rotated) << rotated.error();
  EXPECT_NE(rotated->token, old_token);
  EXPECT_TRUE(rotated->running);
  // Rotating while the server runs must keep it on the same port, so clients need a new token but
  // no new address.
  EXPECT_EQ(rotated->port, port);
  EXPECT_TRUE(mcp::probe_local_mcp_http_health(port, rotated->token));
  EXPECT_FALSE(mcp::probe_local_mcp_http_health(port, old_token)) << "the old token is refused";

  auto stopped = mcp::stop_mcp_http_server(env.state());
  EXPECT_FALSE(stopped.running);
  // This token was accepted a moment ago, so a failed probe now means that the server is gone.
  EXPECT_FALSE(mcp::probe_local_mcp_http_health(port, rotated->token));
}

TEST_F(Control, RotationWhileNothingRunsStartsNothing) {
  auto before = mcp::load_or_init_mcp_http_config(env.state());
  auto r = mcp::rotate_mcp_http_token(env.state());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->running);
  EXPECT_NE(r->token, before.token);
  // Reading the config again shows that the new token was saved and not just returned.
  EXPECT_EQ(mcp::load_or_init_mcp_http_config(env.state()).token, r->token);
}

TEST_F(Control, WithAUnitPresentTheStartTakesTheServiceForm) {
  // The content of the unit does not matter here: its presence alone selects the service form.
  mcp_test::write_file(mcp::mcp_user_unit_path(), "old unit");
  auto r = mcp::start_mcp_http_server(env.state(), {.port = port, .allow_lan = false});
  ASSERT_TRUE(r) << r.error();
  auto calls = env.systemctl_calls();
  ASSERT_FALSE(calls.empty());
  // The first recorded call is the disabling of the unit, before the fallback to the in-app server
  // is checked.
  EXPECT_EQ(calls.front(), "--user disable --now dev.korvath.vantrel.mcp.service");
  // No user manager here: the in-app server serves instead and the unit is gone.
  EXPECT_FALSE(fs::exists(mcp::mcp_user_unit_path()));
  // Success has to mean a running server, whichever form ended up providing it.
  EXPECT_TRUE(mcp::get_mcp_http_status(env.state()).running);
}

}  // namespace

// The self-test: reading a server's answers, and the real server run as clients run it.
#include "mcp/self_test.h"

#include <gtest/gtest.h>

#include "mcp_test_env.h"

namespace {

using common::Json;

// Feeds hand-written JSON-RPC output to the reader of the answers and checks the result's fields,
// then runs the self-test against real child processes in a temporary vault. The constants and
// cases_line build the replies with ids 1, 2 and 3, which the tests join with newlines into one
// stream. The last two tests use the script in the vault's core folder instead: first the copied
// runtime, then replacements that fail or hang.
const std::string kInit =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-03-26","serverInfo":{"name":"s","version":"9"}}})";
// The middle entry has no name. The table below expects the names a and b and a count of 2, so
// such an entry is left out of both.
const std::string kTools =
    R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"a"},{"title":"no name"},{"name":"b"}]}})";

std::string cases_line(const std::string& cases_json) {
  // The cases travel as JSON inside JSON: this dump makes the tool's text, and the second dump
  // below quotes and escapes it as a string value.
  Json text = Json{{"cases", Json::parse(cases_json)}}.dump();
  return R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":)" + text.dump() +
         "}]}}";
}

TEST(SelfTestOutput, ConversationLines) {
  // The notification has no id and so gets no reply; the three requests are told apart by their
  // ids.
  EXPECT_EQ(
      mcp::self_test_conversation(),
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
      "\"2025-03-26\",\"capabilities\":{},\"clientInfo\":{\"name\":\"vantrel-selfcheck\","
      "\"version\":\"1.0\"}}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\",\"params\":{}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"list_cases\","
      "\"arguments\":{}}}\n");
}

TEST(SelfTestOutput, Table) {
  struct Case {
    std::string what, out;
    bool ok;
    std::string error;
  } cases[] = {
      {"full", kInit + "\nlog line\n\n" + kTools + "\n" + cases_line(R"([{"id":"c1","name":"n"}])"),
       true, ""},
      {"list_cases failing without error member passes",
       kInit + "\n" + kTools + "\n" + R"({"jsonrpc":"2.0","id":3,"result":{"content":[]}})", true,
       ""},
      {"error member",
       kInit + "\n" + kTools + "\n" + R"({"jsonrpc":"2.0","id":3,"error":{"code":-1}})", false,
       R"(MCP JSON-RPC 返回错误: {"code":-1})"},
      {"text id ignored",
       R"({"jsonrpc":"2.0","id":"1","result":{"serverInfo":{"name":"s"}}})"
       "\n" +
           kTools,
       false, "MCP 握手未返回完整的 serverInfo 或 tools 列表"},
      {"no tools", kInit, false, "MCP 握手未返回完整的 serverInfo 或 tools 列表"},
  };
  // The full case puts a plain log line and an empty line between replies and must still pass.
  for (const auto& c : cases) {
    auto r = mcp::evaluate_self_test_output(c.out);
    EXPECT_EQ(r.ok, c.ok) << c.what;
    EXPECT_EQ(r.error.value_or(""), c.error) << c.what;
    if (c.ok) {
      EXPECT_EQ(r.tool_names, (std::vector<std::string>{"a", "b"}));
      EXPECT_EQ(r.tools_count, 2u);
      EXPECT_EQ(r.server_name, "s");
      EXPECT_EQ(r.protocol_version, "2025-03-26");
    } else {
      // A failure carries no partial data: "no tools" does contain the server name "s", yet it
      // must come back empty.
      EXPECT_TRUE(r.server_name.empty() && r.tool_names.empty() && r.authorized_cases.empty())
          << c.what;
    }
  }
}

TEST(SelfTestOutput, ProjectFieldRules) {
  auto r = mcp::evaluate_self_test_output(kInit + "\n" + kTools + "\n" + cases_line(R"([
      {"id":"a","name":"A","doc_count":-3,"page_count":2.5,"mcp_redact":1,"redaction_rules_count":4},
      {"id":"b","mcp_redact":"yes","redaction_status":"blocked"},
      {"id":"c","mcp_redact":true},
      7])"));
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.authorized_cases.size(), 4u);
  const auto& a = r.authorized_cases[0];
  EXPECT_EQ(a.doc_count, -3);
  // 2.5 is not a whole number and falls back to 0, while the negative count above is kept as it
  // is.
  EXPECT_EQ(a.page_count, 0);
  EXPECT_TRUE(a.mcp_redact);
  EXPECT_EQ(a.redaction_status, "off");
  // The number 1 counts as true for this field, but the text "yes" does not.
  EXPECT_FALSE(r.authorized_cases[1].mcp_redact);
  EXPECT_EQ(r.authorized_cases[1].redaction_status, "blocked");
  EXPECT_TRUE(r.authorized_cases[2].mcp_redact);
  // The bare 7 is no object but still takes a place in the list, with an empty id.
  EXPECT_EQ(r.authorized_cases[3].id, "");
}

TEST(SelfTest, TheRealServerPasses) {
  mcp_test::Env env;
  auto r = mcp::test_mcp_server(env.state());
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(r.server_name, "vantrel-academic");
  EXPECT_EQ(r.protocol_version, "2025-03-26");
  EXPECT_EQ(r.tools_count, 4u);
  EXPECT_TRUE(r.authorized_cases.empty());
  EXPECT_EQ(r.total_cases_in_db, 0u);
  auto j = mcp::to_json(r);
  EXPECT_TRUE(j["error"].is_null());
}

TEST(SelfTest, FailuresAreResults) {
  mcp_test::Env env;
  // The script reads its input to the end before it fails, so the whole conversation can be
  // written first.
  mcp_test::write_file(
      env.vault() / "core" / "mcp_server.py",
      "import sys\nsys.stdin.read()\nprint('{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}')\n"
      "sys.stderr.write(' broken \\n')\nsys.exit(2)\n");
  auto r = mcp::test_mcp_server(env.state());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.value_or(""), "MCP 服务异常退出 (code=Some(2)): broken");

  mcp_test::write_file(env.vault() / "core" / "mcp_server.py", "import time\ntime.sleep(60)\n");
  auto t0 = std::chrono::steady_clock::now();
  auto hung = mcp::test_mcp_server(env.state(), std::chrono::milliseconds(800));
  EXPECT_FALSE(hung.ok);
  EXPECT_NE(hung.error.value_or("").find("MCP 自检超时"), std::string::npos);
  // The script sleeps for 60 seconds, so returning within 10 shows that the limit ended the wait,
  // not the child's exit.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

}  // namespace

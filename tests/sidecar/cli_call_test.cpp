#include "sidecar/cli_call.h"

#include <gtest/gtest.h>

#include "sidecar/python_error.h"
#include "sidecar_fixture.h"

namespace {

TEST(CliCall, AcademicRunnerPassesArgumentsAndConfiguration) {
  SidecarVault v;
  auto app = v.app();
  common::Json config = {{"llm", {{"model", "m"}, {"api_key", "k"}}}, {"b", "中文"}, {"a", 1}};
  auto r = sidecar::run_academic_cli_json(*app, {"record", "--case-id", "c 1", "--config-stdin"},
                                          config, "生成闪卡失败");
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> argv = {"--db", v.db.string(), "--vault-root", v.vault.string(),
                                   "record", "--case-id", "c 1", "--config-stdin"};
  EXPECT_EQ((*r)["argv"].get<std::vector<std::string>>(), argv);
  EXPECT_EQ((*r)["stdin"], R"({"a":1,"b":"中文","llm":{"api_key":"k","model":"m"}})");
  EXPECT_EQ((*r)["cwd"], v.vault.string());
  EXPECT_EQ((*r)["env"]["PM_EDITION"], "vantrel");
}

TEST(CliCall, DeliverableRunnerPutsTheFlagLastAndWritesThePayload) {
  SidecarVault v;
  auto app = v.app();
  auto r = sidecar::run_deliverable_cli_json(*app, "record", {"--case-id", "c1"},
                                             common::Json{{"x", true}}, "导出失败");
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> tail = {"record", "--case-id", "c1", "--config-stdin"};
  auto argv = (*r)["argv"].get<std::vector<std::string>>();
  EXPECT_EQ(std::vector<std::string>(argv.end() - 4, argv.end()), tail);
  EXPECT_EQ((*r)["stdin"], R"({"x":true})");
}

TEST(CliCall, RelativeDatabasePathReachesTheChildAbsolute) {
  SidecarVault v;
  state::AppState app(v.vault, "rel/vantrel.db", real_python(), state::VlmSettings{});
  auto r = sidecar::run_academic_cli_json(app, {"record"}, std::nullopt, "标签");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["argv"][1], (std::filesystem::current_path() / "rel/vantrel.db").string());
  EXPECT_TRUE((*r)["stdin"].is_null());
}

TEST(CliCall, GenericRunnerMessages) {
  SidecarVault v;
  auto app = v.app();
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"reply", " \n {\"ok\": [1, 2]} \n\t"}, ""},
      {{"fail", "3", ""}, "标签: "},
      {{"fail", "1", "  boom \n"}, "标签: boom"},
      {{"fail", "1", "Traceback (most recent call last):\nValueError: x\n"},
       "标签: Traceback (most recent call last):\nValueError: x"},
      {{"fail", "1", "bad \xff byte"}, "标签: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    auto r = sidecar::run_academic_cli_json(*app, c.args, std::nullopt, "标签");
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, common::Json({{"ok", {1, 2}}}));
    } else {
      ASSERT_FALSE(r) << c.args[0];
      EXPECT_EQ(r.error(), c.want);
    }
  }
}

TEST(CliCall, ReplyThatIsNotExactlyOneJsonValue) {
  SidecarVault v;
  auto app = v.app();
  for (std::string reply : {"{\"a\":1}{\"b\":2}", "", "log line\n{\"a\":1}"}) {
    auto a = sidecar::run_academic_cli_json(*app, {"reply", reply}, std::nullopt, "标签");
    ASSERT_FALSE(a) << reply;
    EXPECT_TRUE(a.error().starts_with("标签 JSON 解析失败: [json.exception.parse_error")) << a.error();
    auto d = sidecar::run_deliverable_cli_json(*app, "reply", {reply}, common::Json::object(), "标签");
    ASSERT_FALSE(d) << reply;
    EXPECT_TRUE(d.error().starts_with("标签（JSON 解析失败）: [json.exception.parse_error")) << d.error();
    EXPECT_EQ(d.error().find(reply.empty() ? "\x01" : reply), std::string::npos);
  }
}

TEST(CliCall, InterpreterThatCannotStart) {
  SidecarVault v;
  auto app = v.app(v.vault / "no-python");
  auto r = sidecar::run_academic_cli_json(*app, {"record"}, std::nullopt, "标签");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "标签: No such file or directory");
}

TEST(CliCall, DirectCallMessagesCondenseAndQuote) {
  SidecarVault v;
  auto app = v.app();
  sidecar::CallMessages m{"读取课题档案要素失败", "读取课题档案要素失败", "读取课题档案要素失败",
                          true, "解析课题档案要素失败", true};
  auto failed = sidecar::run_json_call(
      sidecar::core_cli_command(*app, {"fail", "1", "Traceback (most recent call last):\n"
                                                    "  File \"a.py\", line 1\nKeyError: 'x'\n"}),
      std::nullopt, m);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "读取课题档案要素失败: KeyError: 'x'");

  auto bad = sidecar::run_json_call(sidecar::core_cli_command(*app, {"reply", " oops\n"}),
                                    std::nullopt, m);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("解析课题档案要素失败: [json.exception.parse_error"));
  EXPECT_TRUE(bad.error().ends_with(" ( oops\n)")) << bad.error();

  auto noquote = m;
  noquote.quote_stdout = false;
  auto bad2 = sidecar::run_json_call(sidecar::core_cli_command(*app, {"reply", "oops"}),
                                     std::nullopt, noquote);
  ASSERT_FALSE(bad2);
  EXPECT_EQ(bad2.error().find("(oops)"), std::string::npos);
}

TEST(CliCall, LargeDocumentAndLargeReply) {
  SidecarVault v;
  auto app = v.app();
  common::Json payload = {{"text", std::string(10 << 20, 'x')}};
  auto r = sidecar::run_deliverable_cli_json(*app, "big", {}, payload, "标签");
  ASSERT_TRUE(r) << r.error().substr(0, 200);
  EXPECT_EQ((*r)["n"], sidecar::config_text(payload).size());
  EXPECT_EQ((*r)["pad"].get_ref<const std::string&>().size(), std::size_t{10} << 20);
}

// The four keys of the resolved endpoint and the core's answer on where it points.
TEST(CliCall, EndpointObjectHasTheFourKeysAndTheScope) {
  state::ResolvedEndpoint e;
  e.provider = "openai";
  e.model = "gpt";
  e.base_url = "http://127.0.0.1:1/v1";
  e.api_key = "sk";
  e.profile_id = "prof_1";
  EXPECT_EQ(sidecar::endpoint_json(e), common::Json({{"provider", "openai"},
                                                     {"model", "gpt"},
                                                     {"base_url", "http://127.0.0.1:1/v1"},
                                                     {"api_key", "sk"},
                                                     {"network_scope", "loopback"}}));
  e.base_url = "https://vm/v1";
  EXPECT_EQ(sidecar::endpoint_json(e)["network_scope"], "public");
  e.base_url = "http://192.168.1.20:8000/v1";
  EXPECT_EQ(sidecar::endpoint_json(e)["network_scope"], "private");
}

}  // namespace

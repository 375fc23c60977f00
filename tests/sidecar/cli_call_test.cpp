#include "sidecar/cli_call.h"

#include <gtest/gtest.h>

#include "sidecar/python_error.h"
#include "sidecar_fixture.h"

namespace {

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

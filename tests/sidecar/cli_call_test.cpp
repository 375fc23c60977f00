#include "sidecar/cli_call.h"

#include <gtest/gtest.h>

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "sidecar/engine_errors.h"
#include "sidecar/one_shot.h"
#include "sidecar/python_error.h"
#include "sidecar_fixture.h"

namespace {

TEST(CliCall, DirectCallMessagesCondenseAndQuote) {
  SidecarVault v;
  auto app = v.app();
  sidecar::CallMessages m{"读取课题档案要素失败", "读取课题档案要素失败",
                          "读取课题档案要素失败", true,
                          "解析课题档案要素失败", true};
  auto failed = sidecar::run_json_call(
      sidecar::core_cli_command(*app, {"fail", "1",
                                       "Traceback (most recent call last):\n"
                                       "  File \"a.py\", line 1\nKeyError: 'x'\n"}),
      std::nullopt, m);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "读取课题档案要素失败: KeyError: 'x'");

  auto bad = sidecar::run_json_call(sidecar::core_cli_command(*app, {"reply", " oops\n"}),
                                    std::nullopt, m);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("解析课题档案要素失败: [json.exception.parse_error"));
  EXPECT_TRUE(bad.error().ends_with(" ( oops\n)")) << bad.error();
  // One kind for every answer that could not be read: the step's words, the reader's as detail.
  EXPECT_KIND(bad, "engine.unreadable_reply", {{"step", "解析课题档案要素失败"}});
  const std::string detail = common::error_field(bad.failure().kind.fields, "detail");
  EXPECT_TRUE(detail.starts_with("[json.exception.parse_error")) << detail;
  EXPECT_EQ(bad.error(), "解析课题档案要素失败: " + detail);

  auto noquote = m;
  noquote.quote_stdout = false;
  auto bad2 = sidecar::run_json_call(sidecar::core_cli_command(*app, {"reply", "oops"}),
                                     std::nullopt, noquote);
  ASSERT_FALSE(bad2);
  EXPECT_EQ(bad2.error().find("(oops)"), std::string::npos);
  EXPECT_KIND(bad2, "engine.unreadable_reply", {{"step", "解析课题档案要素失败"}});

  // A step named apart from the words before the description keeps those words in the text.
  auto named = noquote;
  named.bad_reply = "读取闪卡列表失败 JSON 解析失败";
  named.step = "读取闪卡列表失败";
  auto bad3 = sidecar::run_json_call(sidecar::core_cli_command(*app, {"reply", "oops"}),
                                     std::nullopt, named);
  ASSERT_FALSE(bad3);
  EXPECT_KIND(bad3, "engine.unreadable_reply", {{"step", "读取闪卡列表失败"}});
  EXPECT_TRUE(bad3.error().starts_with("读取闪卡列表失败 JSON 解析失败: [json.exception"))
      << bad3.error();
}

TEST(EngineErrors, EveryKindIsInTheSharedTableWithItsText) {
  auto table = error_kinds_table();
  check_error_kinds(
      [](sidecar::EngineError, const common::ErrorFields& f) {
        return sidecar::unreadable_reply(common::error_field(f, "step"),
                                         common::error_field(f, "detail"));
      },
      table);
}

// A record read from an answer: the reader's fault and the parser's are one kind under the
// call's words; a reader's failure of a kind of its own keeps that kind.
TEST(EngineErrors, RepliesThatCannotBeReadHaveOneKind) {
  auto reader = [](const common::Json& v) -> common::Result<std::string> {
    sidecar::ReplyFields f(v);
    std::string name = f.text("name");
    if (!f.ok()) return f.failure();
    if (name == "kinded") return common::Error{"已取消", common::ErrorKind{"db.busy", {}}};
    return name;
  };
  const struct {
    std::string output;
    bool quote;
    std::string kind;
    std::string text;
  } cases[] = {
      {R"({"name":"a"})", true, "", ""},
      {R"({"nam":"a"})", true, "engine.unreadable_reply",
       R"(解析扫描结果失败: missing field `name` ({"nam":"a"}))"},
      {R"({"nam":"a"})", false, "engine.unreadable_reply",
       "解析扫描结果失败: missing field `name`"},
      {R"({"name":"kinded"})", false, "db.busy", "解析扫描结果失败: 已取消"},
  };
  for (const auto& c : cases) {
    auto r = sidecar::read_reply<std::string>(c.output, reader, "解析扫描结果失败", c.quote);
    if (c.kind.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.output;
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(r.error_kind(), c.kind);
    if (c.kind == "engine.unreadable_reply") {
      EXPECT_KIND(r, c.kind,
                  {{"step", "解析扫描结果失败"}, {"detail", c.text.substr(c.text.find(": ") + 2)}});
    }
  }
  auto junk = sidecar::read_reply<std::string>("{oops", reader, "解析扫描结果失败", false);
  EXPECT_KIND(junk, "engine.unreadable_reply", {{"step", "解析扫描结果失败"}});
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

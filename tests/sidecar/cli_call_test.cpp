#include "sidecar/cli_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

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
  // An engine that ended in failure is a failure of its kind, what it said as the detail.
  EXPECT_KIND(failed, "engine.failed",
              {{"step", "读取课题档案要素失败"}, {"detail", "KeyError: 'x'"}});
  auto plain = m;
  plain.condense_stderr = false;
  auto said = sidecar::run_json_call(
      sidecar::core_cli_command(*app, {"fail", "1", "研究课题不存在: case_x\n"}), std::nullopt,
      plain);
  EXPECT_KIND(said, "engine.failed",
              {{"step", "读取课题档案要素失败"}, {"detail", "研究课题不存在: case_x"}});
  EXPECT_EQ(said.error(), "读取课题档案要素失败: 研究课题不存在: case_x");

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
      [](sidecar::EngineError k, const common::ErrorFields& f) {
        if (k == sidecar::EngineError::kStartFailed) {
          return sidecar::start_failed(common::error_field(f, "step"),
                                       common::Error{common::error_field(f, "detail")});
        }
        if (k == sidecar::EngineError::kTimedOut) {
          return sidecar::timed_out(common::error_field(f, "step"),
                                    std::chrono::seconds(std::stoll(common::error_field(f, "seconds"))));
        }
        if (k == sidecar::EngineError::kFailed) {
          return sidecar::engine_failed(
              common::error_field(f, "step"),
              common::error_field(f, "step") + ": " + common::error_field(f, "detail"));
        }
        return sidecar::unreadable_reply(common::error_field(f, "step"),
                                         common::error_field(f, "detail"));
      },
      table);
}

// One-shot calls (a redacted export, a restore, a scan, a case report) used to wait for their
// child however long it ran: past its bound the child is ended with what it started.
TEST(CliCall, a_one_shot_call_past_its_time_bound_ends_with_its_helpers) {
  SidecarVault v;
  auto app = v.app();
  for (int shape = 0; shape < 2; ++shape) {
    std::filesystem::remove(v.vault / "gpid.txt");
    const auto started = std::chrono::steady_clock::now();
    common::Error failure;
    if (shape == 0) {
      sidecar::OneShotMessages m{.start_failed = "启动导出失败",
                                 .wait_failed = "等待导出失败",
                                 .exit_failed = "导出脱敏文件失败",
                                 .time_bound = std::chrono::seconds(2)};
      auto r = sidecar::run_one_shot(sidecar::core_cli_command(*app, {"hang"}), std::nullopt, m);
      ASSERT_FALSE(r);
      failure = r.failure();
    } else {
      sidecar::CallMessages m{.start_failed = "启动报告失败",
                              .wait_failed = "等待报告失败",
                              .exit_failed = "导出课题报告失败",
                              .bad_reply = "解析报告失败",
                              .time_bound = std::chrono::seconds(2)};
      auto r = sidecar::run_json_call(sidecar::core_cli_command(*app, {"hang"}), std::nullopt, m);
      ASSERT_FALSE(r);
      failure = r.failure();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(failure.kind.name, "engine.timed_out") << failure.text;
    EXPECT_EQ(common::error_field(failure.kind.fields, "seconds"), "2");
    EXPECT_NE(failure.text.find("超过 2 秒仍未完成"), std::string::npos) << failure.text;
    // The helper it started is gone with it.
    int gpid = 0;
    std::ifstream(v.vault / "gpid.txt") >> gpid;
    ASSERT_GT(gpid, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!proc_util::process_gone(gpid) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(proc_util::process_gone(gpid)) << "helper " << gpid << " outlived the call";
  }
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

// A child that cannot be started at all is a failure of its kind with the system's text as the
// detail, not bare text: an argument past the kernel's bound for one (E2BIG) and no interpreter.
TEST(CliCall, a_child_that_cannot_start_is_an_engine_start_failure) {
  SidecarVault v;
  auto app = v.app();
  auto no_python = v.app(v.vault / "no-python");
  struct Case {
    const state::AppState* app;
    std::vector<std::string> args;
    std::string detail;
  } cases[] = {
      {app.get(), {"record", "--case-id=" + std::string(200000, 'c')}, "Argument list too long"},
      {no_python.get(), {"record"}, "No such file or directory"},
  };
  sidecar::CallMessages m;
  m.start_failed = "读取闪卡列表失败";
  for (const auto& c : cases) {
    auto r = sidecar::run_json_call(sidecar::core_cli_command(*c.app, c.args), std::nullopt, m);
    EXPECT_KIND(r, "engine.start_failed", {{"step", "读取闪卡列表失败"}, {"detail", c.detail}});
    EXPECT_EQ(r.error(), "读取闪卡列表失败: " + c.detail);
  }
}

}  // namespace

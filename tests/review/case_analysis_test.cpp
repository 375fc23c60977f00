// The case analysis job through real child processes: the stages of each action, the
// "analysis-event" stream with its counts, the configuration of model-backed stages, failures,
// and a cancel that leaves no child behind.
#include <gtest/gtest.h>

#include "../sidecar/analysis_fixture.h"
#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "review/case_analysis.h"

namespace {

using analysis_test::AnalysisVault;
using analysis_test::eventually;
using common::Json;
using review::AnalysisRequest;
namespace fs = std::filesystem;

// Flattens each event to "stage message", such as "running 第一批", so a whole run can be compared in
// order with one list of strings.
std::vector<std::string> stages(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["stage"].get<std::string>() + " " + e["message"].get<std::string>());
  return out;
}

TEST(CaseAnalysis, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  using K = review::AnalysisError;
  check_error_kinds([](K k, const common::ErrorFields& f) { return review::analysis_error(k, f); },
                    left);
}

TEST(CaseAnalysis, RefusedStartsStartNothing) {
  AnalysisVault v;
  // The rows show that action names are matched with their case, that an empty action is
  // unsupported, and that a model-backed action is refused when no compute plan exists. The same
  // vault serves all rows, since none of them may leave a trace.
  struct Case {
    AnalysisRequest req;
    std::string want;
  };
  // The refusal's kind, and its field that names what was asked.
  const std::vector<Case> cases{
      {{"case_1", "Extract_rules", {}}, "analysis.unsupported_action"},
      {{"case_1", "", {}}, "analysis.unsupported_action"},
      {{"case_9", "extract_rules", {}}, "cases.not_found"},
      {{"case_1", "extract_llm", {}}, "endpoint.no_plans"},
  };
  for (const auto& c : cases) {
    auto r = review::spawn_case_analysis(*v.app, *v.state, c.req);
    ASSERT_FALSE(r.ok()) << c.req.action;
    if (c.want == "analysis.unsupported_action") {
      EXPECT_KIND(r, c.want, {{"action", c.req.action}});
    } else if (c.want == "cases.not_found") {
      EXPECT_KIND(r, c.want, {{"id", c.req.case_id}});
    } else {
      EXPECT_KIND(r, c.want);
    }
  }
  // A job runs in the background, so a wrongly started one might not have sent an event or
  // recorded a call yet. The pause gives it time to show itself before the two emptiness checks.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(v.app->events().empty());
  EXPECT_TRUE(v.calls().empty());
}

TEST(CaseAnalysis, RulesActionWithoutProgressGivesTwoEvents) {
  AnalysisVault v;  // no compute plan at all: rules actions need none
  auto job = review::spawn_case_analysis(*v.app, *v.state, {"case_1", "extract_rules", {}});
  ASSERT_TRUE(job.ok()) << job.error();
  // The id is "anm_" and ten lowercase hex digits, 4 + 10 = 14 characters. The search for a wrong
  // character starts at 4, just past the prefix.
  EXPECT_EQ(job->size(), 14u);
  EXPECT_EQ(job->rfind("anm_", 0), 0u);
  EXPECT_EQ(job->find_first_not_of("0123456789abcdef", 4), std::string::npos);
  ASSERT_TRUE(v.app->wait_end());
  EXPECT_EQ(stages(v.app->events()),
            (std::vector<std::string>{"running 正在执行本地离线文献主体与题录校准…",
                                      "completed 分析任务已全部完成！"}));
  // The raw text is compared because parsing would hide the key order. It also shows that counts
  // nobody reported are sent as null and not left out.
  EXPECT_EQ(v.app->raw().back(),
            "{\"job_id\":\"" + *job +
                "\",\"case_id\":\"case_1\",\"action\":\"extract_rules\",\"stage\":\"completed\","
                "\"message\":\"分析任务已全部完成！\",\"done\":null,\"total\":null,\"total_tokens\":null}");
  auto calls = v.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& argv = calls[0]["argv"];
  // Skips the four arguments that come before the verb; other tests here read the verb at index 4
  // for the same reason.
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 4, argv.end()),
            (std::vector<std::string>{"extract", "--case-id=case_1", "--mode=rules", "--event-stream",
                                      "--ui-lang=zh"}));
  // A rules stage has no configuration to pass, so there is neither --config-stdin nor any input.
  EXPECT_TRUE(calls[0]["stdin"].is_null());
  // The job may leave the state's list a little after its last event is seen, so this polls
  // instead of checking once.
  EXPECT_TRUE(eventually([&] { return !v.state->has_job(*job); }));
}

TEST(CaseAnalysis, ModelStagesGetTheConfigurationAndRelayProgress) {
  AnalysisVault v(analysis_test::local_plan_settings(12));
  // Three lines cover the cases: full progress, text that is not JSON, and progress with only a
  // count. The second gives no event, so the run has four events in all: the stage's own start,
  // two relayed lines and the completion.
  v.plan({{"extract", {{"lines", Json::array({Json{{"message", "第一批"}, {"done", 1}, {"total", 4}, {"total_tokens", 99}}.dump(),
                                              "not json", Json{{"done", 2}}.dump()})}}}});
  auto job = review::spawn_case_analysis(*v.app, *v.state, {"case_1", "extract_llm", {}});
  ASSERT_TRUE(job.ok()) << job.error();
  ASSERT_TRUE(v.app->wait_end());
  auto events = v.app->events();
  EXPECT_EQ(stages(events),
            (std::vector<std::string>{"running 正在启动大模型深度学术脉络与主体抽取…", "running 第一批",
                                      "running 处理中…", "completed 分析任务已全部完成！"}));
  EXPECT_EQ(events[1]["done"], 1);
  EXPECT_EQ(events[1]["total"], 4);
  EXPECT_EQ(events[1]["total_tokens"], 99);
  // A line without a message gets the default text. The total of 4 from the line before is not
  // carried over, so it is null here.
  EXPECT_EQ(events[2]["done"], 2);
  EXPECT_TRUE(events[2]["total"].is_null());
  auto calls = v.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The flag tells the child to read its configuration from standard input, which keeps the API
  // key off the command line.
  EXPECT_EQ(calls[0]["argv"].back(), "--config-stdin");
  const std::string stdin_text = calls[0]["stdin"];
  Json config = Json::parse(stdin_text);
  EXPECT_EQ(stdin_text, config.dump());  // compact, sorted
  EXPECT_EQ(config["case_id"], "case_1");
  EXPECT_EQ(config["security_level"], "local_only");
  EXPECT_EQ(config["options"], (Json{{"thinking", "disabled"}, {"workers", 5}}));
  // The whole object is compared, so an added or missing key fails as well as a wrong value.
  EXPECT_EQ(config["vlm"], (Json{{"api_key", "k-1"}, {"base_url", "http://127.0.0.1:11434/v1"},
                                 {"model", "qwen"}, {"network_scope", "loopback"},
                                 {"provider", "ollama"}}));
  // Calls the builder directly to show that a worker count of 3 is kept as it is.
  EXPECT_EQ(review::analysis_config("c", "saas", {}, "enabled", 3)["options"]["workers"], 3);
}

TEST(CaseAnalysis, EveryStagePassesTheInterfaceLanguage) {
  for (std::string lang : {"en", "ja", "zh"}) {
    AnalysisVault v(analysis_test::local_plan_settings());
    state::UpdateSettingsPayload change;
    change.ui_lang = lang;
    ASSERT_TRUE(v.state->update_settings(change).ok());
    auto job = review::spawn_case_analysis(*v.app, *v.state, {"case_1", "full_ai_audit", {}});
    ASSERT_TRUE(job.ok()) << job.error();
    ASSERT_TRUE(v.app->wait_end());
    auto calls = v.calls();
    // The full audit runs two model-backed stages, and the language has to reach both.
    ASSERT_EQ(calls.size(), 2u) << lang;
    for (const auto& call : calls) {
      const auto argv = call["argv"].get<std::vector<std::string>>();
      // --config-stdin comes last for these stages, so the language is the argument just before
      // it.
      EXPECT_EQ(argv[argv.size() - 2], "--ui-lang=" + lang) << argv[4];
      EXPECT_EQ(argv.back(), "--config-stdin");
    }
  }
}

TEST(CaseAnalysis, ItsOwnLinesAreInTheInterfacesLanguage) {
  // Each row lists the complete run of a full audit: one line as each of the two stages starts and
  // one at the end. The children are given no progress lines, so the text comes from the job
  // itself.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"en",
       {"running Stage 1/2: extracting the scholarly lineage and its key scholars and institutions…",
        "running Stage 2/2: looking for debates across sources and research gaps…",
        "completed The analysis is complete."}},
      {"ja",
       {"running 段階 1/2：学術的系譜と主要な研究者・機関を抽出しています…",
        "running 段階 2/2：文献横断の論争と研究の空白を調べています…", "completed 分析はすべて完了しました。"}},
      {"zh",
       {"running 阶段 1/2：深度抽取学术演进脉络与关键学者/机构…", "running 阶段 2/2：跨文献观点交锋与研究缺口排查…",
        "completed 分析任务已全部完成！"}},
  };
  for (const auto& [lang, lines] : cases) {
    AnalysisVault v(analysis_test::local_plan_settings());
    // The language is set before the job starts, and a new vault for each row keeps the settings
    // apart.
    state::UpdateSettingsPayload change;
    change.ui_lang = lang;
    ASSERT_TRUE(v.state->update_settings(change).ok());
    auto job = review::spawn_case_analysis(*v.app, *v.state, {"case_1", "full_ai_audit", {}});
    ASSERT_TRUE(job.ok()) << job.error();
    ASSERT_TRUE(v.app->wait_end());
    EXPECT_EQ(stages(v.app->events()), lines) << lang;
  }
}

TEST(CaseAnalysis, FullAuditRunsBothStagesOrStopsAtTheFirstFailure) {
  AnalysisVault ok(analysis_test::local_plan_settings());
  // The third value of the request is the thinking choice. It is checked on the second stage's
  // input below, which shows that it is not spent on the first stage.
  auto job = review::spawn_case_analysis(*ok.app, *ok.state,
                                         {"case_1", "full_ai_audit", std::string("enabled")});
  ASSERT_TRUE(job.ok()) << job.error();
  ASSERT_TRUE(ok.app->wait_end());
  EXPECT_EQ(stages(ok.app->events()),
            (std::vector<std::string>{"running 阶段 1/2：深度抽取学术演进脉络与关键学者/机构…",
                                      "running 阶段 2/2：跨文献观点交锋与研究缺口排查…",
                                      "completed 分析任务已全部完成！"}));
  auto calls = ok.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["argv"][4], "extract");
  EXPECT_EQ(calls[1]["argv"][4], "analyze");
  EXPECT_EQ(Json::parse(calls[1]["stdin"].get<std::string>())["options"]["thinking"], "enabled");

  AnalysisVault bad(analysis_test::local_plan_settings());
  // Only the first stage is told to fail. Its standard error appears whole in the message and in
  // the detail field, traceback included, with just the final newline removed.
  bad.plan({{"extract", {{"stderr", "Traceback (most recent call last):\n  x\nValueError: 坏了\n"}, {"exit", 1}}}});
  ASSERT_TRUE(
      review::spawn_case_analysis(*bad.app, *bad.state, {"case_1", "full_ai_audit", {}}).ok());
  ASSERT_TRUE(bad.app->wait_end());
  EXPECT_EQ(stages(bad.app->events()),
            (std::vector<std::string>{
                "running 阶段 1/2：深度抽取学术演进脉络与关键学者/机构…",
                "failed 分析失败: Traceback (most recent call last):\n  x\nValueError: 坏了"}));
  EXPECT_EQ(bad.app->events().back()["error_kind"], "analysis.failed");
  EXPECT_EQ(bad.app->events().back()["error_fields"]["detail"],
            "Traceback (most recent call last):\n  x\nValueError: 坏了");
  // A single call means that analyze was not started after extract failed.
  EXPECT_EQ(bad.calls().size(), 1u);

  // With nothing on standard error the message falls back to the exit code, here 3. The kind stays
  // analysis.failed, so a caller need not tell the two failures apart by their text.
  AnalysisVault quiet;
  quiet.plan({{"analyze", {{"exit", 3}}}});
  ASSERT_TRUE(
      review::spawn_case_analysis(*quiet.app, *quiet.state, {"case_2", "analyze_rules", {}}).ok());
  ASSERT_TRUE(quiet.app->wait_end());
  EXPECT_EQ(quiet.app->events().back()["message"], "分析失败: 分析子进程异常退出 (code=3)");
  EXPECT_EQ(quiet.app->events().back()["error_kind"], "analysis.failed");
}

TEST(CaseAnalysis, cancel_mid_stage_ends_cancelled_and_leaves_no_child) {
  AnalysisVault v;
  // The child prints one line and then hangs, which holds the stage open until the cancel.
  v.plan({{"analyze", {{"lines", Json::array({Json{{"message", "开始"}}.dump()})}, {"hang", true}}}});
  auto job = review::spawn_case_analysis(*v.app, *v.state, {"case_1", "analyze_rules", {}});
  ASSERT_TRUE(job.ok()) << job.error();
  // Waiting for that line proves that the child is running, so the cancel lands in the middle of a
  // stage and not before its start.
  ASSERT_TRUE(v.app->wait_for([](const Json& e) { return e["message"] == "开始"; }));
  // The pid file may appear after the line does, so it is polled for. The pid must be read before
  // the cancel, to have something to look for afterwards.
  ASSERT_TRUE(eventually([&] { return fs::exists(v.vault / "helper.pid"); }));
  int helper = std::stoi(analysis_test::read_text(v.vault / "helper.pid"));
  EXPECT_TRUE(v.state->cancel_job(*job));
  ASSERT_TRUE(v.app->wait_end());
  // A cancelled job ends with its own stage and kind and is not reported as failed, even though
  // its child was stopped before finishing.
  EXPECT_EQ(v.app->events().back()["stage"], "cancelled");
  EXPECT_EQ(v.app->events().back()["error_kind"], "analysis.cancelled");
  EXPECT_EQ(v.app->events().back()["message"], "分析任务已中止");
  // The process can take a moment to disappear after the last event, so this polls too.
  EXPECT_TRUE(eventually([&] { return analysis_test::process_gone(helper); }));
  // Cancelling is refused with false both for a job that has already ended and for an id that was
  // not given out here, so a late second cancel does no harm.
  EXPECT_FALSE(v.state->cancel_job(*job));
  EXPECT_FALSE(v.state->cancel_job("anm_0000000000"));
}

TEST(CaseAnalysis, RequestReader) {
  // A null thinking is accepted and reads as not set.
  auto ok =
      review::read_analysis_request(Json{{"case_id", "c"}, {"action", "a"}, {"thinking", nullptr}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_FALSE(ok->thinking.has_value());
  auto missing = review::read_analysis_request(Json{{"case_id", "c"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "missing field `action`");
  // A case_id of the wrong type is refused, not turned into text.
  EXPECT_FALSE(review::read_analysis_request(Json{{"case_id", 1}, {"action", "a"}}).ok());
}

}  // namespace

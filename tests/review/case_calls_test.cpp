// The case-level sidecar calls with a scripted core.cli: command lines, standard input,
// environment, the party refresh before the profile, and each call's four messages.
#include <gtest/gtest.h>

#include "../sidecar/analysis_fixture.h"
#include "../support/expect_kind.h"
#include "review/case_calls.h"

namespace {

using analysis_test::AnalysisVault;
using common::Json;

// The first four argv entries are skipped because the subcommand sits at index 4 for the calls
// checked here. The array must hold at least four entries, or the range runs past its end. The
// party refresh has its subcommand at index 2, so that check slices argv itself.
std::vector<std::string> tail_args(const Json& call) {
  const auto& argv = call["argv"];
  return std::vector<std::string>(argv.begin() + 4, argv.end());
}

TEST(CaseCalls, ProfileRefreshesPartiesFirstWhenAsked) {
  AnalysisVault v;
  v.plan({{"case-profile", {{"stdout", "  {\"name\": \"课题\"}\n"}}}});
  int asked = 0;
  // The predicate answers true to the first question and false to the second, which models another
  // run finishing the refresh while this one waited. The profile must then be read without an
  // extract call before it.
  auto r = review::get_case_profile(*v.state, "case_1", [&] { return ++asked == 1; });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (Json{{"name", "课题"}}));
  auto calls = v.calls();
  ASSERT_EQ(calls.size(), 1u);  // asked again after taking the slot: no refresh needed any more
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(tail_args(calls[0]), (std::vector<std::string>{"case-profile", "--case-id=case_1"}));
  EXPECT_EQ(calls[0]["pythonpath"], v.vault.string());

  // A predicate that stays true makes the refresh really run. The call log keeps the earlier
  // entry, so the total is 1 + extract + case-profile = 3, and index 1 must be the extract:
  // parties are refreshed before the profile that reads them.
  auto again = review::get_case_profile(*v.state, "case_1", [] { return true; });
  ASSERT_TRUE(again.ok()) << again.error();
  calls = v.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls[1]["argv"].begin() + 2, calls[1]["argv"].end()),
            (std::vector<std::string>{"extract", "--case-id=case_1", "--mode=rules",
                                      "--parties-only", "--reconcile"}));
}

TEST(CaseCalls, ProfileMessages) {
  AnalysisVault v;
  auto never = [] { return false; };
  // A Python traceback is cut down to its last line for the detail, so the stack lines before it
  // do not reach the user.
  v.plan({{"case-profile",
           {{"stderr", "Traceback (most recent call last):\n  File \"a\"\nValueError: 坏了\n"},
            {"exit", 1}}}});
  auto failed = review::get_case_profile(*v.state, "case_1", never);
  EXPECT_KIND(failed, "review.profile_failed", {{"detail", "ValueError: 坏了"}});
  v.plan({{"case-profile",
           {{"stderr", "sqlite3.OperationalError: database is locked"}, {"exit", 1}}}});
  // A locked database gets its own wording that asks for a retry, in place of the raw sqlite3
  // line.
  EXPECT_EQ(review::get_case_profile(*v.state, "case_1", never).error(),
            "读取课题档案要素失败: 课题文献库正忙（后台任务正在写入），请稍候几秒再试");
  // With no failing exit planned, the call gets as far as parsing, and the failure has a different
  // kind from a failed run.
  v.plan({{"case-profile", {{"stdout", "not json\n"}}}});
  auto bad = review::get_case_profile(*v.state, "case_1", never);
  ASSERT_FALSE(bad.ok());
  // The prefix and the suffix are checked separately, which leaves the JSON parser's own wording
  // in the middle free to change. The suffix is the raw output, with its newline kept.
  EXPECT_EQ(bad.error().rfind("解析课题档案要素失败: ", 0), 0u);
  EXPECT_EQ(bad.error_kind(), "engine.unreadable_reply");
  EXPECT_TRUE(bad.error().ends_with(" (not json\n)")) << bad.error();
}

TEST(CaseCalls, TermCorrection) {
  AnalysisVault v;
  // The request is filled by position: case id, wrong text, correct text. Swapping the last two
  // would still compile, and the stdin check below is what catches it.
  auto r = review::correct_case_term(*v.state, {"case_1", "张3", "张三"});
  ASSERT_TRUE(r.ok()) << r.error();
  auto calls = v.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(tail_args(calls[0]), (std::vector<std::string>{"correct-term", "--case-id=case_1"}));
  // Both texts travel on standard input and stay out of the command line. This is a comparison of
  // exact bytes, so key order matters too.
  EXPECT_EQ(calls[0]["stdin"], "{\"correct_text\":\"张三\",\"wrong_text\":\"张3\"}");
  EXPECT_TRUE(calls[0]["pythonpath"].is_null());
  v.plan({{"correct-term", {{"stderr", "  Traceback\nValueError: x \n"}, {"exit", 2}}}});
  // Unlike the profile call, this one keeps the whole of stderr and trims just its outer
  // whitespace, so both lines survive.
  EXPECT_EQ(review::correct_case_term(*v.state, {"case_1", "a", "b"}).error(),
            "执行全局纠错失败: Traceback\nValueError: x");
  // Two JSON values in a row count as unreadable: the reply must be one complete document, with
  // nothing after it.
  v.plan({{"correct-term", {{"stdout", "{} {}"}}}});
  EXPECT_EQ(review::correct_case_term(*v.state, {"case_1", "a", "b"})
                .error()
                .rfind("解析全局纠错结果失败: ", 0),
            0u);
}

TEST(CaseCalls, KnowledgeGraph) {
  AnalysisVault none;
  // This vault has no plan configured either, so getting the missing case as the error shows that
  // the case is looked up before the plan.
  EXPECT_EQ(review::generate_case_graph(*none.state, {"case_9", {}, {}}).error(),
            "研究课题不存在: case_9");
  EXPECT_EQ(review::generate_case_graph(*none.state, {"case_1", {}, {}}).error(),
            "尚未配置任何算力方案，请先在「设置 → 算力配置」添加方案");
  EXPECT_TRUE(none.calls().empty());

  AnalysisVault v(analysis_test::local_plan_settings());
  ASSERT_TRUE(review::generate_case_graph(*v.state, {"case_1", {}, {}}).ok());
  // The second request sets force and the thinking mode. The first leaves both empty, which gives
  // the baseline: no --force and thinking "disabled".
  ASSERT_TRUE(review::generate_case_graph(*v.state, {"case_1", true, std::string("enabled")}).ok());
  auto calls = v.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(tail_args(calls[0]),
            (std::vector<std::string>{"case-graph", "--case-id=case_1", "--config-stdin"}));
  EXPECT_EQ(calls[1]["argv"].back(), "--force");
  // The plan's key and endpoint are passed through stdin, which is what --config-stdin announces,
  // and do not appear in the arguments compared above.
  EXPECT_EQ(calls[0]["stdin"],
            "{\"options\":{\"thinking\":\"disabled\"},\"vlm\":{\"api_key\":\"k-1\",\"base_url\":"
            "\"http://127.0.0.1:11434/v1\",\"model\":\"qwen\",\"network_scope\":\"loopback\","
            "\"provider\":\"ollama\"}}");
  EXPECT_EQ(Json::parse(calls[1]["stdin"].get<std::string>())["options"]["thinking"], "enabled");
  v.plan(
      {{"case-graph", {{"stderr", "关系图生成失败: 模型接口返回错误 HTTP 401\n"}, {"exit", 1}}}});
  auto graph = review::generate_case_graph(*v.state, {"case_1", {}, {}});
  EXPECT_KIND(graph, "review.graph_failed",
              {{"detail", "关系图生成失败: 模型接口返回错误 HTTP 401"}});
}

TEST(CaseCalls, RequestReaders) {
  auto term = review::read_correct_term_request(Json{{"case_id", "c"}, {"wrong_text", "a"}});
  ASSERT_FALSE(term.ok());
  EXPECT_EQ(term.error(), "missing field `correct_text`");
  // An explicit null for force reads the same as a missing field, while the string "yes" below is
  // rejected and not converted to a boolean.
  auto graph = review::read_generate_case_graph_request(Json{{"case_id", "c"}, {"force", nullptr}});
  ASSERT_TRUE(graph.ok()) << graph.error();
  EXPECT_FALSE(graph->force.has_value());
  EXPECT_FALSE(
      review::read_generate_case_graph_request(Json{{"case_id", "c"}, {"force", "yes"}}).ok());
}

}  // namespace

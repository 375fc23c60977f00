// The chat job with real child processes: the runtime's agent against the loopback model
// server (a streamed answer with a citation; Stop leaves no child), a scripted agent for the
// edges of the relay, and the checks that refuse a start before any job exists.
#include <gtest/gtest.h>

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "ai/chat_job.h"
#include "ai_fixture.h"

namespace {

using ai::StartChatRequest;
using ai_test::AiVault;
using ai_test::eventually;
using common::Json;
using testing_support::ModelServer;
namespace fs = std::filesystem;

// The server is made on first use and never deleted, so its destructor does not run even at
// process exit. The tests share this one instance, which is why those that cue answers or look at
// recorded requests call reset() first.
ModelServer& chat_server() {
  static ModelServer* s = new ModelServer();
  return *s;
}

// Builds the smallest valid request: one user message and no optional field set. With
// fake_chat_agent.py the question doubles as the name of the behaviour to play, such as
// "silent_exit".
StartChatRequest ask(const std::string& question, const std::string& case_id = "case_1") {
  StartChatRequest r;
  r.case_id = case_id;
  r.messages = {{"user", question}};
  return r;
}

// The comparison is exact, so an event named "DONE" does not count as an end and a wait on this
// predicate goes on past it.
bool is_end(const Json& e) {
  return e["event"] == "done" || e["event"] == "error" || e["event"] == "cancelled";
}

// Keeps the order of arrival and any repeats, so a whole run can be compared with one expected
// list.
std::vector<std::string> kinds(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["event"]);
  return out;
}

// The final event can be seen before the job has left the registry, so this polls instead of
// checking once.
void wait_gone(state::AppState& s, const std::string& job) {
  EXPECT_TRUE(eventually([&] { return !s.has_job(job); }));
}

TEST(ChatJob, StreamsAnAnswerWithACitation) {
  chat_server().reset();
  AiVault v(ai_test::settings_with_plan(chat_server().base_url()));
  auto job = ai::spawn_case_chat(*v.app, *v.state, ask("借款合同约定的利率是多少？"));
  ASSERT_TRUE(job.ok()) << job.error();
  // The id is the 5 characters of "chat_" plus 10 more.
  EXPECT_EQ(job->size(), 15u);
  EXPECT_EQ(job->rfind("chat_", 0), 0u);
  ASSERT_TRUE(v.app->wait_for(is_end, "chat-event"));
  auto events = v.app->of("chat-event");
  const auto k = kinds(events);
  EXPECT_EQ(k.front(), "tool_call");
  EXPECT_NE(std::find(k.begin(), k.end(), "delta"), k.end());
  // The wait above returned on a final event, so the last one recorded should be "done". The
  // reference points into the local copy in events and stays valid to the end of the test.
  const Json& done = events.back();
  ASSERT_EQ(done["event"], "done") << done.dump();
  EXPECT_EQ(done["job_id"], *job);
  EXPECT_EQ(done["case_id"], "case_1");
  ASSERT_EQ(done["citations"].size(), 1u) << done.dump();
  EXPECT_EQ(done["citations"][0]["doc_id"], "doc_1");
  EXPECT_EQ(done["citations"][0]["page_no"], 1);
  EXPECT_EQ(done["total_tokens"], 15);
  EXPECT_EQ(done["tool_traces"][0]["tool"], "search_evidence");
  // Counts keys on the raw text of each event, so a field without a value still has to be written.
  for (const auto& raw : v.app->raw("chat-event")) EXPECT_EQ(Json::parse(raw).size(), 17u);
  wait_gone(*v.state, *job);
  // The plan stores the key with a space on either side, as AgentConfiguration shows, and the
  // header must carry it trimmed.
  EXPECT_EQ(chat_server().requests().at(0)["authorization"], "Bearer sk-test-key");
}

TEST(ChatJob, stop_ends_the_stream_cancelled_and_leaves_no_child) {
  chat_server().reset();
  AiVault v(ai_test::settings_with_plan(chat_server().base_url()));
  // The pause between pieces and the long hold keep the answer unfinished, so the cancel below
  // lands in the middle of a stream. The cue has to follow reset() and come before the job starts.
  chat_server().cue({{"pieces", Json::array({"第一段", "第二段", "第三段", "第四段"})},
                     {"delay", 0.2},
                     {"hold", 60}});
  auto job = ai::spawn_case_chat(*v.app, *v.state, ask("借款合同"));
  ASSERT_TRUE(job.ok()) << job.error();
  // The first delta proves that the child is up and streaming. Without this wait the process count
  // could be taken too early, and the cancel would test a start instead of a running stream.
  ASSERT_TRUE(v.app->wait_for([](const Json& e) { return e["event"] == "delta"; }, "chat-event"));
  EXPECT_EQ(ai_test::processes_running("core.chat_agent", v.vault), 1);
  EXPECT_TRUE(v.state->cancel_job(*job));
  ASSERT_TRUE(v.app->wait_for(is_end, "chat-event"));
  auto events = v.app->of("chat-event");
  EXPECT_EQ(events.back()["event"], "cancelled");
  EXPECT_EQ(events.back()["message"], "已停止生成");
  const auto k = kinds(events);
  // Stopping the child must not also be reported as a failure of the engine: the run ends once, as
  // cancelled.
  EXPECT_EQ(std::count(k.begin(), k.end(), std::string("error")), 0);
  // The cancelled event and the child's disappearance are separate steps, so the process count is
  // polled down to zero.
  EXPECT_TRUE(
      eventually([&] { return ai_test::processes_running("core.chat_agent", v.vault) == 0; }));
  wait_gone(*v.state, *job);
  // Once the job has left the registry its id is unknown, and a second cancel reports false
  // instead of succeeding again.
  EXPECT_FALSE(v.state->cancel_job(*job));
}

TEST(ChatJob, local_only_project_with_only_a_public_endpoint_refuses_and_sends_nothing) {
  chat_server().reset();
  AiVault v(ai_test::settings_with_plan("https://api.example.com/v1", "gpt", "byok"));
  auto job = ai::spawn_case_chat(*v.app, *v.state, ask("借款合同"));
  ASSERT_FALSE(job.ok());
  EXPECT_KIND(job, "endpoint.no_route", {{"level", "local_only"}});
  // The refusal has to carry the same fields as the endpoint resolver's own answer for this level,
  // so the two cannot drift apart.
  EXPECT_EQ(job.failure().kind.fields,
            v.state->resolve_endpoint("local_only", "llm").failure().kind.fields);
  EXPECT_TRUE(v.app->of("chat-event").empty());
  EXPECT_EQ(chat_server().count(), 0);
}

TEST(ChatJob, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  using K = ai::ChatError;
  check_error_kinds([](K k, const common::ErrorFields& f) { return ai::chat_error(k, f); }, left);
}

TEST(ChatJob, RefusedStartsRegisterNothing) {
  AiVault v(ai_test::settings_with_plan(chat_server().base_url()));
  // This request is wrong twice, with an unknown case and no messages. The kind expected below
  // fixes the order: messages are checked before the case is looked up.
  StartChatRequest empty = ask("x", "no_such_case");
  empty.messages.clear();
  auto r = ai::spawn_case_chat(*v.app, *v.state, empty);
  EXPECT_KIND(r, "chat.empty_messages");
  // Ids match exactly. "case_1" exists, but a leading space or capital letters make it another id,
  // and the error returns the id just as it was given.
  for (const std::string id : {"case_9", " case_1", "CASE_1"}) {
    auto none = ai::spawn_case_chat(*v.app, *v.state, ask("x", id));
    ASSERT_FALSE(none.ok());
    EXPECT_KIND(none, "cases.not_found", {{"id", id}});
  }
  EXPECT_TRUE(v.app->of("chat-event").empty());
}

TEST(ChatJob, AgentConfiguration) {
  AiVault v(ai_test::settings_with_plan(chat_server().base_url()), "fake_chat_agent.py");
  StartChatRequest r = ask("shapes");
  // Puts an older assistant turn before the question, so that messages[0] below shows the history
  // keeps its order.
  r.messages.insert(r.messages.begin(), {"assistant", "早"});
  // The next values are odd on purpose: a negative page, an empty thinking and a padded language
  // must all reach the agent unchanged.
  r.current_page_no = -2;
  r.thinking = "";
  r.ui_lang = "  en ";
  auto job = ai::spawn_case_chat(*v.app, *v.state, r);
  ASSERT_TRUE(job.ok()) << job.error();
  ASSERT_TRUE(v.app->wait_for(is_end, "chat-event"));
  wait_gone(*v.state, *job);
  // Read only after the job has left the registry, when the run can no longer be writing the file.
  const std::string text = db_test::read_file(v.vault / "config.json");
  Json config = Json::parse(text);
  EXPECT_EQ(text, config.dump());  // compact, keys in ascending order at every level
  EXPECT_EQ(config["current_doc_id"], nullptr);
  EXPECT_EQ(config["current_page_no"], -2);
  EXPECT_EQ(config["deliverable_kind"], nullptr);
  EXPECT_EQ(config["thinking"], "");
  EXPECT_EQ(config["ui_lang"], "  en ");
  EXPECT_EQ(config["security_level"], "local_only");
  EXPECT_EQ(config["db_path"], v.db.string());
  EXPECT_EQ(config["messages"][0], (Json{{"content", "早"}, {"role", "assistant"}}));
  EXPECT_EQ(config["vlm"]["model"], "test-model");
  // The agent gets the key as stored, spaces included; trimming happens later, on the way to the
  // request header.
  EXPECT_EQ(config["vlm"]["api_key"], " sk-test-key ");
  EXPECT_EQ(config["vlm"]["name"], "测试模型");  // messages name the plan
  EXPECT_EQ(config["lawyer_profile"].size(), 8u);

  state::VlmSettings s = state::VlmSettings::defaults();
  s.ui_lang = "ja";
  StartChatRequest blank = ask("q");
  blank.ui_lang = "   ";
  // A ui_lang of nothing but spaces falls back to the settings' "ja", while "  en " above was kept
  // with its spaces. An unset thinking becomes "disabled", whereas an empty string that was set
  // stays empty.
  Json c = ai::chat_agent_config(blank, "/db", "saas", {}, s);
  EXPECT_EQ(c["ui_lang"], "ja");
  EXPECT_EQ(c["thinking"], "disabled");
}

TEST(ChatJob, RelayEdges) {
  AiVault v(ai_test::settings_with_plan(chat_server().base_url()), "fake_chat_agent.py");
  // The job's events once `n` of them came and the job has left the registry.
  auto run = [&](const std::string& script, std::size_t n) {
    auto job = ai::spawn_case_chat(*v.app, *v.state, ask(script));
    // EXPECT is needed here: a GoogleTest ASSERT returns without a value, which does not compile
    // in a lambda that returns a list.
    EXPECT_TRUE(job.ok()) << job.error();
    std::vector<Json> mine;
    EXPECT_TRUE(eventually(
        [&] {
          // Each poll reads the full record again, so the list starts over; otherwise every round
          // would add the same events once more. The filter on job_id is needed because all runs
          // of this test share one app.
          mine.clear();
          for (const auto& e : v.app->of("chat-event"))
            if (e["job_id"] == *job) mine.push_back(e);
          // Waiting for the job to leave as well lets events beyond the first n be seen, so the
          // exact comparisons below also prove that nothing extra was sent.
          return mine.size() >= n && !v.state->has_job(*job);
        },
        std::chrono::seconds(60)));
    return mine;
  };

  auto shapes = run("shapes", 5);
  // "DONE" is passed on like any other name and ends nothing, and a delta that follows the real
  // "done" is still relayed.
  EXPECT_EQ(kinds(shapes), (std::vector<std::string>{"info", "delta", "DONE", "done", "delta"}));
  EXPECT_EQ(shapes[1]["content"], "片段");
  EXPECT_EQ(shapes[1]["case_id"], "case_1");  // the line's own ids never win

  // The agent ended without a final event, so the job supplies the error itself and the caller is
  // never left waiting.
  auto silent = run("silent_exit", 1);
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_EQ(silent[0]["event"], "error");
  EXPECT_EQ(silent[0]["error_kind"], "chat.ended_early");
  EXPECT_EQ(silent[0]["message"], "对话边车提前退出，未返回完整结果");

  auto failed = run("stderr_exit", 1);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error_kind"], "chat.engine_failed");
  EXPECT_EQ(
      failed[0]["error_fields"],
      Json({{"detail", "Traceback (most recent call last):\n  File \"x\"\nValueError: 坏了"}}));

  // After "done" has been relayed, the agent's failure adds no second ending.
  auto late = run("done_then_fail", 1);
  EXPECT_EQ(kinds(late), (std::vector<std::string>{"done"}));

  // The delta before the unreadable bytes is kept. The run then ends as chat.ended_early, not as
  // chat.engine_failed.
  auto bad = run("bad_utf8", 2);
  EXPECT_EQ(kinds(bad), (std::vector<std::string>{"delta", "error"}));
  EXPECT_EQ(bad[1]["error_kind"], "chat.ended_early");
}

TEST(ChatJob, MissingInterpreterEndsWithTheStartError) {
  AiVault v(ai_test::settings_with_plan(chat_server().base_url()), "", "/nonexistent/python3");
  auto job = ai::spawn_case_chat(*v.app, *v.state, ask("q"));
  // The start succeeds although the interpreter does not exist: the child is launched later,
  // within the job, so the failure arrives as an event and not as the return value.
  ASSERT_TRUE(job.ok()) << job.error();
  ASSERT_TRUE(v.app->wait_for(is_end, "chat-event"));
  auto events = v.app->of("chat-event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "error");
  EXPECT_EQ(events[0]["error_kind"], "chat.start_failed");
  // The detail's wording is not fixed here, so it only has to be present; the message is checked
  // by its prefix alone.
  EXPECT_FALSE(events[0]["error_fields"]["detail"].get<std::string>().empty()) << events[0];
  EXPECT_EQ(events[0]["message"].get<std::string>().rfind("无法启动对话引擎边车: ", 0), 0u);
  wait_gone(*v.state, *job);
}

TEST(ChatJob, CancelOfAHangingAgentKillsIt) {
  AiVault v(ai_test::settings_with_plan(chat_server().base_url()), "fake_chat_agent.py");
  auto job = ai::spawn_case_chat(*v.app, *v.state, ask("hang"));
  ASSERT_TRUE(job.ok()) << job.error();
  ASSERT_TRUE(v.app->wait_for([](const Json& e) { return e["event"] == "delta"; }, "chat-event"));
  EXPECT_TRUE(v.state->cancel_job(*job));
  ASSERT_TRUE(v.app->wait_for(is_end, "chat-event"));
  EXPECT_EQ(v.app->of("chat-event").back()["event"], "cancelled");
  EXPECT_TRUE(
      eventually([&] { return ai_test::processes_running("core.chat_agent", v.vault) == 0; }));
  // An id that never belonged to a job is answered with false, just like one whose job has ended.
  EXPECT_FALSE(v.state->cancel_job("chat_never"));
}

}  // namespace

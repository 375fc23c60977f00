// The research assistant's commands through the dispatcher, with the runtime's own sidecar and
// the loopback model server: translation with its cache, a chat job's stream, the analysis job
// whose rules feed the verification queue, verdicts, and the case-level calls.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../support/expect_kind.h"
#include "../support/model_server.h"
#include "common/json.h"
#include "db/connection.h"
#include "db/schema.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::ModelServer;
using testing_support::TempDir;

ModelServer& server() {
  // Shared by the tests of this file and not deleted, so the address put into the settings stays
  // valid until the process ends.
  static ModelServer* s = new ModelServer();
  return *s;
}

state::VlmSettings plan_settings() {
  state::VlmSettings s = state::VlmSettings::defaults();
  state::ModelProfile p;
  p.id = "prof_test";
  p.name = "本机测试";
  p.mode = "local";
  p.provider = "openai_compat";
  // Asking for the address creates the server when needed, so the settings can be built before the
  // environment's constructor body runs.
  p.base_url = server().base_url();
  p.llm_model = p.vlm_model = "test-model";
  // The loopback server needs no key, so the plan is usable without a stored secret.
  p.requires_api_key = false;
  s.profiles = {p};
  s.active_profile_id = p.id;
  s.auto_route_by_security = true;
  return s;
}

// Member order matters: the directory must exist before the app is built on its path, and since
// members are destroyed in reverse, the app is gone before the directory is.
struct AiCommandsEnv {
  TempDir vault_dir;
  FakeApp app{vault_dir.path(), plan_settings()};
  fs::path vault = vault_dir.path();

  AiCommandsEnv() {
    // The server outlives each environment, so its count and requests are cleared here; the exact
    // counts checked in the tests depend on it.
    server().reset();
    // The core files are copied into the vault, so the jobs run from this temporary directory and
    // not from the source tree.
    fs::copy(fs::path(VT_SOURCE_DIR) / "runtime" / "core", vault / "core",
             fs::copy_options::recursive);
    EXPECT_TRUE(db::ensure_schema(app.app_state().get_db_path(), vault).ok());
    auto c = db::open_conn(app.app_state().get_db_path());
    EXPECT_TRUE(c.ok());
    // The marker [无法辨认] in b1 occurs once, and two tests build on that: the analysis expects a
    // single low_confidence item and the term correction expects one replacement. Another marker
    // here would change both numbers.
    auto st = c->exec(R"SQL(
      INSERT INTO cases (id, name, security_level) VALUES ('case_a', '课题甲', 'local_only');
      INSERT INTO documents (id, case_id, doc_title) VALUES ('d1', 'case_a', '借款合同');
      INSERT INTO pages (id, case_id, doc_id, seq_page_num, image_rel_path, width, height, orientation)
        VALUES ('p1', 'case_a', 'd1', 1, 'img/p1.png', 800, 1000, 0);
      INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) VALUES
        ('b1', 'case_a', 'd1', 'p1', 0, '原告：张三。借款合同约定年利率为[无法辨认]%。'),
        ('b2', 'case_a', 'd1', 'p1', 1, '2021年3月5日 签订。');
    )SQL");
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
  }
  ~AiCommandsEnv() {
    // Jobs run on after the call that started them has returned. This waits up to 3000 × 20 ms,
    // about a minute, so that they finish before the app and its vault are torn down.
    for (int i = 0; i < 3000 && app.app_state().job_count() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Answer call(const std::string& name, Json args) {
    return testing_support::call(app, name, std::move(args), std::chrono::seconds(60));
  }
  // The payloads emitted under `event`, in order.
  std::vector<Json> events(const std::string& event) {
    std::vector<Json> out;
    // The space at the end keeps an event name from matching a longer one that begins the same
    // way.
    const std::string prefix = "emit " + event + " ";
    for (const auto& line : app.calls())
      if (line.rfind(prefix, 0) == 0) out.push_back(Json::parse(line.substr(prefix.size())));
    return out;
  }
  bool wait_event(const std::string& event, const std::function<bool(const Json&)>& pred) {
    // Polls for up to about a minute. Each round reads the events from the start, so one emitted
    // before the wait began is still found; a timeout gives false instead of failing here.
    for (int i = 0; i < 3000; ++i) {
      for (const auto& e : events(event))
        if (pred(e)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST(AiCommands, TranslationFillsTheCacheThenAnswersFromIt) {
  AiCommandsEnv env;
  const Json req{
      {"req", {{"case_id", "case_a"}, {"doc_id", "d1"}, {"page_no", 1}, {"target_lang", "en"}}}};
  Answer first = env.call("translate_document_page", req);
  ASSERT_TRUE(first.ok) << first.text;
  Json r = Json::parse(first.text);
  EXPECT_EQ(r["cached"], false);
  EXPECT_EQ(r["complete"], true);
  EXPECT_EQ(r["items"].size(), 2u);
  Answer second = env.call("translate_document_page", req);
  ASSERT_TRUE(second.ok) << second.text;
  EXPECT_EQ(Json::parse(second.text)["cached"], true);
  // Two requests, one model call: the second answer came from the cache.
  EXPECT_EQ(server().count(), 1);
  Answer cache = env.call("get_page_translations",
                          {{"caseId", "case_a"}, {"pageId", "p1"}, {"targetLang", "en"}});
  ASSERT_TRUE(cache.ok) << cache.text;
  EXPECT_EQ(Json::parse(cache.text)["complete"], true);

  // page_no and target_lang are missing, so the arguments are refused with the command's name
  // before any translation starts.
  Answer bad =
      env.call("translate_document_page", {{"req", {{"case_id", "case_a"}, {"doc_id", "d1"}}}});
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.text.rfind("invalid args `req` for command `translate_document_page`: ", 0), 0u)
      << bad.text;
}

TEST(AiCommands, ChatJobStreamsThroughTheDispatcher) {
  AiCommandsEnv env;
  // The page number is a string, which is not converted; the error comes from reading the
  // arguments, not from the chat itself.
  Answer bad = env.call(
      "start_case_chat",
      {{"req", {{"case_id", "case_a"}, {"messages", Json::array()}, {"current_page_no", "3"}}}});
  ASSERT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("invalid args `req` for command `start_case_chat`"), std::string::npos);

  Answer empty =
      env.call("start_case_chat", {{"req", {{"case_id", "nope"}, {"messages", Json::array()}}}});
  // The case "nope" does not exist either, but the empty message list is what gets reported, so
  // that check comes first.
  EXPECT_EQ(empty.text, "对话消息不能为空");

  Answer started = env.call(
      "start_case_chat",
      {{"req",
        {{"case_id", "case_a"},
         {"messages", Json::array({Json{{"role", "user"}, {"content", "借款合同的利率？"}}})},
         {"current_doc_id", "d1"},
         {"current_page_no", 1}}}});
  ASSERT_TRUE(started.ok) << started.text;
  const std::string job = Json::parse(started.text);
  // The start call returns just the job's id. The outcome arrives as events, which are matched by
  // that id.
  ASSERT_TRUE(env.wait_event(
      "chat-event", [&](const Json& e) { return e["job_id"] == job && e["event"] == "done"; }));
  auto done = env.events("chat-event").back();
  EXPECT_EQ(done["event"], "done");
  EXPECT_GE(done["citations"].size(), 1u);
  Answer cancel = env.call("cancel_chat", {{"jobId", "chat_none"}});
  // Cancelling an unknown job is not an error; it answers false.
  EXPECT_EQ(cancel.text, "false");
}

TEST(AiCommands, AnalysisFeedsTheVerificationQueue) {
  AiCommandsEnv env;
  Answer bad =
      env.call("start_case_analysis", {{"req", {{"case_id", "case_a"}, {"action", "nope"}}}});
  EXPECT_KIND(bad, "analysis.unsupported_action", {{"action", "nope"}});
  Answer started = env.call("start_case_analysis",
                            {{"req", {{"case_id", "case_a"}, {"action", "extract_rules"}}}});
  ASSERT_TRUE(started.ok) << started.text;
  const std::string job = Json::parse(started.text);
  // Waits for any stage but "running", so a failed job ends the wait at once and the next check
  // shows its stage instead of a timeout.
  ASSERT_TRUE(env.wait_event("analysis-event", [&](const Json& e) {
    return e["job_id"] == job && e["stage"] != "running";
  }));
  EXPECT_EQ(env.events("analysis-event").back()["stage"], "completed");

  // A null status means no filter.
  Answer list = env.call("list_pending_verifications", {{"caseId", "case_a"}, {"status", nullptr}});
  ASSERT_TRUE(list.ok) << list.text;
  Json items = Json::parse(list.text);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["item_category"], "low_confidence");
  EXPECT_EQ(items[0]["doc_title"], "借款合同");
  const std::string id = items[0]["id"];

  Answer confirmed =
      env.call("update_pending_verification",
               {{"id", id}, {"status", "confirmed"}, {"lawyerNote", "核对原件为 12"}});
  ASSERT_TRUE(confirmed.ok) << confirmed.text;
  EXPECT_EQ(Json::parse(confirmed.text)["lawyer_note"], "核对原件为 12");
  Answer filtered =
      env.call("list_pending_verifications", {{"caseId", "case_a"}, {"status", "pending"}});
  // The confirmed item has left the pending list, which is now an empty array rather than an
  // error.
  EXPECT_EQ(filtered.text, "[]");
  Answer reopened = env.call("update_pending_verification", {{"id", id}, {"status", "pending"}});
  ASSERT_TRUE(reopened.ok) << reopened.text;
  // Going back to pending clears the time of the verdict, so an open item does not look verified.
  EXPECT_TRUE(Json::parse(reopened.text)["verified_at"].is_null());
  Answer refused = env.call("update_pending_verification", {{"id", id}, {"status", "done"}});
  EXPECT_KIND(refused, "review.bad_verification_status", {{"status", "done"}});
  EXPECT_EQ(refused.text, "非法复核状态: done");
  // The job has already finished, so there is nothing to cancel.
  EXPECT_EQ(env.call("cancel_analysis", {{"jobId", job}}).text, "false");
}

TEST(AiCommands, CaseLevelCalls) {
  AiCommandsEnv env;
  Answer profile = env.call("get_case_profile", {{"caseId", "case_a"}});
  ASSERT_TRUE(profile.ok) << profile.text;
  EXPECT_EQ(Json::parse(profile.text)["doc_count"], 1);

  Answer fixed = env.call(
      "correct_case_term",
      {{"req", {{"case_id", "case_a"}, {"wrong_text", "[无法辨认]"}, {"correct_text", "12"}}}});
  ASSERT_TRUE(fixed.ok) << fixed.text;
  // Counts the occurrences replaced, not the blocks searched: b1 holds the marker once and b2 does
  // not.
  EXPECT_EQ(Json::parse(fixed.text)["replacements"], 1);

  Answer graph = env.call("generate_case_graph", {{"req", {{"case_id", "case_a"}}}});
  ASSERT_TRUE(graph.ok) << graph.text;
  EXPECT_EQ(Json::parse(graph.text)["cached"], false);
  // The graph accounts for the single model call, so the profile and the term correction worked
  // without the model.
  EXPECT_EQ(server().count(), 1);
}

}  // namespace

// Page translation against the loopback model server: the request the core sends, the cache
// that answers the second request without any HTTP call, lenient reading of the reply, pages
// whose blocks the model skipped, every failure of the endpoint, and the confidentiality gate.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/version.h"
#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "ai/model_call.h"
#include "ai/plain_error.h"
#include "ai/translate.h"
#include "ai_fixture.h"

namespace {

using ai::TranslatePageRequest;
using ai_test::AiVault;
using common::Json;
using testing_support::ModelServer;

// One server for the whole suite: it answers each test's cues in turn.
ModelServer& translate_server() {
  // Built on the first call and not deleted, so no destructor runs for it at exit. The cues, the
  // recorded requests and the count live in this one object, so a test that skips reset() would
  // see what an earlier test left.
  static ModelServer* s = new ModelServer();
  return *s;
}

// GoogleTest builds the fixture's members before it calls SetUp, so the base_url() call in the
// initializer of v brings the server up first and reset() then clears it for the test body.
struct TranslateTest : ::testing::Test {
  void SetUp() override { translate_server().reset(); }
  // The two extra slashes are there on purpose: TheRequestItSends expects the plain path
  // /v1/chat/completions, which holds only if the core trims them before it appends its own path.
  AiVault v{ai_test::settings_with_plan(translate_server().base_url() + "//")};

  // With the defaults a complete cache may answer. Tests that need the model to be asked pass
  // force = true, or a cue could stay unused.
  common::Result<pages::PageTranslationResult> translate(std::int64_t page = 1,
                                                         const std::string& lang = "en",
                                                         bool force = false) {
    return ai::translate_document_page(*v.state,
                                       TranslatePageRequest{"case_1", "doc_1", page, lang, force});
  }
};

TEST(TranslateRules, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  check_error_kinds(
      [](ai::TranslateError k, const common::ErrorFields& f) { return ai::translate_error(k, f); },
      left);
}

TEST(TranslateRules, TargetLanguages) {
  struct Case {
    std::string in, code;
  };
  // Spaces, line feeds and letter case are ignored: "En\n" is trimmed and lowercased to "en". The
  // returned code is the normalised form, not the caller's spelling.
  for (const auto& c : std::vector<Case>{{" ZH ", "zh"}, {"ja", "ja"}, {"En\n", "en"}}) {
    auto r = ai::target_language_spec(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(r->first, c.code);
  }
  // The second half of the pair is the description of the language for the prompt;
  // TheRequestItSends looks for its Japanese counterpart inside the system message.
  EXPECT_EQ(ai::target_language_spec("zh")->second,
            "简体中文（学术研究与专业文献标准术语，准确规范、忠实严谨）");
  // The refusal reports the normalised code, so " FR " comes back as "fr" in the lang field.
  auto fr = ai::target_language_spec(" FR ");
  EXPECT_KIND(fr, "translate.unsupported_language", {{"lang", "fr"}, {"allowed", "zh / ja / en"}});
}

TEST(TranslateRules, CodeFencesAndJsonSlices) {
  struct Case {
    std::string in, fences, slice;
  };
  // The slice runs from the first opening brace to the last closing one, which drops the prose
  // around "Here: {\"x\": 1} done". In "} then {" the last closing brace stands before the first
  // opening one, so there is no object to cut and the text comes back whole. A lone "```" is not
  // taken for a fenced block and stays as it is.
  const std::vector<Case> cases{
      {"```", "```", "```"},
      {"```json\n{\"a\": 1}", "```json\n{\"a\": 1}", "{\"a\": 1}"},  // no closing fence
      {"```\n```", "", ""},
      {"```{\"a\":1}```", "{\"a\":1}", "{\"a\":1}"},
      {"  plain text  ", "plain text", "plain text"},
      {"```json\n{\"t\": []}\n```", "{\"t\": []}", "{\"t\": []}"},
      {"Here: {\"x\": 1} done", "Here: {\"x\": 1} done", "{\"x\": 1}"},
      {"} then {", "} then {", "} then {"},
  };
  // Both functions get the raw input, so the slice must remove fences by itself: "```\n```" holds
  // no brace at all and still has to give an empty string.
  for (const auto& c : cases) {
    EXPECT_EQ(ai::strip_code_fences(c.in), c.fences) << c.in;
    EXPECT_EQ(ai::extract_json_object_slice(c.in), c.slice) << c.in;
  }
}

TEST_F(TranslateTest, FillsTheCacheAndAnswersTheSecondRequestWithoutAnyCall) {
  // The cache starts empty in a fresh vault, so this request must reach the server. No cue is set;
  // the server's default reply puts "[en] " before the source text, which the item checks below
  // rely on.
  auto first = translate();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_FALSE(first->cached);
  EXPECT_TRUE(first->complete);
  EXPECT_EQ(first->model_used, "test-model");
  ASSERT_EQ(first->items.size(), 2u);
  EXPECT_EQ(first->items[0].block_id, "b_1");
  EXPECT_EQ(first->items[0].translated_markdown, "[en] 借款合同约定年利率为百分之十二。");
  EXPECT_EQ(first->items[1].translated_markdown, "[en] | 年 | 利息 |");
  EXPECT_EQ(translate_server().count(), 1);

  // The language is normalised before the cache is looked up. If the raw " EN " were part of the
  // key, this request would miss the rows stored under "en" and raise the count to 2.
  auto second = translate(1, " EN ");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->cached);
  EXPECT_TRUE(second->complete);
  EXPECT_EQ(second->items.size(), 2u);
  EXPECT_EQ(translate_server().count(), 1);  // answered from the cache

  // Force skips a cache that is already complete, so the count goes from 1 to 2.
  auto forced = translate(1, "en", true);
  ASSERT_TRUE(forced.ok()) << forced.error();
  EXPECT_EQ(translate_server().count(), 2);
}

TEST_F(TranslateTest, TheRequestItSends) {
  ASSERT_TRUE(translate(1, "ja").ok());
  Json req = translate_server().requests().at(0);
  EXPECT_EQ(req["path"], "/v1/chat/completions");  // trailing slashes of the base URL dropped
  EXPECT_EQ(req["authorization"], "Bearer sk-test-key");
  EXPECT_EQ(req["user_agent"], std::string("Vantrel-Desktop/") + common::kVersion);
  const Json& body = req["body"];
  EXPECT_EQ(body["model"], "test-model");
  EXPECT_EQ(body["temperature"], 0.1);
  EXPECT_EQ(body["max_tokens"], 8192);
  // Neither switch may appear here, because the loopback address and "test-model" match none of
  // the endpoints listed in ThinkingSwitchByEndpoint.
  EXPECT_FALSE(body.contains("enable_thinking"));
  EXPECT_FALSE(body.contains("thinking"));
  const std::string system = body["messages"][0]["content"];
  // rfind with position 0 can match at the start alone, so this is a "starts with" check that does
  // not search the rest of the prompt.
  EXPECT_EQ(system.rfind("你是一位精通跨学科学术文献与多语种专著的专业学术翻译专家。\n", 0), 0u);
  EXPECT_NE(system.find("【日本語（学術論文・専門文献の標準用語を用い、正確かつ自然な学術文体）】"),
            std::string::npos);
  EXPECT_NE(system.back(), '\n');  // no line feed after the last line
  // Eight line feeds with none at the end make nine lines. A line added to or dropped from the
  // prompt has to change this number too.
  EXPECT_EQ(std::count(system.begin(), system.end(), '\n'), 8);
  const std::string user = body["messages"][1]["content"];
  // The user message is compared byte for byte: two spaces of indent, keys in alphabetical order,
  // Chinese text left unescaped, and the target language as its short code rather than its
  // description.
  EXPECT_EQ(
      user,
      "{\n  \"blocks\": [\n    {\n      \"id\": \"b_1\",\n      \"markdown\": "
      "\"借款合同约定年利率为百分之十二。\",\n      \"section\": \"body\"\n    },\n    {\n      "
      "\"id\": \"b_2\",\n      \"markdown\": \"| 年 | 利息 |\",\n      \"section\": \"table\"\n"
      "    }\n  ],\n  \"doc_title\": \"借款合同\",\n  \"page_no\": 1,\n  \"target_language\": "
      "\"ja\"\n}");
}

TEST_F(TranslateTest, ThinkingSwitchByEndpoint) {
  struct Case {
    std::string base_url, model, provider;
    // Null here means that the key must be absent from the body, not that it is sent as null.
    Json want_enable, want_thinking;
  };
  const Json disabled{{"type", "disabled"}};
  // Matching ignores letter case and looks at the address, the model and the provider. The fourth
  // row decides the order: a qwen model on a deepseek host gets enable_thinking = false and no
  // "thinking" object, so the qwen rule wins over the deepseek one.
  const std::vector<Case> cases{
      {"https://DashScope.example/v1", "m", "p", false, nullptr},
      {"https://h/v1", "DeepSeek-V3", "p", nullptr, disabled},
      {"https://h/v1", "pm-large", "p", nullptr, disabled},
      {"https://deepseek.example/v1", "qwen-plus", "p", false, nullptr},
      {"https://h/v1", "m", "Qwen-cloud", false, nullptr},
      {"https://h/v1", "gpt", "openai", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Json body = Json::object();
    state::ResolvedEndpoint e;
    e.base_url = c.base_url;
    e.model = c.model;
    e.provider = c.provider;
    ai::add_thinking_switch(body, e);
    // value() returns the given default, a null Json, when the key is missing; that is what lets
    // the nullptr rows of the table compare equal.
    EXPECT_EQ(body.value("enable_thinking", Json()), c.want_enable) << c.base_url << c.model;
    EXPECT_EQ(body.value("thinking", Json()), c.want_thinking) << c.base_url << c.model;
  }
}

TEST_F(TranslateTest, LenientReplies) {
  struct Case {
    std::string content;
    std::vector<std::string> want;  // b_1, b_2
  };
  // The second reply strays in several ways at once: the list is called "blocks", ids come as
  // "block_id" with spaces around them, and the text sits under "translated_markdown" or "text".
  // For the repeated b_1 the later entry wins, giving A2, and the result follows the page's block
  // order although b_2 came first.
  const std::vector<Case> cases{
      {"Sure!\n```json\n{\"translations\": [{\"id\": \"b_1\", \"markdown\": \"A\"}, {\"id\": "
       "\"b_2\", "
       "\"markdown\": \"B\"}]}\n```\nDone.",
       {"A", "B"}},
      {"{\"blocks\": [{\"block_id\": \" b_2 \", \"translated_markdown\": \" B2 \"}, {\"block_id\": "
       "\"b_1\", \"text\": \"A1\"}, {\"block_id\": \"b_1\", \"text\": \"A2\"}]}",
       {"A2", "B2"}},
  };
  for (const auto& c : cases) {
    translate_server().cue({{"content", c.content}});
    // Force is needed from the second round on: the first round leaves a complete cache, which
    // would otherwise answer "A" and "B" again and leave the second cue unread.
    auto r = translate(1, "en", true);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->items.size(), 2u) << c.content;
    EXPECT_EQ(r->items[0].translated_markdown, c.want[0]);
    EXPECT_EQ(r->items[1].translated_markdown, c.want[1]);
  }
}

TEST_F(TranslateTest, skipped_blocks_stay_untranslated_and_the_page_is_retried) {
  // A numeric id and a null markdown (which hides "text") contribute nothing; an unknown id is
  // ignored; b_2 is left out.
  translate_server().cue(
      {{"content",
        "{\"translations\": [{\"id\": \"b_1\", \"markdown\": \"A\"}, {\"id\": 7, "
        "\"markdown\": \"x\"}, {\"id\": \"b_2\", \"markdown\": null, \"text\": \"y\"}, "
        "{\"id\": \"zz\", \"markdown\": \"z\"}]}"}});
  auto r = translate(1, "en", true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->cached);
  // One of the page's two blocks has a translation. That is still a success, but the page is
  // marked incomplete, so a caller has to look at this flag and not just at ok().
  EXPECT_FALSE(r->complete);
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_EQ(r->items[0].block_id, "b_1");
  // The usable block is stored even though the page is incomplete; the skipped one gets no row,
  // not an empty one.
  EXPECT_EQ(v.scalar("SELECT COUNT(*) FROM page_block_translations"), "1");

  // Not complete: the next request without force asks the model again, and completes.
  auto again = translate();
  // The cue served a single request, so this one gets the server's default reply with both blocks.
  // The count of 2 shows that the partial cache was not accepted as an answer.
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(again->complete);
  EXPECT_EQ(translate_server().count(), 2);
}

TEST_F(TranslateTest, OneBlockPagesAndBlankPages) {
  // Page 2 has a single block, so a reply with no ids can still be assigned to it once the fences
  // are off. On page 1, with two blocks, replies without the asked structure are refused; see
  // EndpointFailures.
  translate_server().cue({{"content", "```\nThe guarantor is jointly liable.\n```"}});
  auto one = translate(2, "en", true);  // blank Markdown: the text is sent
  ASSERT_TRUE(one.ok()) << one.error();
  ASSERT_EQ(one->items.size(), 1u);
  EXPECT_EQ(one->items[0].translated_markdown, "The guarantor is jointly liable.");
  // Prose instead of the asked structure is shown but never cached as complete.
  EXPECT_FALSE(one->complete);
  EXPECT_FALSE(one->cached);
  EXPECT_EQ(v.scalar("SELECT COUNT(*) FROM page_block_translations"), "0");
  const std::string user = translate_server().requests().at(0)["body"]["messages"][1]["content"];
  EXPECT_NE(user.find("\"markdown\": \"担保人承担连带责任。\""), std::string::npos);
  EXPECT_NE(user.find("\"section\": \"paragraph\""), std::string::npos);

  // Page 3 has nothing to translate. It succeeds as complete with no items and no model name, and
  // the count stays at the 1 left by page 2, even with force.
  auto blank = translate(3, "zh", true);
  ASSERT_TRUE(blank.ok()) << blank.error();
  EXPECT_FALSE(blank->cached);
  EXPECT_TRUE(blank->complete);
  EXPECT_TRUE(blank->items.empty());
  EXPECT_FALSE(blank->model_used.has_value());
  EXPECT_EQ(translate_server().count(), 1);
}

TEST_F(TranslateTest, EndpointFailures) {
  // Longer than the error detail may be: of the 400 characters sent, the 401 case below expects
  // the first 300.
  const std::string long_body(400, 'e');
  const auto answered = [&](const Json& cue) {
    translate_server().cue(cue);
    return translate(1, "en", true);
  };
  EXPECT_KIND(answered({{"status", 401}, {"raw", long_body}}), "translate.http_status",
              {{"status", "401"}, {"detail", std::string(300, 'e')}});
  EXPECT_KIND(answered({{"status", 429}, {"raw", "慢一点"}}), "translate.http_status",
              {{"status", "429"}, {"detail", "慢一点"}});
  EXPECT_KIND(answered({{"status", 500}, {"raw", ""}}), "translate.http_status",
              {{"status", "500"}, {"detail", ""}});
  // Answers that hold no translation, each refused by its kind.
  struct Case {
    Json cue;
    std::string kind;
  };
  // The replies go from broken to merely useless. Invalid JSON is unreadable; missing choices or a
  // content that is not a string count as empty. Two objects side by side are sliced from the
  // first brace to the last, which does not parse. A list whose ids are all unknown is refused as
  // well, while the skipped-blocks test shows that one known id is enough for a partial success.
  const Case cases[] = {
      {{{"raw", "{not json"}}, "translate.unreadable_reply"},
      {{{"body", Json{{"choices", Json::array()}}}}, "translate.empty_reply"},
      {{{"body", Json::object()}}, "translate.empty_reply"},
      {{{"body", Json{{"choices", {{{"message", {{"content", 5}}}}}}}}}, "translate.empty_reply"},
      {{{"content", "[{\"id\": \"b_1\", \"markdown\": \"A\"}]"}}, "translate.unstructured_reply"},
      {{{"content", "{\"a\": 1} {\"b\": 2}"}}, "translate.unstructured_reply"},
      {{{"content", "{\"translations\": [{\"id\": \"other\", \"markdown\": \"A\"}]}"}},
       "translate.unstructured_reply"},
  };
  for (const auto& c : cases) {
    translate_server().cue(c.cue);
    auto r = translate(1, "en", true);
    ASSERT_FALSE(r.ok()) << c.cue.dump();
    EXPECT_KIND(r, c.kind) << c.cue.dump();
    // The detail is the parser's own message, so the test asks that it is there and does not pin
    // its wording.
    if (c.kind == "translate.unreadable_reply") {
      EXPECT_FALSE(common::error_field(r.failure().kind.fields, "detail").empty()) << r.error();
    }
  }
  EXPECT_EQ(v.scalar("SELECT COUNT(*) FROM page_block_translations"), "0");  // nothing stored
  // The key belongs in the Authorization header; here the recorded bodies are searched for it, so
  // that it cannot slip into the prompt or the options.
  for (const auto& req : translate_server().requests())
    EXPECT_EQ(req["body"].dump().find("sk-test-key"), std::string::npos);
}

TEST_F(TranslateTest, AStalledEndpointTimesOut) {
  translate_server().cue({{"stall", 4}});
  state::ResolvedEndpoint e;
  e.base_url = translate_server().base_url();
  e.model = "test-model";
  // This entry point takes the endpoint and the limit directly, without a plan lookup. The limit
  // is in milliseconds: 1000 appears in the reason as 1 second, and the stall has to outlast it.
  auto r = ai::translate_page_with_limit(v.db, e, {"case_1", "doc_1", 1, "en", true}, 1000);
  ASSERT_KIND(r, "translate.request_failed", {{"model", "test-model"}});
  EXPECT_EQ(r.error().rfind("请求翻译模型失败（test-model）: ", 0), 0u) << r.error();
  EXPECT_NE(common::error_field(r.failure().kind.fields, "reason").find("在 1 秒内没有回应"),
            std::string::npos)
      << r.error();
  EXPECT_EQ(v.scalar("SELECT COUNT(*) FROM page_block_translations"), "0");
}

// An HTTP library that cannot be set up (here: the CA file it is told to use is not there) sends
// nothing and is refused by its kind, the library's words as the detail.
TEST_F(TranslateTest, AClientThatCannotBeSetUpIsRefusedByItsKind) {
  const std::string ca = "/nonexistent/vantrel-test-ca.pem";
  setenv("VANTREL_TLS_CA_FILE", ca.c_str(), 1);
  auto r = translate(1, "en", true);
  // The variable belongs to the whole process. It is removed before the first assertion, because a
  // failing ASSERT returns at once and would leave the bad path in place for later tests.
  unsetenv("VANTREL_TLS_CA_FILE");
  ASSERT_KIND(r, "translate.client_failed");
  EXPECT_NE(common::error_field(r.failure().kind.fields, "detail").find(ca), std::string::npos)
      << r.error();
  EXPECT_EQ(translate_server().count(), 0);
  EXPECT_EQ(v.scalar("SELECT COUNT(*) FROM page_block_translations"), "0");
}

// A local plan whose server is not running is named with its address, in the interface's
// language; the library's text comes only on the detail line.
TEST_F(TranslateTest, ALocalPlanThatIsNotRunningIsNamedInPlainWords) {
  state::ResolvedEndpoint e;
  e.profile_name = "Lab Qwen";
  // Nothing is expected to listen on port 1 of the loopback address, so the connection is refused
  // at once and the 5000 ms limit is not what ends the call.
  e.base_url = "http://127.0.0.1:1/v1";
  e.model = "qwen-local";
  struct Case {
    std::string lang, words, detail;
  };
  for (const auto& c : std::vector<Case>{
           {"zh", "本地方案「Lab Qwen」（http://127.0.0.1:1/v1）没有在运行", "详情："},
           {"en", "The local profile \"Lab Qwen\" (http://127.0.0.1:1/v1) is not running",
            "Details: "},
           {"ja", "ローカルプロファイル「Lab Qwen」（http://127.0.0.1:1/v1）は起動していません",
            "詳細："}}) {
    // The last argument picks the language of the explanation, while the translation target stays
    // "en" in the three rounds. The opening words of the error stay Chinese; the reason and the
    // label of the detail line change.
    auto r =
        ai::translate_page_with_limit(v.db, e, {"case_1", "doc_1", 1, "en", true}, 5000, c.lang);
    ASSERT_KIND(r, "translate.request_failed", {{"model", "qwen-local"}}) << c.lang;
    EXPECT_EQ(common::error_field(r.failure().kind.fields, "reason").rfind(c.words, 0), 0u)
        << c.lang;
    const std::string& text = r.error();
    // The message has two parts: what a user should read, then a line feed and the library's own
    // text. The checks below keep that text out of the first part.
    const auto cut = text.find('\n');
    ASSERT_NE(cut, std::string::npos) << text;
    const std::string head = text.substr(0, cut), detail = text.substr(cut + 1);
    EXPECT_EQ(head.rfind("请求翻译模型失败（qwen-local）: " + c.words, 0), 0u) << head;
    EXPECT_EQ(head.find("Couldn't connect"), std::string::npos) << head;
    EXPECT_EQ(detail.rfind(c.detail, 0), 0u) << detail;
    // The raw text must survive behind the translated label well enough to be classified again.
    EXPECT_NE(ai::transport_failure_kind(detail), "") << detail;
  }
}

TEST(TranslateRules, LibraryTextsOfFailedRequests) {
  struct Case {
    std::string raw, kind;
  };
  // The kind is found by known phrases inside the text, whatever the library puts around them. A
  // text that matches none, such as the certificate error, gives an empty kind and not a guess.
  for (const auto& c : std::vector<Case>{
           {"Couldn't connect to server | Failed to connect to 127.0.0.1 port 1 after 0 ms: "
            "Connection refused",
            "refused"},
           {"[Errno 111] Connection refused", "refused"},
           {"Couldn't resolve host name | Could not resolve host: models.invalid", "no_host"},
           {"Timeout was reached | Operation timed out after 1000 milliseconds with 0 bytes "
            "received",
            "timeout"},
           {"Network is unreachable", "unreachable"},
           {"SSL peer certificate or SSH remote key was not OK", ""}}) {
    EXPECT_EQ(ai::transport_failure_kind(c.raw), c.kind) << c.raw;
  }
  state::ResolvedEndpoint e;
  e.profile_name = "Cloud";
  e.base_url = "https://models.example.test/v1";
  e.model = "m";
  // A host that is not local gets other words than the loopback plan above: it "refused the
  // connection" and is not called a local profile. The 120 shows up in neither text, since neither
  // failure is a timeout.
  EXPECT_EQ(ai::explain_transport_failure("Connection refused", e, "en", 120),
            "The profile \"Cloud\" (https://models.example.test/v1) refused the connection: no "
            "model server is running there. "
            "Check the address, or choose another profile in Settings → Compute & Local "
            "Library.\nDetails: Connection refused");
  // With an empty kind the sentence falls back to a general one, and the library's text on the
  // detail line is what tells the cause.
  EXPECT_EQ(ai::explain_transport_failure("SSL peer certificate or SSH remote key was not OK", e,
                                          "ja", 120),
            "プロファイル「Cloud」（https://models.example.test/"
            "v1）と通信できませんでした。プロファイルの設定を確認してから再試行してください。\n"
            "詳細：SSL peer certificate or SSH remote key was not OK");
}

TEST_F(TranslateTest, RequestChecksComeFirst) {
  auto fr = translate(1, "fr");
  EXPECT_KIND(fr, "translate.unsupported_language", {{"lang", "fr"}, {"allowed", "zh / ja / en"}});
  // The case does not exist in the vault, so the request fails before a model is asked, even with
  // force set.
  auto none = ai::translate_document_page(*v.state, {"case_9", "doc_1", 1, "en", true});
  ASSERT_FALSE(none.ok());
  EXPECT_KIND(none, "cases.not_found", {{"id", "case_9"}});
  EXPECT_EQ(translate_server().count(), 0);
}

// Not a fixture test, because it needs a vault whose one plan is a public address. SetUp does not
// run for it, hence the reset by hand.
TEST(TranslateGate, local_only_project_with_only_a_public_endpoint_sends_nothing) {
  translate_server().reset();
  AiVault v(ai_test::settings_with_plan("https://api.example.com/v1", "gpt", "byok"));
  auto r = ai::translate_document_page(*v.state, {"case_1", "doc_1", 1, "en", false});
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "endpoint.no_route", {{"level", "local_only"}});
  // The translation passes on the resolver's refusal with its fields unchanged, so both callers
  // see the same reason.
  EXPECT_EQ(r.failure().kind.fields,
            v.state->resolve_endpoint("local_only", "llm").failure().kind.fields);
  EXPECT_EQ(translate_server().count(), 0);

  // A complete cache still answers, with no model allowed at all.
  ASSERT_TRUE(
      pages::save_page_translations(
          v.db,
          {.case_id = "case_1",
           .page_id = "pg_1",
           .target_lang = "en",
           .model_used = "m",
           .entries = {{"b_1", pages::sha256_text_hex("借款合同约定年利率为百分之十二。"), "A"},
                       {"b_2", pages::sha256_text_hex("| 年 | 利息 |"), "B"}}})
          .ok());
  // Both blocks now have a row with the hash of their source text, so the page counts as complete.
  // The cache has to be read before an endpoint is resolved; in the other order this call would
  // fail with endpoint.no_route as above.
  auto cached = ai::translate_document_page(*v.state, {"case_1", "doc_1", 1, "en", false});
  ASSERT_TRUE(cached.ok()) << cached.error();
  EXPECT_TRUE(cached->cached);
}

TEST(TranslateRequest, Reader) {
  // Unknown keys are ignored, and an omitted force stays unset, which differs from an explicit
  // false.
  auto ok = ai::read_translate_page_request(
      Json{{"case_id", "c"}, {"doc_id", "d"}, {"page_no", 3}, {"target_lang", "zh"}, {"extra", 1}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_FALSE(ok->force.has_value());
  // The array form is positional: case, document, page, language, force.
  auto arr = ai::read_translate_page_request(Json::array({"c", "d", 2, "en", true}));
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->force, true);
  struct Case {
    Json in;
    std::string want;
  };
  // Numbers are not converted: 1.5 is not rounded and the string "1" is not parsed.
  for (const auto& c : std::vector<Case>{
           {Json{{"doc_id", "d"}, {"page_no", 1}, {"target_lang", "zh"}},
            "missing field `case_id`"},
           {Json{{"case_id", "c"}, {"doc_id", "d"}, {"page_no", 1.5}, {"target_lang", "zh"}},
            "expected i64"},
           {Json{{"case_id", "c"}, {"doc_id", "d"}, {"page_no", "1"}, {"target_lang", "zh"}},
            "expected i64"},
           {Json("x"), "expected struct TranslatePageRequest"},
       }) {
    auto r = ai::read_translate_page_request(c.in);
    ASSERT_FALSE(r.ok()) << c.in.dump();
    EXPECT_NE(r.error().find(c.want), std::string::npos) << r.error();
  }
}

}  // namespace

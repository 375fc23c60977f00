// Search and the embedding index through the dispatcher: the real sidecar builds the vectors
// that the next meaning search finds; a stand-in sidecar pins the rebuild's command line and
// its failure messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "../support/model_server.h"
#include "app/dispatch.h"
#include "app/runtime.h"
#include "common/json.h"
#include "db/connection.h"
#include "db/schema.h"
#include "search/embedding_rebuild.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::TempDir;

// Parent folders are made first because an output stream does not create them. The stream is a
// temporary, so it is flushed and closed by the end of the statement and a process started next
// reads the whole text. An existing file is replaced, which lets a test rewrite the same path in a
// loop.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Seeds one vault with a case, a document, a page and three blocks. The member order matters:
// vault_dir must come before app, whose initializer reads its path, and destruction runs in
// reverse, so app goes before the folder it works in.
struct SearchCommandsEnv {
  TempDir vault_dir;
  FakeApp app{vault_dir.path()};
  fs::path vault = vault_dir.path();

  // With `real_sidecar`, the vault holds the runtime's core/ as start-up stages it.
  explicit SearchCommandsEnv(bool real_sidecar) {
    const fs::path src = fs::path(VT_SOURCE_DIR) / "runtime" / "core";
    if (real_sidecar) {
      fs::copy(src, vault / "core", fs::copy_options::recursive);
    } else {
      write(vault / "core" / "schema.sql", testing_support::read_file(src / "schema.sql"));
      // An empty __init__.py is enough for Python to treat core as a regular package, so a test
      // can drop its own cli.py beside it.
      write(vault / "core" / "__init__.py", "");
    }
    // The tables must exist before the inserts below. EXPECT is used because the ASSERT macros
    // return from the function, which a constructor does not allow.
    EXPECT_TRUE(db::ensure_schema(app.app_state().get_db_path(), vault).ok());
    // Parents are inserted before the rows that name them. b3 holds only spaces, and the status
    // test relies on this: three rows are stored, yet total_blocks is 2. b1 is the Chinese text
    // and b2 the English one, so a query can be aimed at either.
    exec(R"SQL(
      INSERT INTO cases (id, name) VALUES ('case_a', '课题甲');
      INSERT INTO documents (id, case_id, doc_title) VALUES ('d1', 'case_a', '借款合同');
      INSERT INTO pages (id, case_id, doc_id, seq_page_num, image_rel_path, width, height, orientation)
        VALUES ('p1', 'case_a', 'd1', 1, 'out/p1.png', 1000, 1414, 0);
      INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) VALUES
        ('b1', 'case_a', 'd1', 'p1', 0, '借款合同约定年利率，保证人承担连带责任。'),
        ('b2', 'case_a', 'd1', 'p1', 1, 'The loan agreement was signed.'),
        ('b3', 'case_a', 'd1', 'p1', 2, '   ');
    )SQL");
  }
  // Each call opens its own connection. A failed ASSERT here leaves only this function; the test
  // that called it goes on, with the failure recorded.
  void exec(const std::string& sql) {
    auto c = db::open_conn(app.app_state().get_db_path());
    ASSERT_TRUE(c.ok()) << c.error();
    auto st = c->exec(sql);
    ASSERT_TRUE(st.ok()) << st.error();
  }
  // The sixty seconds leave room for calls that start a Python process, such as a rebuild.
  Answer call(const std::string& name, common::Json args) {
    return testing_support::call(app, name, std::move(args), std::chrono::seconds(60));
  }
};

TEST(SearchCommands, RebuildThenMeaningSearchAndStatus) {
  SearchCommandsEnv env(true);
  // The starting state: no model, so the name is null and the dimensions are 0. Nothing is
  // indexed, yet stale_blocks is 0, so a block that never had a vector does not count as stale.
  // The whole text is compared, which also pins the order of the keys.
  Answer a = env.call("get_embedding_status", {{"caseId", "case_a"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(
      a.text,
      R"({"case_id":"case_a","active_model":null,"dimensions":0,"indexed_blocks":0,"total_blocks":2,"stale_blocks":0})");

  // Without an index a meaning search still succeeds and reports the fallback in effective_mode.
  // The call also shows that null filters and a limit of 0 are accepted.
  a = env.call("search_evidence", {{"caseId", "case_a"},
                                   {"query", "借款合同"},
                                   {"mode", "semantic"},
                                   {"docId", nullptr},
                                   {"sectionKey", nullptr},
                                   {"limit", 0}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(common::Json::parse(a.text)["effective_mode"], "semantic_unindexed");

  a = env.call("rebuild_case_embeddings",
               {{"req", {{"case_id", "case_a"}, {"provider", "local_builtin"}}}});
  ASSERT_TRUE(a.ok) << a.text;
  // Parsed as OJson because the key list gathered below is compared in the order of the reply.
  const auto rebuilt = common::OJson::parse(a.text);
  EXPECT_EQ(rebuilt["model_id"], "local-legal-tfidf-256");
  EXPECT_EQ(rebuilt["dimensions"], 256);
  EXPECT_EQ(rebuilt["indexed_blocks"], 2);
  std::vector<std::string> keys;
  for (auto it = rebuilt.begin(); it != rebuilt.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"case_id", "provider", "model_id", "dimensions",
                                            "total_blocks", "indexed_blocks", "skipped_cached",
                                            "elapsed_ms"}));

  // The same question as before the build: both non-blank blocks now have vectors, and model and
  // dimensions match what the rebuild answered.
  a = env.call("get_embedding_status", {{"caseId", "case_a"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(
      a.text,
      R"({"case_id":"case_a","active_model":"local-legal-tfidf-256","dimensions":256,"indexed_blocks":2,"total_blocks":2,"stale_blocks":0})");

  // Here the filters and the limit are left out rather than sent as null or 0. With vectors
  // present the mode becomes semantic_vector, and b1, which contains the query word for word,
  // comes first.
  a = env.call("search_evidence",
               {{"caseId", "case_a"}, {"query", "借款合同"}, {"mode", "semantic"}});
  ASSERT_TRUE(a.ok) << a.text;
  auto r = common::Json::parse(a.text);
  EXPECT_EQ(r["effective_mode"], "semantic_vector");
  EXPECT_EQ(r["hits"][0]["block_id"], "b1");

  a = env.call("search_evidence",
               {{"caseId", "case_a"}, {"query", "借款合同 loan agreement"}, {"limit", 5}});
  ASSERT_TRUE(a.ok) << a.text;
  r = common::Json::parse(a.text);
  EXPECT_EQ(r["effective_mode"], "hybrid_rrf");  // no mode: hybrid

  // A verbatim edit: the index knows the block changed, and meaning search no longer finds the
  // text that was replaced, until the index is built again.
  a = env.call("update_page_verbatim_block", {{"caseId", "case_a"},
                                              {"pageId", "p1"},
                                              {"mode", "replace"},
                                              {"text", "租赁房屋的押金已经退还。"}});
  ASSERT_TRUE(a.ok) << a.text;
  // The replacement text lands in b1, as the last search of this test shows. b1's vector was made
  // from the old text, so it is the one stale block; b2 is untouched and its vector still fits.
  a = env.call("get_embedding_status", {{"caseId", "case_a"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(common::Json::parse(a.text)["stale_blocks"], 1);
  a = env.call("search_evidence",
               {{"caseId", "case_a"}, {"query", "借款合同"}, {"mode", "semantic"}});
  ASSERT_TRUE(a.ok) << a.text;
  const auto semantic = common::Json::parse(a.text);  // kept alive while its hits are read
  // An empty hit list passes too: the rule is that b1 must not be returned for words it no longer
  // holds, not that something else must be.
  for (const auto& h : semantic["hits"]) EXPECT_NE(h["block_id"], "b1");
  // The request does not set force, so vectors that still fit are reused. Of the two blocks, b2 is
  // skipped and b1 is embedded again.
  a = env.call("rebuild_case_embeddings",
               {{"req", {{"case_id", "case_a"}, {"provider", "local_builtin"}}}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(common::OJson::parse(a.text)["skipped_cached"], 1);  // only the edited block again
  a = env.call("get_embedding_status", {{"caseId", "case_a"}});
  EXPECT_EQ(common::Json::parse(a.text)["stale_blocks"], 0);
  a = env.call("search_evidence",
               {{"caseId", "case_a"}, {"query", "押金已经退还"}, {"mode", "semantic"}});
  ASSERT_TRUE(a.ok) << a.text;
  r = common::Json::parse(a.text);
  // ASSERT stops the test before the first hit of an empty list is read.
  ASSERT_FALSE(r["hits"].empty());
  EXPECT_EQ(r["hits"][0]["block_id"], "b1");
}

// Run whole on the calling thread (as the browser bridge's worker runs a search), a search
// answers before the dispatch returns, with the same bytes as through the workers and the pool:
// values of every mode, a window, refusals with their kinds and fields.
TEST(SearchCommands, a_search_run_on_the_caller_answers_the_same_bytes_at_once) {
  SearchCommandsEnv env(true);
  // The index is built first so that the searches below have vectors to use; the first case then
  // has to report hybrid_rrf.
  Answer built = env.call("rebuild_case_embeddings",
                          {{"req", {{"case_id", "case_a"}, {"provider", "local_builtin"}}}});
  ASSERT_TRUE(built.ok) << built.text;
  // If this were false, the dispatch under RunOnCaller below would not be testing the path the
  // test is about.
  ASSERT_TRUE(app::runs_on_caller("search_evidence"));
  // The first four rows are searches with different modes and windows. The last three are
  // refusals: a query of 5000 characters against a limit of 1000, a limit given as text, and no
  // caseId.
  const std::vector<common::Json> cases = {
      {{"caseId", "case_a"}, {"query", "借款合同 loan agreement"}, {"limit", 10}},
      {{"caseId", "case_a"}, {"query", "借款合同"}, {"mode", "semantic"}},
      {{"caseId", "case_a"}, {"query", "loan agreement"}, {"mode", "exact"}, {"limit", 0}},
      {{"caseId", "case_a"}, {"query", "利率"}, {"mode", "hybrid"}, {"offset", 1}, {"limit", 1}},
      {{"caseId", "case_a"}, {"query", std::string(5000, 'x')}},
      {{"caseId", "case_a"}, {"query", "借款合同"}, {"limit", "ten"}},
      {{"query", "借款合同"}},
  };
  for (const common::Json& args : cases) {
    const Answer pooled = env.call("search_evidence", args);
    ASSERT_TRUE(pooled.answered) << args.dump();
    // args is a reference into the vector, so comparing addresses picks out the first row. That
    // row is checked for real success; otherwise two equal failures would satisfy the comparisons
    // below.
    if (&args == &cases.front()) {
      ASSERT_TRUE(pooled.ok) << pooled.text;
      EXPECT_EQ(common::Json::parse(pooled.text)["effective_mode"], "hybrid_rrf");
    }
    // A new probe for each row, so an answer to an earlier row cannot be taken for this one.
    testing_support::ReplyProbe probe;
    {
      // The guard lives only for this block, so it covers the dispatch and is gone before the
      // pooled call of the next row.
      const app::RunOnCaller here;
      ASSERT_TRUE(app::dispatch(env.app, "search_evidence", args, probe.reply()));
    }
    // Checked before wait() is called: waiting could let a late answer arrive and hide that the
    // dispatch had returned without one.
    ASSERT_TRUE(probe.answered()) << args.dump();
    const Answer here = probe.wait();
    // Success is compared, not required, since refusals must match as well. Kind and fields are
    // checked apart from the text because the interface words an error from them.
    EXPECT_EQ(here.ok, pooled.ok) << args.dump();
    EXPECT_EQ(here.text, pooled.text) << args.dump();
    EXPECT_EQ(here.kind, pooled.kind) << args.dump();
    EXPECT_EQ(here.fields, pooled.fields) << args.dump();
  }
  // The calls that change data, and the long ones, still go through the loop and the pools.
  EXPECT_FALSE(app::runs_on_caller("rebuild_case_embeddings"));
  EXPECT_FALSE(app::runs_on_caller("update_page_verbatim_block"));
}

TEST(SearchCommands, BoundsWindowsAndLanguage) {
  SearchCommandsEnv env(false);
  // Changes the language through the same command a page uses. The ASSERT leaves only the lambda,
  // not the test.
  auto set_lang = [&](const char* lang) {
    Answer s = env.call("update_settings", {{"payload", {{"ui_lang", lang}}}});
    ASSERT_TRUE(s.ok) << s.text;
  };
  set_lang("en");
  // The length of 3 is needed: built from the literal alone, the string would end at the zero byte
  // and hold just "a".
  Answer a = env.call("search_evidence",
                      {{"caseId", "case_a"}, {"query", std::string("a\0b", 3)}, {"limit", 0}});
  ASSERT_FALSE(a.ok);
  // Refused where every call is dispatched, before the search; the interface words its kind.
  EXPECT_KIND(a, "app.nul_in_argument", {{"command", "search_evidence"}, {"key", "query"}});
  set_lang("ja");
  // Ten million characters against a limit of 1000. The error carries both numbers as text fields,
  // and the message is in Japanese because the language was changed just before.
  a = env.call("search_evidence",
               {{"caseId", "case_a"}, {"query", std::string(10'000'000, 'q')}, {"limit", 0}});
  ASSERT_FALSE(a.ok);
  EXPECT_KIND(a, "search.query_too_long", {{"limit", "1000"}, {"count", "10000000"}});
  EXPECT_EQ(a.text, "検索語が長すぎます：最大 1000 文字までです（現在 10000000 文字）。");

  // A window: the first hit of two, with the whole count; a channel changes nothing alone.
  env.exec(
      "INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) VALUES "
      "('b4', 'case_a', 'd1', 'p1', 3, '借款已经归还')");
  // Two blocks contain the query, b1 and the new b4. With a limit of 1, total_hits counts the hits
  // returned (1), while total_matches counts what was found before the window was cut (2).
  a = env.call("search_evidence", {{"caseId", "case_a"},
                                   {"query", "借款"},
                                   {"mode", "exact"},
                                   {"limit", 1},
                                   {"offset", 0},
                                   {"channel", "sidebar"}});
  ASSERT_TRUE(a.ok) << a.text;
  auto r = common::Json::parse(a.text);
  EXPECT_EQ(r["total_hits"], 1);
  EXPECT_EQ(r["hits"].size(), 1u);
  EXPECT_EQ(r["total_matches"], 2);
  EXPECT_EQ(r["offset"], 0);
}

// The fields the stand-in's search takes by the same names: each is sent under its key from the
// one list both sides' tests read, and the window they ask for is what comes back.
TEST(SearchCommands, the_fields_shared_with_the_stand_in_are_taken_by_their_keys) {
  SearchCommandsEnv env(false);
  // b4 gives the query a second match; with b1 alone, an offset of 1 would leave nothing to
  // return.
  env.exec(
      "INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) VALUES "
      "('b4', 'case_a', 'd1', 'p1', 3, '借款已经归还')");
  const auto table = common::Json::parse(
      testing_support::read_file(fs::path(VT_SOURCE_DIR) / "tests/data/search_fields.json"));
  // The values are listed under each field's name; the loop below sends them under the key that
  // the shared list gives for that name.
  const common::Json by_name = {{"case_id", "case_a"}, {"query", "借款"},        {"mode", "exact"},
                                {"doc_id", "d1"},      {"section_key", nullptr}, {"limit", 1},
                                {"offset", 1}};
  common::Json sent = common::Json::object();
  for (const auto& f : table.at("fields")) {
    const std::string name = f.at("name");
    // A field added to the shared list without a value here stops the test instead of being left
    // out silently.
    ASSERT_TRUE(by_name.contains(name)) << name;
    sent[f.at("key").get<std::string>()] = by_name.at(name);
  }
  // The other direction: a value whose name the list lacks, or two names sharing one key, would
  // make the sizes differ.
  ASSERT_EQ(sent.size(), by_name.size());
  Answer a = env.call("search_evidence", sent);
  ASSERT_TRUE(a.ok) << a.text;
  auto r = common::Json::parse(a.text);
  EXPECT_EQ(r["offset"], 1);
  EXPECT_EQ(r["total_matches"], 2);
  // Two matches, offset 1 and limit 1 leave exactly one hit.
  ASSERT_EQ(r["hits"].size(), 1u);
  EXPECT_EQ(r["hits"][0]["doc_id"], "d1");
}

// Checks how a request becomes the command line without starting a process: the JSON is read into
// a request, then turned into arguments. Whole vectors are compared, so the order of the options
// is fixed too.
TEST(SearchCommands, EmbedArguments) {
  struct Case {
    common::Json req;
    std::vector<std::string> want;
  };
  const std::vector<std::string> base = {"embed", "--case-id=c"};
  // The provider, then the options after it.
  auto with = [&](std::vector<std::string> tail) {
    auto v = base;
    v.push_back("--provider=" + tail.front());
    v.insert(v.end(), tail.begin() + 1, tail.end());
    return v;
  };
  // A missing or null provider means the built-in one, but an empty string is kept as given. Model
  // and address are trimmed, and a blank address or key counts as absent: " \t" adds no option. A
  // key that is not blank adds --config-stdin even for the built-in provider, and never appears in
  // the arguments. The unknown field "other" is ignored.
  const Case cases[] = {
      {{{"case_id", "c"}}, with({"local_builtin"})},
      {{{"case_id", "c"}, {"provider", nullptr}, {"force", nullptr}}, with({"local_builtin"})},
      // Any provider but the built-in one is an endpoint: the core hands it over on standard input.
      {{{"case_id", "c"}, {"provider", ""}}, with({"", "--config-stdin"})},
      {{{"case_id", "c"}, {"provider", "openai_compatible"}, {"model", " m "}, {"base_url", "  "}},
       with({"openai_compatible", "--model=m", "--config-stdin"})},
      {{{"case_id", "c"},
        {"base_url", " http://127.0.0.1:1/v1 "},
        {"api_key", " \t"},
        {"force", false}},
       with({"local_builtin", "--base-url=http://127.0.0.1:1/v1"})},
      {{{"case_id", "c"}, {"api_key", " k "}, {"force", true}, {"other", 1}},
       with({"local_builtin", "--force", "--config-stdin"})},
  };
  for (const auto& c : cases) {
    auto req = search::read_rebuild_embeddings_request(c.req);
    ASSERT_TRUE(req.ok()) << req.error();
    EXPECT_EQ(search::embed_verb_args(*req), c.want) << c.req.dump();
  }

  // case_id has no default, so the reader refuses the request and names the field.
  auto bad = search::read_rebuild_embeddings_request(common::Json{{"provider", "x"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "missing field `case_id`");
}

// The stand-in answers what reply.json in the vault says, and notes its argv and input.
constexpr const char* kFakeCli = R"PY(
import json, os, sys
spec = json.load(open("reply.json"))
data = sys.stdin.read() if "--config-stdin" in sys.argv else None
json.dump({"argv": sys.argv[1:], "stdin": data}, open("seen.json", "w"))
sys.stdout.write(spec.get("stdout", ""))
sys.stderr.write(spec.get("stderr", ""))
sys.exit(spec.get("exit", 0))
)PY";

TEST(SearchCommands, EveryRebuildKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  check_error_kinds(
      [](search::IndexError k, const common::ErrorFields& f) { return search::index_error(k, f); },
      left);
}

TEST(SearchCommands, RebuildReplies) {
  SearchCommandsEnv env(false);
  // Put into the small core so that the rebuild runs this script in place of the real one. The
  // script opens reply.json by a relative name, so it depends on being started with the vault as
  // its working folder.
  write(env.vault / "core" / "cli.py", kFakeCli);
  // The additional "extra" key must be dropped: the expected answer in the first row does not have
  // it.
  const std::string good =
      R"({"case_id":"case_a","provider":"p","model_id":"m","dimensions":8,"total_blocks":2,)"
      R"("indexed_blocks":2,"skipped_cached":0,"elapsed_ms":5,"extra":true})";
  struct Case {
    common::Json reply;
    bool ok;
    std::string want;
  };
  // The same reply without elapsed_ms, to show that a missing field is an error and not read as 0.
  const std::string missing = R"({"case_id":"case_a","provider":"p","model_id":"m","dimensions":8,)"
                              R"("total_blocks":2,"indexed_blocks":2,"skipped_cached":0})";
  // White space around the JSON is accepted. A non-zero exit fails even when standard output holds
  // a good reply, as the exit 2 row shows, and with nothing on standard error the detail is empty.
  // An empty want marks the row whose parser message is not pinned, so just its beginning is
  // checked.
  const Case cases[] = {
      {{{"stdout", "\n  " + good + "\n"}},
       true,
       R"({"case_id":"case_a","provider":"p","model_id":"m","dimensions":8,"total_blocks":2,"indexed_blocks":2,"skipped_cached":0,"elapsed_ms":5})"},
      {{{"exit", 1}}, false, "search.index_failed "},
      {{{"exit", 2}, {"stderr", "  出错了\n"}, {"stdout", good}},
       false,
       "search.index_failed 出错了"},
      {{{"stdout", missing}},
       false,
       "解析语义索引结果失败: missing field `elapsed_ms` (" + missing + ")"},
      {{{"stdout", "oops"}}, false, ""},
  };
  for (const auto& c : cases) {
    // Written before the call, because the script reads it when it starts.
    write(env.vault / "reply.json", c.reply.dump());
    Answer a = env.call("rebuild_case_embeddings",
                        {{"req", {{"case_id", "case_a"}, {"api_key", " k1 "}}}});
    ASSERT_EQ(a.ok, c.ok) << a.text;
    if (c.want.empty()) {
      EXPECT_EQ(a.text.rfind("解析语义索引结果失败: ", 0), 0u) << a.text;
      EXPECT_KIND(a, "engine.unreadable_reply", {{"step", "解析语义索引结果失败"}});
    } else if (c.want.starts_with("search.")) {
      // "{kind} {detail}": the builder's standard error, trimmed, is the detail.
      const auto cut = c.want.find(' ');
      // Split at the first space: "search.index_failed " gives the kind and an empty detail.
      EXPECT_KIND(a, c.want.substr(0, cut), {{"detail", c.want.substr(cut + 1)}});
    } else {
      EXPECT_EQ(a.text, c.want);
    }
  }
  // Each run overwrites seen.json, so this is what the last row's run received.
  const auto seen = common::Json::parse(testing_support::read_file(env.vault / "seen.json"));
  EXPECT_EQ(seen["stdin"], R"({"api_key":" k1 "})");  // the key as given, on standard input only
  const auto argv = seen["argv"].get<std::vector<std::string>>();
  // Only the last four arguments are compared; whatever the launcher puts before the embed verb is
  // left open.
  EXPECT_EQ(std::vector<std::string>(argv.end() - 4, argv.end()),
            (std::vector<std::string>{"embed", "--case-id=case_a", "--provider=local_builtin",
                                      "--config-stdin"}));
  // The search is for "k1" without its spaces, so a trimmed copy of the key would be caught as
  // well.
  for (const auto& arg : argv) EXPECT_EQ(arg.find("k1"), std::string::npos);
}

// An endpoint provider gets only what the project's level admits, as a chat call does; a refused
// rebuild starts no sidecar and sends nothing. The public-looking name is never looked up: the
// core refuses it before anything runs.
TEST(SearchCommands, EndpointRebuildObeysTheProjectLevel) {
  // The full core is needed because the admitted rows run a real rebuild that posts to the local
  // server.
  SearchCommandsEnv env(true);
  testing_support::ModelServer server;
  // The substring starts at the last colon and keeps it, so ":8080" can be put straight after any
  // host name.
  const std::string port = server.base().substr(server.base().rfind(':'));
  const std::string loopback = "http://127.0.0.1" + port + "/v1";
  struct Case {
    const char* level;
    std::string url;
    bool refused;
  };
  // local_only and on_premise both admit the loopback address. on_premise refuses the other names,
  // with https or as the bare name "vm", and an unknown level refuses even loopback. The last row
  // has spaces around its address, which must not get it refused.
  const Case cases[] = {
      {"local_only", "http://models.example.test" + port + "/v1", true},
      {"on_premise", "https://models.example.test" + port + "/v1", true},
      {"on_premise", "http://vm" + port + "/v1", true},
      {"local_only", "", true},  // no address at all: refused as missing
      {"unknown", loopback, true},
      {"local_only", loopback, false},
      {"on_premise", " " + loopback + " ", false},
  };
  // The number of requests the server should have seen so far. It grows with admitted rows alone,
  // so one extra request from a refused row would show.
  int sent = 0;
  for (const auto& c : cases) {
    // The level is changed in the database between calls, so each rebuild has to read the current
    // one.
    env.exec(std::string("UPDATE cases SET security_level = '") + c.level +
             "' WHERE id = 'case_a'");
    // force is set so that the second admitted rebuild cannot be answered from the vectors of the
    // first, which would leave the request count unchanged.
    Answer a = env.call("rebuild_case_embeddings", {{"req",
                                                     {{"case_id", "case_a"},
                                                      {"provider", "openai_compatible"},
                                                      {"model", "emb-1"},
                                                      {"base_url", c.url},
                                                      {"api_key", "sk-emb"},
                                                      {"force", true}}}});
    if (!c.refused) {
      ASSERT_TRUE(a.ok) << c.level << " " << c.url << ": " << a.text;
      EXPECT_EQ(common::Json::parse(a.text)["indexed_blocks"], 2);
      // One request per rebuild: both blocks travel together, so the count rises by one and not by
      // two.
      EXPECT_EQ(server.count(), ++sent);
    } else {
      EXPECT_FALSE(a.ok) << c.level << " " << c.url;
      // An empty address is reported as missing before any level is judged, so the level field is
      // checked only in the other branch.
      if (c.url.empty()) {
        EXPECT_EQ(a.kind, "endpoint.missing_url") << a.text;
      } else {
        EXPECT_EQ(a.kind, "endpoint.endpoint_blocked") << a.text;
        EXPECT_EQ(common::error_field(a.fields, "level"), c.level);
      }
      EXPECT_EQ(common::error_field(a.fields, "name"), "向量接口");
      EXPECT_EQ(server.count(), sent) << "nothing sent for " << c.url;
    }
  }
  const auto seen = server.requests();
  // Two admitted rows, two requests in all; the size is asserted before the first one is read.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["authorization"], "Bearer sk-emb");
}

}  // namespace

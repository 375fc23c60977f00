// Every command of deliverables and study aids through the dispatcher, against a stand-in
// sidecar that records its command line and standard input and replays a scripted answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../support/academic_verbs.h"
#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "../support/warm_python.h"
#include "common/json.h"
#include "db/connection.h"
#include "db/schema.h"
#include "state/settings.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::TempDir;

// The key is expected only inside the configuration on standard input. Because the argument lists
// are compared whole, a key that slipped into the command line would fail the table test.
constexpr const char* kKey = "sk-loop-secret";

// Settings with a single loopback plan that serves both roles: `llm_profile_id` is empty and
// routing is unified, so language-model work falls to the active plan "loop". Its two model names
// differ on purpose, which lets `llm_block` and `vlm_block` show which of them was picked. The
// interface language is left at its default, the "zh" seen throughout the table.
state::VlmSettings loop_settings() {
  state::VlmSettings s = state::VlmSettings::defaults();
  s.profiles = {state::ModelProfile{"loop", "本机方案", "local", "openai_compatible",
                                    "http://127.0.0.1:9/v1", kKey, "vlm-x", "llm-x", true}};
  s.active_profile_id = "loop";
  s.llm_profile_id = "";
  s.compute_routing_mode = "unified";
  s.lawyer_profile.lawyer_name = "林研";
  s.lawyer_profile.lawyer_title = "博士研究生";
  return s;
}

// A temporary vault with a real database and a recording script in place of the sidecar. A test
// sets the answer with `replay`, sends a command with `call`, then inspects what reached the
// script with `last_args`, `last_stdin` or `calls`. Member order matters: `vault` is built from
// `dir` and `app` from `vault`, so they must stay declared in this sequence.
struct StudyCommandsEnv {
  TempDir dir;
  fs::path vault = dir.path();
  FakeApp app{vault, loop_settings()};

  // The schema goes into the vault before `ensure_schema` is called with that vault. The recording
  // script is then installed as core/cli.py with an empty `__init__.py`, so that `-m core.cli`,
  // run with the vault as working directory, finds it. The one project is inserted last because
  // its table must exist first. Checks here use EXPECT, since gtest's ASSERT macros return from
  // the function and cannot be used in a constructor.
  StudyCommandsEnv() {
    fs::create_directories(vault / "core");
    fs::copy_file(fs::path(VT_SOURCE_DIR) / "runtime" / "core" / "schema.sql",
                  vault / "core" / "schema.sql");
    EXPECT_TRUE(db::ensure_schema(db_path(), vault).ok());
    fs::copy_file(fs::path(VT_SOURCE_DIR) / "tests" / "app" / "fixtures" / "recording_cli.py",
                  vault / "core" / "cli.py");
    std::ofstream(vault / "core" / "__init__.py") << "";
    exec("INSERT INTO cases (id, name, security_level) VALUES ('case_a', '课题甲', 'local_only')");
  }
  fs::path db_path() { return app.app_state().get_db_path(); }
  // A failed ASSERT leaves only this helper, not the test that called it: the failure is recorded
  // and the caller carries on with its next statement.
  void exec(const std::string& sql) {
    auto c = db::open_conn(db_path());
    ASSERT_TRUE(c.ok()) << c.error();
    auto st = c->exec(sql);
    ASSERT_TRUE(st.ok()) << st.error();
  }
  // Replaces the whole script, and the temporary stream is closed by the end of the statement, so
  // the next call reads the complete file. A script is not used up by a call: it answers each
  // following one until it is replaced. The keys used in these tests are "out", "err" and "code".
  void replay(const Json& script) { std::ofstream(vault / "replay.json") << script.dump(); }
  Answer call(const std::string& name, Json args) {
    return testing_support::call(app, name, std::move(args), std::chrono::seconds(60));
  }
  // Reads the whole log again on each use, one JSON object per line, oldest first. If no sidecar
  // has run, the file does not exist and the list is empty; the tests that expect no process to
  // start rely on exactly that.
  std::vector<Json> calls() {
    std::vector<Json> out;
    std::ifstream in(vault / "calls.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(Json::parse(line));
    return out;
  }
  // The arguments after the fixed head (-m core.cli --db D --vault-root V).
  std::vector<std::string> last_args() {
    // Checks the fixed head on each use and strips it, so in the result index 0 is the verb and
    // the options follow from index 1. With no recorded call the result is empty.
    auto all = calls();
    if (all.empty()) return {};
    auto argv = all.back()["argv"].get<std::vector<std::string>>();
    EXPECT_GE(argv.size(), 4u);
    EXPECT_EQ(argv[0], "--db");
    EXPECT_EQ(argv[1], db_path().string());
    EXPECT_EQ(argv[2], "--vault-root");
    EXPECT_EQ(argv[3], vault.string());
    return std::vector<std::string>(argv.begin() + 4, argv.end());
  }
  // Needs at least one recorded call, because `back()` on an empty vector is undefined. A test
  // should first assert that its command succeeded or that the log is not empty.
  std::string last_stdin() { return calls().back()["stdin"].get<std::string>(); }
  // For a test that calls the stand-in for every row of the table: its calls go to a warm
  // interpreter, each still a child the core starts, feeds and waits for.
  void serve_warm() { warm.emplace(vault, warm_dir.path()); }
  // Kept apart from the vault so that the warm interpreter's own files do not mix with those under
  // test. It is declared before `warm`, and members are destroyed in reverse order, so the
  // interpreter goes first and its folder afterwards.
  TempDir warm_dir;
  // Empty until `serve_warm` is called; tests that make only a few calls leave it so.
  std::optional<test_support::WarmPython> warm;
};

// The model configuration the Feynman commands are expected to send under "llm". It names the
// language model twice, as "model" and as "llm_model", whereas `vlm_block` has no "llm_model" key.
// The table compares the serialized text, so an extra or absent key is a failure.
Json llm_block() {
  return Json{{"provider", "openai_compatible"},
              {"model", "llm-x"},
              {"llm_model", "llm-x"},
              {"base_url", "http://127.0.0.1:9/v1"},
              {"api_key", kKey},
              {"network_scope", "loopback"}};  // the core's answer, passed on
}
// The configuration of the outline, draft and revise commands, sent under the key "vlm". Despite
// that key the model is "llm-x", the plan's language model, and not "vlm-x".
Json vlm_block() {
  return Json{{"provider", "openai_compatible"},
              {"model", "llm-x"},
              {"base_url", "http://127.0.0.1:9/v1"},
              {"api_key", kKey},
              {"network_scope", "loopback"}};
}
// Built with the application's own conversion, so the table checks that the profile from the
// settings is sent whole, without fixing how its fields are spelled in JSON.
Json card() {
  state::LawyerProfile p = loop_settings().lawyer_profile;
  return state::lawyer_profile_to_json(p);
}

// One row describes a command from both sides: the arguments the interface sends, and the command
// line and standard input the sidecar must receive. `label` is the text that precedes the cause
// when the sidecar fails. The success test, the verb test and the failure test all walk the same
// rows, so a new row is covered by all three at once.
struct Case {
  const char* what;
  const char* command;
  Json args;
  // Without the fixed head that `last_args` removes. The vectors are compared whole, so the order
  // of the options counts as well as their presence.
  std::vector<std::string> want_args;
  Json want_stdin;  // null: nothing on standard input
  const char* label;
};

// The folder the exports of the table name (the stand-in writes nothing there): a path is taken
// as given, so it must lie in a folder that exists.
std::string out(const std::string& name) {
  // Static, so each call yields the same folder. `command_table` is built anew by each test and
  // names a path twice in a row, once as input and once as expected option; the two must agree.
  static TempDir dir;
  return (dir.path() / name).string();
}

// Builds the rows afresh on each call. Commands with optional arguments have several rows, because
// the differences between an absent, null, blank and padded value are what the core must keep
// straight. The interface language appears in the command line for some verbs and in the standard
// input for others; a few, such as the BibTeX export, carry none.
std::vector<Case> command_table() {
  using V = std::vector<std::string>;
  // Options on the command line are trimmed and dropped when blank, while values on standard input
  // travel as given: style " apa7 " becomes `--style=apa7` but stays " apa7 " in the JSON, and a
  // blank style, even one holding the ideographic space U+3000, gives no option. An omitted deck
  // name is sent as null, yet an empty one stays "". An omitted `blockOnHallucination` means true,
  // and `useLlm` false turns "llm" into null.
  return {
      {"generate, style trimmed",
       "generate_academic_deliverable",
       {{"caseId", "case_a"}, {"docKind", "reading_notes"}, {"style", " apa7 "}},
       V{"academic-generate-deliverable", "--case-id=case_a", "--doc-kind=reading_notes",
         "--style=apa7", "--ui-lang=zh"},
       nullptr,
       "生成学术交付物初稿失败"},
      {"generate, blank style",
       "generate_academic_deliverable",
       {{"caseId", "case_a"}, {"docKind", "k"}, {"style", " \u3000"}},
       V{"academic-generate-deliverable", "--case-id=case_a", "--doc-kind=k", "--ui-lang=zh"},
       nullptr,
       "生成学术交付物初稿失败"},
      {"export, defaults",
       "export_academic_deliverable",
       {{"caseId", "case_a"},
        {"docKind", " k "},
        {"contentMarkdown", "md"},
        {"outputPath", out("y.docx")},
        {"format", "docx"}},
       V{"academic-export-deliverable", "--case-id=case_a", "--output=" + out("y.docx"),
         "--format=docx", "--config-stdin"},
       {{"block_on_hallucination", true},
        {"citation_style", nullptr},
        {"content_markdown", "md"},
        {"doc_kind", " k "},
        {"title", ""},
        {"ui_lang", "zh"}},
       "导出学术交付物失败"},
      {"export, explicit false",
       "export_academic_deliverable",
       {{"caseId", "case_a"},
        {"docKind", "k"},
        {"title", "T"},
        {"contentMarkdown", ""},
        {"outputPath", out("o.tex")},
        {"format", "tex"},
        {"citationStyle", " apa7"},
        {"blockOnHallucination", false}},
       V{"academic-export-deliverable", "--case-id=case_a", "--output=" + out("o.tex"),
         "--format=tex", "--config-stdin"},
       {{"block_on_hallucination", false},
        {"citation_style", " apa7"},
        {"content_markdown", ""},
        {"doc_kind", "k"},
        {"title", "T"},
        {"ui_lang", "zh"}},
       "导出学术交付物失败"},
      {"quote, all options",
       "format_academic_quote_citation",
       {{"docId", "d1"},
        {"pageNo", 3},
        {"quoteText", "引文"},
        {"style", " apa7 "},
        {"indirect", true}},
       V{"academic-cite-page", "--doc-id=d1", "--config-stdin", "--page-no=3", "--style=apa7",
         "--indirect"},
       {{"indirect", true}, {"quote_text", "引文"}, {"style", " apa7 "}, {"ui_lang", "zh"}},
       "格式化规范引注失败"},
      {"quote, bare",
       "format_academic_quote_citation",
       {{"docId", "d1"}, {"style", "  "}},
       V{"academic-cite-page", "--doc-id=d1", "--config-stdin"},
       {{"indirect", false}, {"quote_text", ""}, {"style", "  "}, {"ui_lang", "zh"}},
       "格式化规范引注失败"},
      {"quote, nulls",
       "format_academic_quote_citation",
       {{"docId", "d1"}, {"pageNo", nullptr}, {"quoteText", nullptr}, {"indirect", false}},
       V{"academic-cite-page", "--doc-id=d1", "--config-stdin"},
       {{"indirect", false}, {"quote_text", ""}, {"style", nullptr}, {"ui_lang", "zh"}},
       "格式化规范引注失败"},
      {"reading note",
       "append_academic_reading_note",
       {{"caseId", "case_a"}, {"docId", "d1"}, {"pageNo", 7}, {"quoteText", " q "}},
       V{"academic-append-note", "--case-id=case_a", "--doc-id=d1", "--page-no=7",
         "--config-stdin"},
       {{"note_comment", ""}, {"quote_text", " q "}, {"style", nullptr}, {"ui_lang", "zh"}},
       "追加精读笔记失败"},
      {"bibtex, path as given, its trailing blank kept",
       "export_project_bibtex",
       {{"caseId", "case_a"}, {"outputPath", out("r.bib ")}},
       V{"academic-export-bibtex", "--case-id=case_a", "--output=" + out("r.bib ")},
       nullptr,
       "导出课题 BibTeX 失败"},
      {"bibtex, blank path",
       "export_project_bibtex",
       {{"caseId", "case_a"}, {"outputPath", "  "}},
       V{"academic-export-bibtex", "--case-id=case_a"},
       nullptr,
       "导出课题 BibTeX 失败"},
      {"citation check",
       "validate_academic_citations",
       {{"caseId", "case_a"}, {"contentMarkdown", ""}},
       V{"academic-validate-citations", "--case-id=case_a", "--config-stdin"},
       {{"content_markdown", ""}},
       "执行引注防伪体检失败"},
      {"bibliography sync",
       "sync_case_academic_bibliography",
       {{"caseId", "case_a"}},
       V{"academic-bib-sync", "--case-id=case_a"},
       nullptr,
       "文献书目解析失败"},
      {"quote card, defaults",
       "create_academic_flashcard_from_quote",
       {{"caseId", "case_a"}, {"docId", "d1"}, {"pageNo", 2}, {"quoteText", "q"}},
       V{"academic-create-flashcard", "--case-id=case_a", "--doc-id=d1", "--page-no=2",
         "--config-stdin"},
       {{"deck_name", nullptr},
        {"front_prompt", ""},
        {"quote_text", "q"},
        {"style", nullptr},
        {"ui_lang", "zh"}},
       "生成记忆闪卡失败"},
      {"quote card, empty deck kept",
       "create_academic_flashcard_from_quote",
       {{"caseId", "case_a"},
        {"docId", "d1"},
        {"pageNo", 2},
        {"quoteText", "q"},
        {"deckName", ""},
        {"frontPrompt", "F"},
        {"style", "ieee"}},
       V{"academic-create-flashcard", "--case-id=case_a", "--doc-id=d1", "--page-no=2",
         "--config-stdin"},
       {{"deck_name", ""},
        {"front_prompt", "F"},
        {"quote_text", "q"},
        {"style", "ieee"},
        {"ui_lang", "zh"}},
       "生成记忆闪卡失败"},
      {"card list, deck trimmed",
       "list_academic_flashcards",
       {{"caseId", "case_a"}, {"deckName", " D "}},
       V{"academic-flashcards-list", "--case-id=case_a", "--deck-name=D"},
       nullptr,
       "读取闪卡列表失败"},
      {"card list, blank deck",
       "list_academic_flashcards",
       {{"caseId", "case_a"}, {"deckName", "   "}},
       V{"academic-flashcards-list", "--case-id=case_a"},
       nullptr,
       "读取闪卡列表失败"},
      {"harvest, whole project",
       "auto_generate_academic_flashcards",
       {{"caseId", "case_a"}, {"docId", " "}, {"deckName", nullptr}},
       V{"academic-flashcards-autogen", "--case-id=case_a", "--ui-lang=zh"},
       nullptr,
       "自动提取考点与公式闪卡失败"},
      {"harvest, one document",
       "auto_generate_academic_flashcards",
       {{"caseId", "case_a"}, {"docId", " d1 "}, {"deckName", " D "}},
       V{"academic-flashcards-autogen", "--case-id=case_a", "--doc-id=d1", "--deck-name=D",
         "--ui-lang=zh"},
       nullptr,
       "自动提取考点与公式闪卡失败"},
      {"rating passed on unchanged",
       "update_academic_flashcard_mastery",
       {{"cardId", "fc 1"}, {"masteryLevel", 3}},
       V{"academic-flashcard-mastery", "--card-id=fc 1", "--mastery-level=3"},
       nullptr,
       "更新闪卡掌握度失败"},
      {"card delete",
       "delete_academic_flashcard",
       {{"cardId", "fc1"}},
       V{"academic-flashcard-delete", "--card-id=fc1"},
       nullptr,
       "删除闪卡失败"},
      {"card export",
       "export_academic_flashcards",
       {{"caseId", "case_a"},
        {"outputPath", out("d.apkg")},
        {"format", "apkg"},
        {"deckName", " D"}},
       V{"academic-flashcards-export", "--case-id=case_a", "--output=" + out("d.apkg"),
         "--format=apkg", "--deck-name=D", "--ui-lang=zh"},
       nullptr,
       "导出闪卡包失败"},
      {"intuition without page end",
       "generate_feynman_intuition",
       {{"caseId", "case_a"}, {"docId", "d1"}, {"pageStart", 4}},
       V{"academic-feynman-intuition", "--case-id=case_a", "--doc-id=d1", "--page-start=4",
         "--config-stdin"},
       {{"llm", llm_block()}, {"ui_lang", "zh"}},
       "生成费曼第一性原理讲义失败"},
      {"intuition, page end, no model",
       "generate_feynman_intuition",
       {{"caseId", "case_a"}, {"docId", "d1"}, {"pageStart", 4}, {"pageEnd", 4}, {"useLlm", false}},
       V{"academic-feynman-intuition", "--case-id=case_a", "--doc-id=d1", "--page-start=4",
         "--config-stdin", "--page-end=4"},
       {{"llm", nullptr}, {"ui_lang", "zh"}},
       "生成费曼第一性原理讲义失败"},
      {"teach-back defaults",
       "evaluate_feynman_teachback",
       {{"caseId", "case_a"}, {"docId", "d1"}, {"pageNo", 1}, {"learnerExplanation", "  "}},
       V{"academic-feynman-teachback", "--case-id=case_a", "--doc-id=d1", "--page-no=1",
         "--config-stdin"},
       {{"auto_create_flashcard", true},
        {"learner_explanation", "  "},
        {"llm", llm_block()},
        {"ui_lang", "zh"}},
       "执行费曼自述批改失败"},
      {"teach-back, unknown project resolves for saas",
       "evaluate_feynman_teachback",
       {{"caseId", "case_zzz"},
        {"docId", "d1"},
        {"pageNo", 1},
        {"learnerExplanation", "x"},
        {"autoCreateFlashcard", false}},
       V{"academic-feynman-teachback", "--case-id=case_zzz", "--doc-id=d1", "--page-no=1",
         "--config-stdin"},
       {{"auto_create_flashcard", false},
        {"learner_explanation", "x"},
        {"llm", llm_block()},
        {"ui_lang", "zh"}},
       "执行费曼自述批改失败"},
      {"synthesis get",
       "get_academic_synthesis",
       {{"caseId", "case_a"}},
       V{"academic-synthesis-get", "--case-id=case_a", "--ui-lang=zh"},
       nullptr,
       "读取课题综述矩阵与概念图谱失败"},
      {"synthesis run",
       "run_academic_synthesis",
       {{"caseId", "case_a"}},
       V{"academic-synthesis-run", "--case-id=case_a", "--ui-lang=zh"},
       nullptr,
       "生成跨文献观点交锋矩阵与先修图谱失败"},
      {"synthesis run without rebuild",
       "run_academic_synthesis",
       {{"caseId", "case_a"}, {"rebuild", false}},
       V{"academic-synthesis-run", "--case-id=case_a", "--no-rebuild", "--ui-lang=zh"},
       nullptr,
       "生成跨文献观点交锋矩阵与先修图谱失败"},
      {"word export with a path",
       "export_markdown_deliverable_docx",
       {{"caseId", "case_a"},
        {"docKind", "k"},
        {"title", "T/1"},
        {"contentMarkdown", "md"},
        {"outputPath", out("w.docx")}},
       V{"deliverable-export-markdown", "--case-id=case_a", "--output=" + out("w.docx"),
         "--config-stdin"},
       {{"content_markdown", "md"},
        {"doc_kind", "k"},
        {"lawyer_profile", card()},
        {"title", "T/1"},
        {"ui_lang", "zh"}},
       "导出学术排版 Word 文档失败"},
      {"outline",
       "generate_deliverable_outline",
       {{"caseId", "case_a"}, {"params", nullptr}},
       V{"deliverable-outline", "--case-id=case_a", "--config-stdin"},
       {{"lawyer_profile", card()},
        {"options", {{"thinking", "disabled"}}},
        {"params", nullptr},
        {"ui_lang", "zh"},
        {"vlm", vlm_block()}},
       "生成文稿大纲失败"},
      {"draft",
       "generate_deliverable_draft",
       {{"caseId", "case_a"}, {"deliverableId", "dlv_1"}, {"params", {{"a", 1}}}, {"thinking", ""}},
       V{"deliverable-draft", "--case-id=case_a", "--deliverable-id=dlv_1", "--config-stdin"},
       {{"lawyer_profile", card()},
        {"options", {{"thinking", ""}}},
        {"params", {{"a", 1}}},
        {"ui_lang", "zh"},
        {"vlm", vlm_block()}},
       "生成研究文稿失败"},
      {"revise",
       "revise_deliverable_draft",
       {{"caseId", "case_a"},
        {"deliverableId", "dlv_1"},
        {"instruction", "短一点"},
        {"thinking", "high"}},
       V{"deliverable-revise", "--case-id=case_a", "--deliverable-id=dlv_1", "--config-stdin"},
       {{"lawyer_profile", card()},
        {"options", {{"thinking", "high"}}},
        {"params", {{"instruction", "短一点"}}},
        {"ui_lang", "zh"},
        {"vlm", vlm_block()}},
       "局部修订文稿失败"},
      {"lint, no rows, any project",
       "lint_deliverable",
       {{"caseId", "case_zzz"}, {"docKind", "k"}, {"contentMarkdown", "m"}},
       V{"deliverable-lint", "--case-id=case_zzz", "--config-stdin"},
       {{"content_markdown", "m"}, {"doc_kind", "k"}, {"table_rows", nullptr}, {"ui_lang", "zh"}},
       "格式规范体检失败"},
      {"lint with rows",
       "lint_deliverable",
       {{"caseId", "case_a"}, {"docKind", "k"}, {"contentMarkdown", "m"}, {"tableRows", {1, 2}}},
       V{"deliverable-lint", "--case-id=case_a", "--config-stdin"},
       {{"content_markdown", "m"}, {"doc_kind", "k"}, {"table_rows", {1, 2}}, {"ui_lang", "zh"}},
       "格式规范体检失败"},
      {"draft export",
       "export_deliverable_docx",
       {{"deliverableId", "x"}, {"outputPath", out("o")}},
       V{"deliverable-export-docx", "--deliverable-id=x", "--output=" + out("o"), "--config-stdin"},
       {{"lawyer_profile", card()}, {"ui_lang", "zh"}},
       "导出学术排版 Word 文档失败"},
  };
}

// Runs each row with a successful sidecar and checks four things: the reply, the options, the
// standard input and the working directory.
TEST(StudyCommands, EachCommandBuildsItsCallAndAnswersTheReplyUnchanged) {
  StudyCommandsEnv env;
  env.serve_warm();
  // One script serves all rows. It surrounds the JSON with blanks and line breaks and holds a
  // nested null and non-ASCII text, so the core must tolerate outer whitespace without altering
  // the value inside.
  env.replay({{"out", " \n{\"z\": [1, {\"b\": null}], \"a\": \"中\"}\n "}});
  for (const Case& c : command_table()) {
    Answer a = env.call(c.command, c.args);
    // Stops at the first failing row, since the checks below read the last recorded call and would
    // otherwise judge the wrong one.
    ASSERT_TRUE(a.ok) << c.what << ": " << a.text;
    EXPECT_EQ(Json::parse(a.text), Json::parse(R"({"z": [1, {"b": null}], "a": "中"})")) << c.what;
    EXPECT_EQ(env.last_args(), c.want_args) << c.what;
    // A null expectation means an empty standard input. Anything else is compared as serialized
    // text, not as parsed values, so spacing and key order have to match too.
    std::string want_stdin = c.want_stdin.is_null() ? "" : c.want_stdin.dump();
    EXPECT_EQ(env.last_stdin(), want_stdin) << c.what;
    // The working directory must be the vault, because that is where `-m core.cli` finds the
    // package.
    EXPECT_EQ(env.calls().back()["cwd"], env.vault.string()) << c.what;
  }
}

// The stand-in's parser is built from the table of verbs: each call the core makes is one the
// table admits, and each verb of the table is one the core calls.
TEST(StudyCommands, EachCallIsOneTheTableOfVerbsAdmits) {
  // Collects the verbs so that the check runs both ways: the first loop holds each expected call
  // against the verb table, the second looks for verbs in that table which no row uses. Adding a
  // verb to the table without a command row makes the second loop fail. No process is started
  // here.
  std::set<std::string> called;
  for (const Case& c : command_table()) {
    EXPECT_EQ(academic_call_faults(c.want_args), std::vector<std::string>{}) << c.what;
    if (!c.want_args.empty()) called.insert(c.want_args[0]);
  }
  for (const auto& [verb, spec] : academic_verbs().items())
    EXPECT_EQ(called.count(verb), 1u) << verb << " is called by no command";
}

// The sidecar's own words of a generated deliverable's skeleton, of flashcards, of the Feynman
// exercises and of the synthesis follow the interface's language, whichever the settings hold
// when the command runs: in argv or in the configuration; each call stays one the table admits.
TEST(StudyCommands, WordedCallsPassTheInterfaceLanguage) {
  // Only the requests are examined in this test, so an empty object is enough of an answer for
  // each command.
  StudyCommandsEnv env;
  env.replay({{"out", "{}"}});
  // `in_argv` says where the language has to appear, because the verbs differ: five of the
  // commands below take it as an option, the other eight in the configuration.
  struct Worded {
    const char* command;
    Json args;
    bool in_argv;  // else in the configuration's "ui_lang"
  };
  const std::vector<Worded> worded = {
      {"generate_academic_deliverable",
       {{"caseId", "case_a"}, {"docKind", "literature_review"}, {"style", ""}},
       true},
      {"auto_generate_academic_flashcards", {{"caseId", "case_a"}}, true},
      {"export_academic_flashcards",
       {{"caseId", "case_a"}, {"outputPath", out("l.apkg")}, {"format", "apkg"}},
       true},
      {"get_academic_synthesis", {{"caseId", "case_a"}}, true},
      {"run_academic_synthesis", {{"caseId", "case_a"}}, true},
      {"create_academic_flashcard_from_quote",
       {{"caseId", "case_a"}, {"docId", "d1"}, {"pageNo", 2}, {"quoteText", "q"}},
       false},
      {"generate_feynman_intuition",
       {{"caseId", "case_a"}, {"docId", "d1"}, {"pageStart", 4}, {"useLlm", false}},
       false},
      {"evaluate_feynman_teachback",
       {{"caseId", "case_a"}, {"docId", "d1"}, {"pageNo", 1}, {"learnerExplanation", "x"}},
       false},
      {"format_academic_quote_citation", {{"docId", "d1"}, {"pageNo", 2}}, false},
      {"generate_deliverable_outline", {{"caseId", "case_a"}, {"params", nullptr}}, false},
      {"generate_deliverable_draft",
       {{"caseId", "case_a"}, {"deliverableId", "dlv_1"}, {"params", nullptr}},
       false},
      {"revise_deliverable_draft",
       {{"caseId", "case_a"}, {"deliverableId", "dlv_1"}, {"instruction", "x"}},
       false},
      {"lint_deliverable", {{"caseId", "case_a"}, {"docKind", "k"}, {"contentMarkdown", "m"}}, false},
  };
  // The order matters for the end of the test: "zh" comes last, so the settings are back to it for
  // the final call. With 13 commands and three languages the loop makes 39 calls.
  for (std::string lang : {"en", "ja", "zh"}) {
    state::UpdateSettingsPayload change;
    change.ui_lang = lang;
    // Changes the settings of the running app instead of building a new one, so a language
    // remembered from start-up would be caught on the first round, where "en" replaces the
    // default.
    ASSERT_TRUE(env.app.app_state().update_settings(change).ok());
    for (const Worded& w : worded) {
      Answer a = env.call(w.command, w.args);
      ASSERT_TRUE(a.ok) << w.command << " " << a.text;
      const std::vector<std::string> args = env.last_args();
      EXPECT_EQ(academic_call_faults(args), std::vector<std::string>{}) << w.command << " " << lang;
      if (w.in_argv) {
        // Pins the position too: the language is the last option of these verbs.
        EXPECT_EQ(args.back(), "--ui-lang=" + lang) << w.command;
      } else {
        // A missing key reads as an empty string, which equals none of the three languages, so
        // leaving it out fails the check.
        EXPECT_EQ(Json::parse(env.last_stdin()).value("ui_lang", ""), lang) << w.command;
      }
    }
  }
  // Compares the complete list once more after the changes of language. The empty style yields no
  // `--style` option, and the language is "zh" from the last round.
  Answer a = env.call("generate_academic_deliverable",
                      {{"caseId", "case_a"}, {"docKind", "literature_review"}, {"style", ""}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(env.last_args(),
            (std::vector<std::string>{"academic-generate-deliverable", "--case-id=case_a",
                                      "--doc-kind=literature_review", "--ui-lang=zh"}));
}

// Each row must fail with its own label, a colon, a space and the trimmed error text. With the
// script below, "  第一行\n坏了  \n" loses its outer blanks and final line break but keeps the break
// between its two lines.
TEST(StudyCommands, FailuresCarryTheActionLabelAndTheWholeStandardError) {
  StudyCommandsEnv env;
  env.serve_warm();
  env.replay({{"code", 1}, {"err", "  第一行\n坏了  \n"}});
  for (const Case& c : command_table()) {
    Answer a = env.call(c.command, c.args);
    ASSERT_FALSE(a.ok) << c.what;
    EXPECT_EQ(a.text, std::string(c.label) + ": 第一行\n坏了") << c.what;
    // An export's failure has a kind, so the interface words it; the cause is its detail. The
    // Word exports are exports of a deliverable too.
    const std::string command = c.command;
    // Only these three exports are checked for a kind and a detail in this loop; for the other
    // rows the text alone is compared. The detail holds the cause without the label, so the
    // interface can put its own wording in front.
    if (command == "export_academic_deliverable" || command == "export_deliverable_docx" ||
        command == "export_markdown_deliverable_docx") {
      EXPECT_EQ(a.kind, "study.export_failed") << c.what;
      EXPECT_EQ(a.fields, (common::ErrorFields{{"detail", "第一行\n坏了"}})) << c.what;
    }
  }
  // That kind is in the table the interface words, with the sample's cause.
  env.replay({{"code", 1}, {"err", "Permission denied\n"}});
  // Walks the table again for the rows of this one command, two of them, so the sample is checked
  // with both sets of arguments.
  for (const Case& c : command_table()) {
    if (std::string(c.command) != "export_academic_deliverable") continue;
    Answer e = env.call(c.command, c.args);
    // Puts the answer's text, kind and fields back into an error, the form in which the shared
    // table compares its samples.
    expect_table_sample(common::Error{e.text, {e.kind, e.fields}});
  }
  // A different non-zero exit code and no error output: the command still fails, the detail is
  // empty, and the message keeps the label with its colon and space.
  env.replay({{"code", 2}, {"err", ""}});
  Answer a = env.call("sync_case_academic_bibliography", {{"caseId", "case_a"}});
  EXPECT_KIND(a, "study.bibliography_failed", {{"detail", ""}});
  EXPECT_EQ(a.text, "文献书目解析失败: ");
  env.replay({{"code", 1}, {"err", "KeyError: 'title'\n"}});
  a = env.call("sync_case_academic_bibliography", {{"caseId", "case_a"}});
  expect_table_sample(common::Error{a.text, {a.kind, a.fields}});
}

// The sidecar succeeds here but its output cannot be read, which is a different kind of error from
// a failed run.
TEST(StudyCommands, RepliesThatAreNotOneJsonValue) {
  StudyCommandsEnv env;
  // The second line alone would be valid JSON. The output is parsed as a whole, so a log line in
  // front of it makes the reply unreadable; the core does not search for the JSON part.
  env.replay({{"out", "log line\n{\"a\": 1}"}});
  // The wording before the parser's message differs by command, so each of the three forms has a
  // row. Only the prefix is compared, because what follows is the parser's own text.
  struct {
    const char* command;
    Json args;
    std::string prefix;
  } cases[] = {
      {"list_academic_flashcards", {{"caseId", "case_a"}}, "读取闪卡列表失败 JSON 解析失败: "},
      {"sync_case_academic_bibliography", {{"caseId", "case_a"}}, "解析文献书目 JSON 失败: "},
      {"lint_deliverable",
       {{"caseId", "case_a"}, {"docKind", "k"}, {"contentMarkdown", "m"}},
       "格式规范体检失败（JSON 解析失败）: "},
  };
  for (const auto& c : cases) {
    Answer a = env.call(c.command, c.args);
    ASSERT_FALSE(a.ok) << c.command;
    EXPECT_TRUE(a.text.starts_with(c.prefix)) << a.text;
    EXPECT_EQ(a.kind, "engine.unreadable_reply") << c.command;
  }
  // Empty output counts as unreadable as well, not as a success without a value.
  env.replay({{"out", ""}});
  Answer a =
      env.call("export_deliverable_docx", {{"deliverableId", "x"}, {"outputPath", out("o")}});
  EXPECT_TRUE(a.text.starts_with("导出学术排版 Word 文档失败（JSON 解析失败）: ")) << a.text;
  // An answer the core could not read is no failed export.
  EXPECT_KIND(a, "engine.unreadable_reply", {{"step", "导出学术排版 Word 文档失败"}});
}

// The drafting commands look up the project and choose an endpoint before they start anything, and
// either step can refuse. The study aids are more lenient: the table has a teach-back for the same
// unknown project that goes through.
TEST(StudyCommands, ModelBackedDraftsNeedAKnownProjectAndAnAllowedEndpoint) {
  StudyCommandsEnv env;
  Answer a =
      env.call("generate_deliverable_outline", {{"caseId", "case_zzz"}, {"params", nullptr}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "研究课题不存在: case_zzz");
  // The id differs from the stored "case_a" only in case, so the lookup has to be exact.
  a = env.call("revise_deliverable_draft",
               {{"caseId", "CASE_A"}, {"deliverableId", "d"}, {"instruction", "i"}});
  EXPECT_EQ(a.text, "研究课题不存在: CASE_A");
  EXPECT_TRUE(env.calls().empty());

  // Without any plan the policy's own message comes back and no sidecar starts; the study aids
  // then run with llm null.
  state::VlmSettings none = loop_settings();
  // The active id is cleared together with the list so that it does not point at a plan which is
  // gone.
  none.profiles.clear();
  none.active_profile_id.clear();
  // A second app on the same vault: it sees the same database, with "case_a" in it, and its
  // sidecar calls land in the same log, which is why `env.calls()` and `env.last_stdin()` can be
  // used for it.
  FakeApp bare(env.vault, none);
  // Asks the policy directly, with the security level stored for "case_a" and the language-model
  // role, so the test can demand the same message from the command without repeating its words.
  auto expected = bare.app_state().resolve_endpoint("local_only", "llm");
  ASSERT_FALSE(expected.ok());
  Answer b = testing_support::call(bare, "generate_deliverable_draft",
                                   {{"caseId", "case_a"}, {"deliverableId", "d"}, {"params", 1}},
                                   std::chrono::seconds(60));
  EXPECT_KIND(expected, "endpoint.no_plans");
  EXPECT_KIND(b, "endpoint.no_plans");
  EXPECT_EQ(b.text, expected.error());
  EXPECT_TRUE(env.calls().empty());
  b = testing_support::call(bare, "generate_feynman_intuition",
                            {{"caseId", "case_a"}, {"docId", "d"}, {"pageStart", 1}},
                            std::chrono::seconds(60));
  ASSERT_TRUE(b.ok) << b.text;
  // The whole input is compared, which shows that "llm" is sent as an explicit null and not left
  // out. `useLlm` was not given, so the null comes from the missing plan.
  EXPECT_EQ(env.last_stdin(), R"({"llm":null,"ui_lang":"zh"})");
}

// The project list serves only to choose a model for these commands, so failing to read it must
// cost the model and not the command.
TEST(StudyCommands, StudyAidsRunWithoutAModelWhenProjectsCannotBeListed) {
  StudyCommandsEnv env;
  // The file has to go first, since a directory cannot be created where a file of that name
  // exists.
  fs::remove(env.db_path());
  fs::create_directories(env.db_path());  // a folder where the database file should be
  Answer a =
      env.call("evaluate_feynman_teachback",
               {{"caseId", "case_a"}, {"docId", "d"}, {"pageNo", 1}, {"learnerExplanation", "x"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(Json::parse(env.last_stdin())["llm"], nullptr);
}

TEST(StudyCommands, MissingRequiredArgumentsStartNoSidecar) {
  StudyCommandsEnv env;
  // Each row breaks the arguments differently: several are absent, the page number is absent, the
  // mastery level is a string where the table passes a number, `params` is left out, and the
  // payload stops after two fields. The fourth row marks the difference from the table's outline
  // row, where `params` is present as null and accepted.
  struct {
    const char* command;
    Json args;
  } cases[] = {
      {"export_academic_deliverable", {{"caseId", "case_a"}, {"docKind", "k"}}},
      {"append_academic_reading_note", {{"caseId", "case_a"}, {"docId", "d"}, {"quoteText", "q"}}},
      {"update_academic_flashcard_mastery", {{"cardId", "c"}, {"masteryLevel", "2"}}},
      {"generate_deliverable_outline", {{"caseId", "case_a"}}},
      {"save_deliverable", {{"payload", {{"case_id", "case_a"}, {"doc_kind", "legal_opinion"}}}}},
  };
  for (const auto& c : cases) {
    Answer a = env.call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
  }
  // Checked once after all rows, which suffices because the log only grows: one started process in
  // any row would show here.
  EXPECT_TRUE(env.calls().empty());
}

// These commands are answered from the database by the core itself, as the empty call log at the
// end confirms.
TEST(StudyCommands, DeliverableStoreAndCitationRecordsThroughTheDispatcher) {
  StudyCommandsEnv env;
  Answer a = env.call("save_deliverable", {{"payload",
                                            {{"case_id", "case_a"},
                                             {"doc_kind", "legal_opinion"},
                                             {"title", "  意见  "},
                                             {"outline", "o"}}}});
  ASSERT_TRUE(a.ok) << a.text;
  Json rec = Json::parse(a.text);
  // The title is stored trimmed: "  意见  " was sent.
  EXPECT_EQ(rec["title"], "意见");
  EXPECT_EQ(rec["outline"], "o");
  EXPECT_EQ(rec["version_no"], 1);
  a = env.call("list_deliverables", {{"caseId", "case_a"}});
  EXPECT_EQ(Json::parse(a.text).size(), 1u);
  a = env.call("delete_deliverable", {{"id", rec["id"]}});
  // A command with nothing to return answers with the JSON text null.
  EXPECT_EQ(a.text, "null");
  a = env.call("get_doc_academic_citation", {{"docId", "nope"}});
  // A document without a citation record is not an error: it answers null, and the list for a
  // project without any is an empty array.
  EXPECT_EQ(a.text, "null");
  a = env.call("list_case_academic_citations", {{"caseId", "case_a"}});
  EXPECT_EQ(a.text, "[]");
  EXPECT_TRUE(env.calls().empty());
}

// Word exports without a path: the bound source folder's export folder, then numbered names.
TEST(StudyCommands, WordExportChoosesAndClaimsAFreeNameBesideTheProject) {
  // Follows one folder through successive exports, so the steps depend on each other: the first
  // takes the plain name, the second number 2, the failed one number 3, and the last parts use
  // other titles to start from a fresh name.
  StudyCommandsEnv env;
  fs::path source = env.dir.path() / "materials";
  fs::create_directories(source);
  // Binds the folder directly in the database, as no command used in these tests sets it.
  env.exec("UPDATE cases SET source_dir = '" + source.string() + "' WHERE id = 'case_a'");
  Json args = {{"caseId", "case_a"},
               {"docKind", "k"},
               {"title", " 综述:第一稿? "},
               {"contentMarkdown", "m"}};
  // The test creates only `source`; this folder inside it has to be made by the export.
  fs::path folder = source / "Tamsard学术交付";

  Answer a = env.call("export_markdown_deliverable_docx", args);
  ASSERT_TRUE(a.ok) << a.text;
  auto first = env.last_args();
  // Index 2 is the output option, after the verb and the project id. In the file name the outer
  // blanks are gone and the colon and question mark have each become an underscore.
  EXPECT_EQ(first[2], "--output=" + (folder / "综述_第一稿_.docx").string());
  // Only the file name is cleaned; the title sent for the document itself keeps its blanks and
  // punctuation.
  EXPECT_EQ(Json::parse(env.last_stdin())["title"], " 综述:第一稿? ");
  // The stand-in writes nothing; the claimed name is taken all the same.
  EXPECT_TRUE(fs::exists(folder / "综述_第一稿_.docx"));
  a = env.call("export_markdown_deliverable_docx", args);
  // The number is added after the cleaned title, which already ends in an underscore, hence the
  // two in a row.
  EXPECT_EQ(env.last_args()[2], "--output=" + (folder / "综述_第一稿__2.docx").string());

  // A failed export gives its name back.
  env.replay({{"code", 1}, {"err", "写入失败"}});
  a = env.call("export_markdown_deliverable_docx", args);
  EXPECT_KIND(a, "study.export_failed", {{"detail", "写入失败"}});
  EXPECT_EQ(a.text, "导出学术排版 Word 文档失败: 写入失败");
  // The first two names are still on disk, so number 3 was claimed for the failed run, and the
  // next check shows that it was removed again.
  EXPECT_EQ(env.last_args()[2], "--output=" + (folder / "综述_第一稿__3.docx").string());
  EXPECT_FALSE(fs::exists(folder / "综述_第一稿__3.docx"));

  // Every number taken: refused, no sidecar.
  env.replay(Json::object());
  // Together with the plain name and number 2 created below, this fills all 999 names the export
  // may try. The script was reset just before, since the earlier one would fail the export by
  // itself and hide whether the names were the cause.
  for (int n = 3; n <= 999; ++n) std::ofstream(folder / ("满_" + std::to_string(n) + ".docx"));
  std::ofstream(folder / "满.docx");
  std::ofstream(folder / "满_2.docx");
  // The log already holds the earlier exports, so the test compares its length instead of
  // expecting it to be empty.
  std::size_t before = env.calls().size();
  a = env.call("export_markdown_deliverable_docx",
               {{"caseId", "case_a"}, {"docKind", "k"}, {"title", "满"}, {"contentMarkdown", "m"}});
  EXPECT_KIND(a, "study.export_failed");
  EXPECT_TRUE(a.text.starts_with("导出学术排版 Word 文档失败: ")) << a.text;
  EXPECT_NE(a.text.find("999"), std::string::npos) << a.text;
  EXPECT_EQ(env.calls().size(), before);

  // A path of blanks counts as none.
  a = env.call("export_markdown_deliverable_docx", {{"caseId", "case_a"},
                                                    {"docKind", "k"},
                                                    {"title", ""},
                                                    {"contentMarkdown", "m"},
                                                    {"outputPath", " \t"}});
  // The title is empty too, so the file gets the default name, and without a number because
  // nothing in the folder has used it yet.
  EXPECT_EQ(env.last_args()[2], "--output=" + (folder / "学术文稿.docx").string());
}

}  // namespace

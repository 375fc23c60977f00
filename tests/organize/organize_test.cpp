// The organisation verbs' command lines, standard-input documents, endpoints and messages,
// against a stand-in sidecar that records each call (fixtures/organize_cli.py).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../sidecar/sidecar_fixture.h"
#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "db/connection.h"
#include "db/schema.h"
#include "organize/dossier.h"
#include "organize/filing.h"
#include "organize/organize_call.h"
#include "organize/organize_requests.h"
#include "organize/semantic_plans.h"

namespace {

namespace fs = std::filesystem;
using common::Json;

// One fixed value, so that a test can look for it in the standard-input document, the arguments
// and the error text.
constexpr const char* kKey = "sk-secret-key-0123456789";

// A temporary vault whose core/cli.py is the recording script, run by a real Python. Until reply()
// scripts an answer, a call's result carries the argv and stdin the script received, which is what
// most comparisons here use. calls() reads the log back, to show that a refused request started
// nothing.
struct OrganizeVault {
  // The order of the fields matters: vault and db are derived from dir, and app, declared last, is
  // destroyed before the directory object.
  TempDir dir;
  fs::path vault = dir.path() / "vault";
  fs::path db = vault / "out/vault/vantrel.db";
  std::unique_ptr<state::AppState> app;

  // Without with_plan the settings hold no model profile, so requests that insist on a model have
  // no endpoint to use. With it, plan_t is both the one profile and the active one.
  explicit OrganizeVault(bool with_plan = false) {
    fs::create_directories(vault / "core");
    fs::copy_file(fs::path(VT_SOURCE_DIR) / "tests/sidecar/fixtures/organize_cli.py",
                  vault / "core/cli.py");
    fs::copy_file(fs::path(VT_SOURCE_DIR) / "runtime/core/schema.sql", vault / "core/schema.sql");
    // Opening the stream is enough to create an empty file, which makes core a regular package for
    // "-m core.cli".
    std::ofstream(vault / "core/__init__.py");
    EXPECT_TRUE(db::ensure_schema(db, vault).ok());
    auto c = db::open_conn(db);
    // The only case inserted is case_a. Tests that use case_nope or case_x depend on those ids
    // being absent.
    EXPECT_TRUE(
        c->exec("INSERT INTO cases (id, name, security_level) VALUES ('case_a', 'A', 'byok')")
            .ok());
    state::VlmSettings s;
    if (with_plan) {
      s = state::VlmSettings::defaults();
      state::ModelProfile p;
      p.id = "plan_t";
      p.name = "T";
      p.mode = "byok";
      p.provider = "openai";
      p.base_url = "http://127.0.0.1:9/v1";
      p.api_key = kKey;
      p.llm_model = "m-llm";
      s.profiles = {p};
      s.active_profile_id = "plan_t";
    }
    app = std::make_unique<state::AppState>(vault, db, real_python(), s);
  }

  // Replaces any earlier scripted answer. The temporary stream is closed at the end of the
  // statement, so the file is complete before the next call starts the script.
  void reply(int exit, const std::string& out, const std::string& err = "") {
    std::ofstream(vault / "reply.json")
        << Json{{"exit", exit}, {"stdout", out}, {"stderr", err}}.dump();
  }

  // Each line of the log is one JSON document. If no call was ever made the file does not exist,
  // the stream fails to open and the result is empty rather than an error.
  std::vector<Json> calls() const {
    std::vector<Json> out;
    std::ifstream in(vault / "calls.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }

  // The arguments after the common prefix (-m core.cli is the interpreter's, --db, --vault-root).
  static std::vector<std::string> tail(const Json& call) {
    auto argv = call["argv"].get<std::vector<std::string>>();
    // The call must have at least four arguments; with fewer, begin() + 4 would lie beyond the
    // end.
    return std::vector<std::string>(argv.begin() + 4, argv.end());
  }
};

// T has to be named by the caller, while Reader is deduced. A refused document is recorded as a
// test failure and gives a default-constructed T, so the test goes on instead of dereferencing an
// error.
template <class T, class Reader>
T read(Reader reader, const std::string& text) {
  auto r = reader(Json::parse(text));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : T{};
}

TEST(Dossier, RulesModeNeedsNoProjectAndSendsTheDefaults) {
  OrganizeVault v;
  // None of these is the exact text "llm", so each is sent as --mode=rules. The unknown case_nope
  // gets through because this mode does not look the case up.
  for (std::string mode : {"rules", "LLM", "auto", ""}) {
    auto req = read<organize::ProposeOrganizeRequest>(
        organize::read_propose_organize_request,
        R"({"case_id": "case_nope", "mode": ")" + mode + R"("})");
    auto r = organize::propose_dossier_organization(*v.app, req);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(OrganizeVault::tail(*r),
              (std::vector<std::string>{"organize-propose", "--case-id=case_nope", "--mode=rules",
                                        "--ui-lang=zh", "--config-stdin"}));
    // Compared as text, so the order of the keys counts as well as the defaults. A doc_ids left
    // out of the request is sent as null.
    EXPECT_EQ(
        (*r)["stdin"],
        R"({"catalog_ids":null,"doc_ids":null,"explicit_party":"","split_granularity":"document","use_catalog":false})");
  }
  auto req =
      read<organize::ProposeOrganizeRequest>(organize::read_propose_organize_request,
                                             R"({"case_id": "c", "mode": "rules", "doc_ids": []})");
  // An empty list stays an empty list and is not folded into the null that stands for a missing
  // one.
  EXPECT_EQ(Json::parse((*organize::propose_dossier_organization(*v.app, req))["stdin"]
                            .get<std::string>())["doc_ids"],
            Json::array());
}

TEST(Dossier, TheRulesRationaleFollowsTheInterfaceLanguage) {
  // A plan is needed because the loop also covers llm, which has to find an endpoint.
  OrganizeVault v(true);
  for (const char* mode : {"rules", "llm"}) {
    auto req = read<organize::ProposeOrganizeRequest>(
        organize::read_propose_organize_request,
        std::string(R"({"case_id": "case_a", "mode": ")") + mode + R"("})");
    for (std::string lang : {"en", "ja", "zh"}) {
      state::UpdateSettingsPayload change;
      change.ui_lang = lang;
      // The request is built once and only the settings change, so the language must be read from
      // the app at each call.
      ASSERT_TRUE(v.app->update_settings(change).ok());
      auto r = organize::propose_dossier_organization(*v.app, req);
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(OrganizeVault::tail(*r),
                (std::vector<std::string>{"organize-propose", "--case-id=case_a",
                                          std::string("--mode=") + mode, "--ui-lang=" + lang,
                                          "--config-stdin"}))
          << mode << " " << lang;
    }
  }
}

TEST(Dossier, ModelModeSendsTheEndpointOnStandardInputOnly) {
  OrganizeVault v(true);
  auto req = read<organize::ProposeOrganizeRequest>(organize::read_propose_organize_request,
                                                    R"({"case_id": "case_a", "mode": "llm"})");
  auto r = organize::propose_dossier_organization(*v.app, req);
  ASSERT_TRUE(r.ok()) << r.error();
  auto doc = Json::parse((*r)["stdin"].get<std::string>());
  EXPECT_EQ(doc["vlm"], (Json{{"provider", "openai"},
                              {"model", "m-llm"},
                              {"base_url", "http://127.0.0.1:9/v1"},
                              {"api_key", kKey},
                              {"network_scope", "loopback"}}));
  // The request says nothing about thinking, and it is then sent as disabled.
  EXPECT_EQ(doc["options"], (Json{{"thinking", "disabled"}}));
  // Other local processes can often list a command line, so the key may travel on standard input
  // only. Searching the dump of the whole array covers every argument.
  EXPECT_EQ((*r)["argv"].dump().find(kKey), std::string::npos);

  // A failure that echoes the key shows it masked.
  v.reply(1, "", std::string("HTTP 401 for key ") + kKey + "\n");
  auto failed = organize::propose_dossier_organization(*v.app, req);
  ASSERT_FALSE(failed.ok());
  // The key is replaced inside the text while the rest of the line is kept, and the newline that
  // ended the error output is gone.
  EXPECT_KIND(failed, "organize.plan_failed", {{"detail", "HTTP 401 for key ••••••"}});

  auto missing = read<organize::ProposeOrganizeRequest>(organize::read_propose_organize_request,
                                                        R"({"case_id": "case_x", "mode": "llm"})");
  // Earlier calls in this test are already in the log, so the check is that the count does not
  // grow. Unlike rules mode, llm looks the case up and refuses before starting the script.
  const auto before = v.calls().size();
  EXPECT_EQ(organize::propose_dossier_organization(*v.app, missing).error(),
            "研究课题不存在: case_x");
  EXPECT_EQ(v.calls().size(), before);
}

TEST(Dossier, ApplySendsEveryGroupKeyWithoutTheConfigFlag) {
  OrganizeVault v;
  auto req = read<organize::ApplyOrganizeRequest>(
      organize::read_apply_organize_request,
      R"({"case_id": "case_a", "groups": [{"title": "T", "doc_type": "article", "confidence": 1, "page_ids": ["p1", "p2"]}]})");
  auto r = organize::apply_dossier_organization(*v.app, req);
  ASSERT_TRUE(r.ok()) << r.error();
  // The groups are on standard input although no --config-stdin announces them; adding the flag
  // would change the command line that this verb uses.
  EXPECT_EQ(OrganizeVault::tail(*r),
            (std::vector<std::string>{"organize-apply", "--case-id=case_a", "--ui-lang=zh"}));
  // The whole number 1 given for confidence comes out as 1.0, and the five optional keys left out
  // of the request are written as null instead of being omitted.
  EXPECT_EQ(
      (*r)["stdin"],
      R"({"groups":[{"title":"T","doc_type":"article","confidence":1.0,"page_ids":["p1","p2"],"submitting_party":null,"party_reason":null,"material_role":null,"evidence_no":null,"bundle_parent":null}]})");
  // The reader itself refuses a group without page_ids, so such a request never reaches the apply
  // call.
  auto no_pages = organize::read_apply_organize_request(
      Json::parse(R"({"case_id": "c", "groups": [{"title": "T", "doc_type": "x"}]})"));
  ASSERT_FALSE(no_pages.ok());
  EXPECT_EQ(no_pages.error(), "missing field `page_ids`");
}

TEST(Dossier, ReplyMessages) {
  OrganizeVault v;
  auto req = read<organize::DetectCatalogsRequest>(organize::read_detect_catalogs_request,
                                                   R"({"case_id": "c"})");
  // Since an empty want already means success, "-" stands for a failure whose detail is empty. For
  // example, exit 3 with "  boom\n" expects "boom", trimmed at both ends, and exit 1 with no
  // output expects "".
  struct Case {
    int exit;
    std::string out, err, want;  // want: the failure's detail, or "" for success
  } cases[] = {
      {0, "\n\n {\"catalogs\": []} \n", "", ""},
      {1, "", "", "-"},
      {3, "", "  boom\n", "boom"},
  };
  for (const auto& c : cases) {
    v.reply(c.exit, c.out, c.err);
    auto r = organize::detect_dossier_catalogs(*v.app, req);
    if (c.want.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, (Json{{"catalogs", Json::array()}}));
    } else {
      EXPECT_KIND(r, "organize.catalogs_failed", {{"detail", c.want == "-" ? "" : c.want}});
    }
  }
  // Exit 0 with nothing on standard output counts as an unreadable reply, a different kind from
  // the failed run above, and its message carries the JSON parser's own text.
  v.reply(0, "");
  auto empty = organize::detect_dossier_catalogs(*v.app, req);
  EXPECT_KIND(empty, "engine.unreadable_reply", {{"step", "解析目录/题录检测结果失败"}});
  EXPECT_TRUE(empty.error().starts_with("解析目录/题录检测结果失败: [json.exception.parse_error"));
  EXPECT_TRUE(empty.error().ends_with(" ()"));
}

TEST(Filing, ArgumentRules) {
  OrganizeVault v;
  // Three treatments of blanks meet here: case_id goes through untouched, lang is trimmed to "en",
  // and a profile of blanks is left out of the arguments.
  auto propose = read<organize::ProposeFilingRequest>(
      organize::read_propose_filing_request,
      R"({"case_id": " case_a ", "profile": "  ", "lang": " en ", "side": "na", "minimal": true})");
  auto r = organize::propose_case_filing(*v.app, propose);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(OrganizeVault::tail(*r),
            (std::vector<std::string>{"filing-propose", "--case-id= case_a ", "--lang=en",
                                      "--side=na", "--minimal"}));
  EXPECT_EQ((*r)["stdin"], "");

  // An include_source of false becomes --md-only, null overrides become "{}", and the trailing
  // space of the target is kept because it can be part of a folder's name.
  auto exported = read<organize::ExportFoldersRequest>(
      organize::read_export_folders_request,
      R"({"case_id": "case_a", "target_dir": "/tmp/x y ", "include_source": false, "overrides": null})");
  auto e = organize::export_case_folders(*v.app, exported);
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(OrganizeVault::tail(*e),
            (std::vector<std::string>{"filing-export", "--case-id=case_a", "--target-dir=/tmp/x y ",
                                      "--config-stdin", "--md-only"}));
  EXPECT_EQ((*e)["stdin"], "{}");
  exported.overrides = Json::array({1, 2});
  // Unset is not the same as false: --md-only disappears, which leaves --config-stdin as the last
  // argument.
  exported.include_source = std::nullopt;
  auto arr = organize::export_case_folders(*v.app, exported);
  EXPECT_EQ((*arr)["stdin"], "[1,2]");
  EXPECT_EQ(OrganizeVault::tail(*arr).back(), "--config-stdin");

  const std::string audited = (v.dir.path() / "t").string();
  auto audit = read<organize::AuditFolderRequest>(
      organize::read_audit_folder_request,
      Json{{"target_dir", audited}, {"write_report", true}}.dump());
  EXPECT_EQ(
      OrganizeVault::tail(*organize::audit_case_folder(*v.app, audit)),
      (std::vector<std::string>{"filing-audit", "--target-dir=" + audited, "--write-report",
                                "--ui-lang=zh"}));
  // Its report would be written into a system folder: refused before the audit starts.
  audit.target_dir = "/etc";
  EXPECT_EQ(organize::audit_case_folder(*v.app, audit).error_kind(), "output.system_folder");
  audit.write_report = false;  // an audit that only reads may look anywhere
  EXPECT_TRUE(organize::audit_case_folder(*v.app, audit).ok());
  // The folder is required even by the reader, although a call may later accept or refuse its
  // value.
  EXPECT_FALSE(organize::read_audit_folder_request(Json::parse("{}")).ok());

  for (std::optional<std::string> t :
       {std::optional<std::string>{}, std::optional<std::string>("   "),
        std::optional<std::string>("/t ")}) {
    auto s = organize::scan_incremental_case_folder(*v.app, {.case_id = " c ", .target_dir = t});
    // The missing and the blank folder both expect just these two arguments. Of the three inputs
    // only "/t " contains a slash, so it alone adds a third.
    std::vector<std::string> want = {"filing-scan-incremental", "--case-id= c "};
    // The folder as given, a trailing space kept; a blank one is none.
    if (t && t->find('/') != std::string::npos) {
      want.push_back("--target-dir=/t ");
    }
    EXPECT_EQ(OrganizeVault::tail(*s), want);
  }
}

// The audit's report is the program's own file: the folder's export manifest lists it, and the
// import's scans leave it out by that, not by its name (a user's file of that name is theirs).
TEST(Filing, TheAuditsReportIsListedInItsFoldersExportManifest) {
  OrganizeVault v;
  const fs::path folder = v.dir.path() / "papers";
  fs::create_directories(folder);
  const fs::path report = folder / "文献目录体检报告.md";
  // The scripted reply only names a report, so the test has to put a real file there for its hash
  // to be taken.
  std::ofstream(report) << "# 文献目录体检报告\n";
  v.reply(0, Json{{"target_dir", folder.string()}, {"report_path", report.string()}}.dump());
  organize::AuditFolderRequest audit;
  audit.target_dir = folder.string();
  audit.write_report = true;
  ASSERT_TRUE(organize::audit_case_folder(*v.app, audit).ok());
  std::ifstream in(folder / ".vantrel-manifest.json");
  ASSERT_TRUE(in);
  const Json manifest = Json::parse(in);
  ASSERT_TRUE(manifest["exports"].contains("文献目录体检报告.md")) << manifest.dump();
  // A SHA-256 digest is 32 bytes, written as 64 hexadecimal digits. Only the length is checked,
  // not the digest itself.
  EXPECT_EQ(manifest["exports"]["文献目录体检报告.md"]["sha256"].get<std::string>().size(), 64u);
}

// The audit's report, the semantic plan's summary and notes and the semantic export's notes file
// are worded in the interface's language.
TEST(Filing, TheWrittenReportsFollowTheInterfaceLanguage) {
  OrganizeVault v;
  organize::AuditFolderRequest audit;
  audit.target_dir = (v.dir.path() / "t").string();
  audit.write_report = true;
  organize::ExportSemanticFoldersRequest sem;
  sem.case_id = "case_a";
  sem.target_dir = audit.target_dir;
  // Set to an explicit empty array so that the export has a list to send.
  sem.items = Json::array();
  for (std::string lang : {"en", "ja", "zh"}) {
    state::UpdateSettingsPayload change;
    change.ui_lang = lang;
    ASSERT_TRUE(v.app->update_settings(change).ok());
    auto a = organize::audit_case_folder(*v.app, audit);
    ASSERT_TRUE(a.ok()) << a.error();
    // The audit puts the language last on its command line, so back() finds it; the semantic calls
    // below carry it inside the standard-input document.
    EXPECT_EQ(OrganizeVault::tail(*a).back(), "--ui-lang=" + lang);
    auto e = organize::export_semantic_folders(*v.app, sem);
    ASSERT_TRUE(e.ok()) << e.error();
    EXPECT_EQ(Json::parse((*e)["stdin"].get<std::string>())["ui_lang"], lang);
    organize::ProposeSemanticOrganizeRequest plan;
    plan.case_id = "case_a";
    // Rules mode keeps this working in a vault without a model profile.
    plan.mode = "rules";
    plan.lang = "zh";  // the folders' language stays the one asked for
    auto p = organize::propose_semantic_organization(*v.app, plan);
    ASSERT_TRUE(p.ok()) << p.error();
    auto doc = Json::parse((*p)["stdin"].get<std::string>());
    // Two separate languages: ui_lang follows the setting through en, ja and zh, while lang stays
    // at the zh of the request.
    EXPECT_EQ(doc["ui_lang"], lang);
    EXPECT_EQ(doc["lang"], "zh");
  }
}

TEST(Filing, ExportsRefuseABlankOrRelativeTargetBeforeStarting) {
  OrganizeVault v;
  organize::ExportFoldersRequest req;
  req.case_id = "case_a";
  struct Case {
    std::string target;
    std::string kind;
    common::ErrorFields fields;
  };
  // Empty and all-blank targets are reported as missing, with no fields. A relative one, with or
  // without "..", is reported with the path as it was given.
  const Case cases[] = {
      {"", "output.missing", {}},
      {"  ", "output.missing", {}},
      {"out/x", "output.relative", {{"path", "out/x"}}},
      {"../x", "output.relative", {{"path", "../x"}}},
  };
  for (const auto& c : cases) {
    req.target_dir = c.target;
    auto r = organize::export_case_folders(*v.app, req);
    ASSERT_FALSE(r.ok());
    EXPECT_KIND(r, c.kind, c.fields) << c.target;
    // The kind is shared between the exports, so the opening words are what tell the reader which
    // operation was refused; the semantic export below has its own.
    EXPECT_TRUE(r.error().starts_with("导出实体文献目录失败: ")) << r.error();
  }
  // Writing its report, an audit needs the folder named too.
  organize::AuditFolderRequest audit;
  audit.target_dir = " ";
  audit.write_report = true;
  EXPECT_KIND(organize::audit_case_folder(*v.app, audit), "output.missing");
  organize::ExportSemanticFoldersRequest sem;
  sem.case_id = "case_a";
  sem.target_dir = "relative";
  auto relative = organize::export_semantic_folders(*v.app, sem);
  EXPECT_KIND(relative, "output.relative", {{"path", "relative"}});
  EXPECT_TRUE(relative.error().starts_with("导出自定义语义目录失败: ")) << relative.error();
  // Every refusal above must come before the script is started, so the log was never created and
  // reads as empty.
  EXPECT_TRUE(v.calls().empty());
}

TEST(Filing, FailureAndReadingMessages) {
  OrganizeVault v;
  organize::ProposeFilingRequest req;
  req.case_id = "c";
  // The exit code decides: with 2, the valid JSON on standard output is ignored. The detail is
  // taken from the error output, which is empty here.
  v.reply(2, "{\"ok\": 1}", "");
  EXPECT_KIND(organize::propose_case_filing(*v.app, req), "organize.filing_failed",
              {{"detail", ""}});
  // The whole output has to be JSON. A log line in front of it is a reading failure; the object
  // after it is not searched for.
  v.reply(0, "log line\n{\"a\": 1}");
  EXPECT_TRUE(organize::propose_case_filing(*v.app, req)
                  .error()
                  .starts_with("解析文献归档预案 JSON 失败: "));
  v.reply(0, "[1, 2]");
  // The reply's shape is not checked: an array is handed back just as an object would be.
  EXPECT_EQ(*organize::propose_case_filing(*v.app, req), Json::array({1, 2}));
  v.reply(1, "", "坏了\n");
  EXPECT_KIND(organize::finalize_incremental_sync(*v.app, {.case_id = "c"}),
              "organize.finalize_failed", {{"detail", "坏了"}});
}

TEST(Semantic, ModesEndpointsAndFallback) {
  OrganizeVault none;  // no compute plan at all
  auto req = read<organize::ProposeSemanticOrganizeRequest>(
      organize::read_propose_semantic_request,
      R"({"case_id": "case_nope", "mode": "rules", "thinking": "enabled"})");
  auto rules = organize::propose_semantic_organization(*none.app, req);
  ASSERT_TRUE(rules.ok()) << rules.error();
  // Rules mode sends neither an endpoint nor options, so the request's thinking value is dropped.
  // The lang that was left out becomes "zh".
  EXPECT_EQ(
      (*rules)["stdin"],
      R"({"instruction":"","lang":"zh","minimal":false,"mode":"rules","profile":null,"side":null,"ui_lang":"zh"})");

  // Auto might use a model, so the case is looked up first, and an unknown one is refused even
  // though rules mode accepted it.
  req.mode = "auto";
  EXPECT_EQ(organize::propose_semantic_organization(*none.app, req).error(),
            "研究课题不存在: case_nope");
  req.case_id = "case_a";
  req.lang = "";
  // With a known case but no profile, auto falls back and the document says "rules". The lang set
  // to an empty string is sent empty; only a missing one got the default.
  auto fallback = organize::propose_semantic_organization(*none.app, req);
  ASSERT_TRUE(fallback.ok()) << fallback.error();
  EXPECT_EQ(
      (*fallback)["stdin"],
      R"({"instruction":"","lang":"","minimal":false,"mode":"rules","profile":null,"side":null,"ui_lang":"zh"})");
  // Neither the capitalised nor the empty mode is passed on as written; both are sent as "rules".
  for (std::string mode : {"Rules", ""}) {
    req.mode = mode;
    auto r = organize::propose_semantic_organization(*none.app, req);
    EXPECT_EQ(Json::parse((*r)["stdin"].get<std::string>())["mode"], "rules") << mode;
  }
  // An explicit llm does not fall back as auto did: without a profile it fails, and the script is
  // not started.
  req.mode = "llm";
  const auto before = none.calls().size();
  EXPECT_KIND(organize::propose_semantic_organization(*none.app, req), "endpoint.no_plans");
  EXPECT_EQ(none.calls().size(), before);

  OrganizeVault with(true);
  req.mode = "auto";
  auto model = organize::propose_semantic_organization(*with.app, req);
  auto doc = Json::parse((*model)["stdin"].get<std::string>());
  // Once a profile exists, auto is sent on as "auto" together with the endpoint, and the thinking
  // value that rules mode dropped now appears under options.
  EXPECT_EQ(doc["mode"], "auto");
  EXPECT_EQ(doc["vlm"]["api_key"], kKey);
  EXPECT_EQ(doc["options"]["thinking"], "enabled");
}

TEST(Semantic, ApplyExportAndSavedPlan) {
  OrganizeVault v;
  auto apply = read<organize::ApplySemanticOrganizeRequest>(
      organize::read_apply_semantic_request,
      R"({"case_id": "case_a", "items": [{"doc_id": "d"}]})");
  auto a = organize::apply_semantic_organization(*v.app, apply);
  EXPECT_EQ(OrganizeVault::tail(*a),
            (std::vector<std::string>{"semantic-organize-apply", "--case-id=case_a"}));
  // Only items was given, so this pins the defaults: renames applied, standard folders locked,
  // custom folders not used.
  EXPECT_EQ(
      (*a)["stdin"],
      R"({"apply_renames":true,"items":[{"doc_id":"d"}],"lock_standard_folders":true,"use_custom_folders":false})");
  EXPECT_FALSE(organize::read_apply_semantic_request(Json::parse(R"({"case_id": "c"})")).ok());

  // The items are present but the custom_folders key is not, and that is refused. The document
  // accepted below has the key with the value null, so the key must be there even when there is
  // nothing to say.
  EXPECT_FALSE(organize::read_export_semantic_request(
                   Json::parse(R"({"case_id": "c", "target_dir": "/t", "items": []})"))
                   .ok());
  const std::string target = (v.dir.path() / "t").string();
  auto exp = read<organize::ExportSemanticFoldersRequest>(organize::read_export_semantic_request,
                                                          Json{{"case_id", "case_a"},
                                                               {"target_dir", target},
                                                               {"custom_folders", nullptr},
                                                               {"items", Json::array()}}
                                                              .dump());
  auto e = organize::export_semantic_folders(*v.app, exp);
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(OrganizeVault::tail(*e),
            (std::vector<std::string>{"semantic-organize-export", "--case-id=case_a",
                                      "--target-dir=" + target, "--config-stdin"}));
  EXPECT_EQ(
      (*e)["stdin"],
      R"({"custom_folders":null,"include_source":true,"instruction":"","items":[],"plan_summary":"","ui_lang":"zh"})");

  v.reply(3, "", "failed");
  // Reading a saved plan is lenient: both a failed run and an empty reply mean there is no plan,
  // and neither is passed to the caller as an error.
  EXPECT_EQ(*organize::get_saved_semantic_plan(*v.app, {.case_id = "case_a"}),
            (Json{{"plan", nullptr}}));
  v.reply(0, "");
  EXPECT_EQ(*organize::get_saved_semantic_plan(*v.app, {.case_id = "case_a"}),
            (Json{{"plan", nullptr}}));
  v.reply(0, "\n{\"plan\": {\"items\": []}}\n");
  EXPECT_EQ(*organize::get_saved_semantic_plan(*v.app, {.case_id = "case_a"}),
            (Json{{"plan", {{"items", Json::array()}}}}));
  v.reply(1, "", "");
  // Applying is strict where reading the saved plan was not: exit 1 is a failure even with no
  // error text, and the detail is then empty.
  EXPECT_KIND(organize::apply_semantic_organization(*v.app, apply),
              "organize.semantic_apply_failed", {{"detail", ""}});
}

TEST(OrganizeCalls, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  using K = organize::OrganizeError;
  // The lambda fixes K as the kind's type and passes the fields on, giving the shared checker a
  // callable for this module's messages.
  check_error_kinds(
      [](K k, const common::ErrorFields& f) { return organize::organize_error(k, f); }, left);
}

}  // namespace

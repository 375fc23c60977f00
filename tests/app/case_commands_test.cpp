// The project commands through the real dispatcher, on a real AppState and database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../support/expect_kind.h"
#include "app/dispatch.h"
#include "common/json.h"
#include "db/connection.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::TempDir;

// A vault holding the shipped base schema, and an app on it.
struct CaseCommandsEnv {
  // Members are destroyed in reverse order, so the app goes before the directory it works in. The
  // vault path is built from this member and must follow it.
  TempDir dir;
  fs::path vault = dir.path() / "vault";
  std::unique_ptr<FakeApp> app;
  // The schema file is put in place before the app is built on the vault.
  CaseCommandsEnv() {
    fs::create_directories(vault / "core");
    fs::copy_file(fs::path(VT_SOURCE_DIR) / "runtime/core/schema.sql", vault / "core/schema.sql");
    app = std::make_unique<FakeApp>(vault);
  }
  fs::path db() { return app->app_state().get_db_path(); }

  // Hands back the answer whether it succeeded or not, with 30 seconds as the time limit; ok() and
  // refused() add the expectation.
  Answer call(const std::string& name, Json args) {
    return testing_support::call(*app, name, std::move(args), std::chrono::seconds(30));
  }
  // For calls that must succeed. A failure is recorded with the command's text and null is
  // returned: EXPECT is used because gtest's ASSERT macros cannot leave a function that returns a
  // value.
  Json ok(const std::string& name, Json args) {
    Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.ok ? Json::parse(a.text) : Json();
  }
  std::string fails(const std::string& name, Json args) {
    return refused(name, std::move(args)).text;
  }
  // The refusal whole: its text, kind and fields.
  Answer refused(const std::string& name, Json args) {
    Answer a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << " succeeded: " << a.text;
    return a;
  }
  // Reads the first column of the first row over a connection of its own, so a test sees what is
  // stored in the database and not what a command reports. A failed open or prepare comes back as
  // its message in angle brackets, which shows up in the comparison; a failed step or an empty
  // result reads as "".
  std::string scalar(const std::string& sql) {
    auto c = db::open_conn(db());
    if (!c) return "<" + c.error() + ">";
    auto st = c->prepare(sql);
    if (!st) return "<" + st.error() + ">";
    auto row = st->step();
    if (!row || !*row) return "";
    return st->column_text(0);
  }
};

// The common arguments of a valid creation; tests add keys to them or overwrite some.
Json create_args(const std::string& name) {
  return {{"name", name}, {"caseNumber", nullptr}, {"securityLevel", "saas"}};
}

TEST(CaseCommands, CreateListAndDelete) {
  CaseCommandsEnv env;
  EXPECT_EQ(env.ok("list_cases", Json::object()), Json::array());

  // The name, group and question are padded with spaces, and the answer must hold them trimmed: "
  // 课题甲 " becomes "课题甲".
  Json args = create_args("  课题甲 ");
  args["practiceArea"] = "civil";
  args["groupName"] = " 组一 ";
  args["discipline"] = "law_policy";
  args["researchQuestion"] = "  问题 ";
  // Neither this folder nor its parent exists yet; creating the project must make both.
  args["sourceDir"] = (env.dir.path() / "sources" / "甲").string();
  Json made = env.ok("create_case", args);
  EXPECT_EQ(made["name"], "课题甲");
  EXPECT_EQ(made["group_name"], "组一");
  EXPECT_EQ(made["discipline"], "law_policy");
  // No citation style was given, so clsci is derived from the discipline law_policy.
  EXPECT_EQ(made["citation_style"], "clsci");
  EXPECT_EQ(made["research_question"], "问题");
  EXPECT_TRUE(made["source_dir"].is_string());
  EXPECT_TRUE(fs::is_directory(env.dir.path() / "sources" / "甲"));

  Json list = env.ok("list_cases", Json::object());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], made["id"]);
  // No group command has run: naming a group in create_case is enough to list it.
  EXPECT_EQ(env.ok("list_case_groups", Json::object()), Json::array({"组一"}));

  EXPECT_TRUE(env.ok("delete_case", {{"caseId", made["id"]}}).is_null());
  // The second deletion of the same id must find nothing, which shows that the first removed the
  // project.
  EXPECT_KIND(env.refused("delete_case", {{"caseId", made["id"]}}), "cases.not_found",
              {{"id", made["id"].get<std::string>()}});
}

// The first call leaves out securityLevel and the second gives a number as the name; both must be
// refused, and the list must stay empty.
TEST(CaseCommands, RequiredKeysAreCheckedBeforeTheBody) {
  CaseCommandsEnv env;
  Json no_level = {{"name", "x"}};
  env.fails("create_case", no_level);
  env.fails("update_case", {{"caseId", "case_x"}, {"name", 5}, {"securityLevel", "saas"}});
  EXPECT_EQ(env.ok("list_cases", Json::object()), Json::array());
}

TEST(CaseCommands, CreateWithBadInputStoresNothing) {
  CaseCommandsEnv env;
  struct Case {
    // Laid over the common arguments, so one changed key is what makes the row fail.
    Json extra;
    std::string want;  // the kind
    common::ErrorFields fields;
  };
  // "Saas" shows that levels are matched by case, and the group name of 49 letters is one past the
  // limit of 48. The vocabulary rows for discipline and citation style also pin the list of
  // choices, so a new entry there changes these texts.
  const Case cases[] = {
      {{{"securityLevel", "Saas"}}, "cases.unknown_level", {{"level", "Saas"}}},
      {{{"name", "  "}}, "cases.blank_name", {}},
      {{{"groupName", std::string(49, 'g')}}, "case_groups.name_too_long", {{"limit", "48"}}},
      {{{"discipline", "physics"}},
       "case_vocab.unknown_discipline",
       {{"value", "physics"},
        {"choices", "general, stem_ai, law_policy, humanities, econ_soc, bio_med, course_study"}}},
      {{{"practiceArea", "maritime"}}, "case_vocab.unknown_practice_area", {{"value", "maritime"}}},
      {{{"citationStyle", "mla"}},
       "case_vocab.unknown_citation_style",
       {{"value", "mla"}, {"choices", "gbt7714, apa7, clsci, ieee, bibtex"}}},
      {{{"sourceDir", std::getenv("HOME")}},
       "case_folders.too_broad",
       {{"path", std::getenv("HOME")}}},
  };
  for (const auto& c : cases) {
    Json args = create_args("x");
    // A group not yet stored goes with each row that does not set its own, so a group written
    // before the failing check would show in the count below.
    args["groupName"] = "新组";
    // update() overwrites keys already present, so a row's own name or groupName replaces the one
    // set above.
    args.update(c.extra);
    EXPECT_KIND(env.refused("create_case", args), c.want, c.fields);
    EXPECT_EQ(env.scalar("SELECT COUNT(*) FROM cases"), "0") << c.want;
    EXPECT_EQ(env.scalar("SELECT COUNT(*) FROM case_groups"), "0") << c.want;
  }
}

TEST(CaseCommands, CreateWhoseFolderStepFailsLeavesNoHalfMadeProject) {
  CaseCommandsEnv env;
  fs::path file = env.dir.path() / "a_file.txt";
  // A regular file at the source path makes the folder step fail while the name, group and
  // discipline are valid, so whatever was written for them must be undone.
  testing_support::write_file(file, "not a folder");
  Json args = create_args("x");
  args["groupName"] = "新组";
  args["discipline"] = "stem_ai";
  args["sourceDir"] = file.string();
  EXPECT_KIND(env.refused("create_case", args), "case_folders.not_a_folder",
              {{"path", file.string()}});
  EXPECT_EQ(env.ok("list_cases", Json::object()), Json::array());
  EXPECT_EQ(env.ok("list_case_groups", Json::object()), Json::array());

  // A group that existed before the failed call stays.
  env.ok("create_case_group", {{"name", "旧组"}});
  // The same failing call now names a group that was there before. Clean-up that simply deleted
  // the named group would remove it too.
  args["groupName"] = "旧组";
  env.fails("create_case", args);
  EXPECT_EQ(env.ok("list_case_groups", Json::object()), Json::array({"旧组"}));
}

TEST(CaseCommands, UpdateWhoseLaterStepFailsChangesNothing) {
  CaseCommandsEnv env;
  Json made = env.ok("create_case", create_args("原名"));
  const std::string id = made["id"];
  fs::path file = env.dir.path() / "a_file.txt";
  testing_support::write_file(file, "x");

  // Each field but the folder is valid and differs from the stored project, so an edit applied
  // only in part would show in the comparison at the end.
  Json bad_folder = {{"caseId", id},
                     {"name", "新名"},
                     {"caseNumber", "N-9"},
                     {"securityLevel", "local_only"},
                     {"groupName", "新组"},
                     {"discipline", "bio_med"},
                     {"sourceDir", file.string()}};
  EXPECT_KIND(env.refused("update_case", bad_folder), "case_folders.not_a_folder",
              {{"path", file.string()}});
  Json bad_group = bad_folder;
  // Without the folder key, the overlong group name is the one fault left in this edit.
  bad_group.erase("sourceDir");
  bad_group["groupName"] = std::string(49, 'g');
  EXPECT_KIND(env.refused("update_case", bad_group), "case_groups.name_too_long",
              {{"limit", "48"}});
  Json bad_style = bad_group;
  // The group is valid again, which leaves the unknown citation style as the only fault and puts a
  // new group at stake once more.
  bad_style["groupName"] = "新组";
  bad_style["citationStyle"] = "mla";
  EXPECT_KIND(env.refused("update_case", bad_style), "case_vocab.unknown_citation_style",
              {{"value", "mla"}, {"choices", "gbt7714, apa7, clsci, ieee, bibtex"}});

  // Compared as a whole object with the answer of create_case, so a change to any returned field
  // fails the test.
  Json after = env.ok("list_cases", Json::object())[0];
  EXPECT_EQ(after, made) << "every field as before the failed edits";
  // Two of the refused edits named a valid new group; neither may leave it behind.
  EXPECT_EQ(env.ok("list_case_groups", Json::object()), Json::array());
}

TEST(CaseCommands, UpdateGroupAndFolderFollowGivenKeys) {
  CaseCommandsEnv env;
  Json args = create_args("x");
  args["groupName"] = "组";
  Json made = env.ok("create_case", args);
  const std::string id = made["id"];
  // Leaves out both groupName and sourceDir, so each edit below adds just the keys it is about.
  Json base = {{"caseId", id}, {"name", "x"}, {"caseNumber", nullptr}, {"securityLevel", "saas"}};

  Json kept = env.ok("update_case", base);
  EXPECT_EQ(kept["group_name"], "组") << "groupName absent keeps the group";
  Json with_empty = base;
  // An empty string is a given value, unlike an absent key: it clears the group, and an empty
  // sourceDir means no folder rather than a path to bind.
  with_empty["groupName"] = "";
  with_empty["sourceDir"] = "";
  Json cleared = env.ok("update_case", with_empty);
  EXPECT_EQ(cleared["group_name"], "");
  EXPECT_TRUE(cleared["source_dir"].is_null());

  Json missing = base;
  missing["caseId"] = "case_000000000000";
  EXPECT_KIND(env.refused("update_case", missing), "cases.not_found",
              {{"id", "case_000000000000"}});
}

TEST(CaseCommands, StageAndAcademicCommands) {
  CaseCommandsEnv env;
  Json args = create_args("x");
  // The filing profile follows the stage: arbitration gives "arbitration", and the later move to
  // first_instance gives "civil". A null stage source is stored as "auto".
  args["trialStage"] = "arbitration";
  Json made = env.ok("create_case", args);
  EXPECT_EQ(made["filing_profile"], "arbitration");
  const std::string id = made["id"];

  Json staged =
      env.ok("update_case_trial_stage",
             {{"caseId", id}, {"trialStage", "first_instance"}, {"trialStageSource", nullptr}});
  EXPECT_EQ(staged["filing_profile"], "civil");
  EXPECT_EQ(staged["trial_stage_source"], "auto");

  Json meta = env.ok("update_case_academic_meta", {{"caseId", id}, {"discipline", "stem_ai"}});
  // Only the discipline was sent; ieee follows from stem_ai, as clsci does from law_policy on
  // creation.
  EXPECT_EQ(meta["citation_style"], "ieee");
  EXPECT_KIND(env.refused("update_case_academic_meta", {{"caseId", "case_gone"}}),
              "cases.not_found", {{"id", "case_gone"}});
}

TEST(CaseCommands, GroupCommands) {
  CaseCommandsEnv env;
  Json made = env.ok("create_case", create_args("x"));
  const std::string id = made["id"];
  EXPECT_EQ(env.ok("create_case_group", {{"name", " A "}}), Json::array({"A"}));
  EXPECT_KIND(env.refused("create_case_group", {{"name", " "}}), "case_groups.blank_name");
  // B was never created by a group command; assigning it to the project is enough for the rename
  // below to find it.
  EXPECT_EQ(env.ok("set_case_group", {{"caseId", id}, {"groupName", "B"}})["group_name"], "B");
  // Renaming onto a name already in use merges the two: one A remains, and the project that was in
  // B is now listed under A.
  EXPECT_EQ(env.ok("rename_case_group", {{"oldName", "B"}, {"newName", "A"}}), Json::array({"A"}));
  EXPECT_EQ(env.ok("list_cases", Json::object())[0]["group_name"], "A");
  // An absent groupName clears the group here, whereas update_case keeps it.
  EXPECT_EQ(env.ok("set_case_group", {{"caseId", id}})["group_name"], "");
  EXPECT_EQ(env.ok("delete_case_group", {{"name", "A"}}), Json::array());
  EXPECT_KIND(env.refused("set_case_group", {{"caseId", "case_none"}, {"groupName", ""}}),
              "cases.not_found", {{"id", "case_none"}});
}

TEST(CaseCommands, OverviewOfAnUnknownProject) {
  CaseCommandsEnv env;
  env.ok("list_cases", Json::object());  // the overview itself runs no schema check
  EXPECT_KIND(env.refused("get_case_overview", {{"caseId", "case_none"}}), "cases.not_found",
              {{"id", "case_none"}});
}

// A stand-in sidecar whose parties-only refresh records one party and the current rules version.
constexpr const char* kPartyRefreshCli = R"PY(
import sqlite3, sys
args = sys.argv[1:]
db = args[args.index("--db") + 1]
case_id = next(a.split("=", 1)[1] for a in args if a.startswith("--case-id="))
assert "extract" in args and "--parties-only" in args and "--reconcile" in args
con = sqlite3.connect(db)
con.execute("INSERT INTO entities_persons (id, case_id, name, person_role) VALUES (?, ?, ?, ?)",
            ("per_refresh", case_id, "刷新所得", "plaintiff"))
con.execute("UPDATE cases SET party_rules_version = 8 WHERE id = ?", (case_id,))
con.commit()
)PY";

// The script writes one party and version 8, which must equal the app's current rules version:
// otherwise the project would still count as outdated after the refresh. Raising that version
// means raising the number in the script.
TEST(CaseCommands, OverviewWaitsForTheOutdatedPartyRefresh) {
  CaseCommandsEnv env;
  testing_support::write_file(env.vault / "core/__init__.py", "");
  testing_support::write_file(env.vault / "core/cli.py", kPartyRefreshCli);
  Json made = env.ok("create_case", create_args("x"));
  const std::string id = made["id"];
  auto c = db::open_conn(env.db());
  ASSERT_TRUE(c.ok());
  // Written by SQL outside a transaction, so it commits at once and this open connection holds no
  // write lock when the script writes to the same database.
  ASSERT_TRUE(
      c->exec("INSERT INTO documents (id, case_id, doc_title) VALUES ('d1', '" + id + "', 'doc')")
          .ok());

  Json overview = env.ok("get_case_overview", {{"caseId", id}});
  // The party exists only once the script has committed, so finding it in this first answer shows
  // that the overview waited for the refresh.
  ASSERT_EQ(overview["persons"].size(), 1u);
  EXPECT_EQ(overview["persons"][0]["name"], "刷新所得");
  EXPECT_EQ(overview["documents"].size(), 1u);
  EXPECT_EQ(env.scalar("SELECT party_rules_version FROM cases"), "8");

  // Up to date now: a second overview runs no refresh.
  Json again = env.ok("get_case_overview", {{"caseId", id}});
  EXPECT_EQ(again["persons"].size(), 1u);
}

TEST(CaseCommands, AFailedPartyRefreshDoesNotFailTheOverview) {
  CaseCommandsEnv env;
  testing_support::write_file(env.vault / "core/__init__.py", "");
  // Exits with status 3 before touching the database, so the overview must be built from what is
  // already stored: one document and no persons.
  testing_support::write_file(env.vault / "core/cli.py", "import sys\nsys.exit(3)\n");
  Json made = env.ok("create_case", create_args("x"));
  const std::string id = made["id"];
  auto c = db::open_conn(env.db());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(
      c->exec("INSERT INTO documents (id, case_id, doc_title) VALUES ('d1', '" + id + "', 'doc')")
          .ok());
  Json overview = env.ok("get_case_overview", {{"caseId", id}});
  EXPECT_EQ(overview["case_summary"]["doc_count"], 1);
  EXPECT_TRUE(overview["persons"].empty());
}

TEST(UpdateCase, AnEditFromAnOlderCopyKeepsWhatAnotherClientChanged) {
  CaseCommandsEnv env;
  Json made = env.ok("create_case", create_args("论文"));
  const std::string id = made["id"].get<std::string>();
  // The project as both clients loaded it. It stays the same through the edits below, although the
  // stored project moves on.
  const Json base = {{"name", "论文"},
                     {"caseNumber", nullptr},
                     {"securityLevel", "saas"},
                     {"researchQuestion", nullptr}};
  // Builds one client's edit: the given fields overwrite the arguments but not the base, so the
  // difference between the two is what that client changed.
  auto edit = [&](Json fields) {
    Json args = {{"caseId", id},
                 {"name", "论文"},
                 {"caseNumber", nullptr},
                 {"securityLevel", "saas"},
                 {"base", base}};
    for (auto& [k, v] : fields.items()) args[k] = v;
    return env.call("update_case", args);
  };
  // One tab renames; the other, opened before, saves its question with the old name.
  ASSERT_TRUE(edit({{"name", "论文（修订）"}}).ok);
  // Sends the old name, which equals the base and so counts as unchanged: the other client's
  // rename stays and only the question is written.
  Answer second = edit({{"researchQuestion", "为什么？"}});
  ASSERT_TRUE(second.ok) << second.text;
  EXPECT_EQ(env.scalar("SELECT name FROM cases WHERE id = '" + id + "'"), "论文（修订）");
  EXPECT_EQ(env.scalar("SELECT research_question FROM cases WHERE id = '" + id + "'"), "为什么？");
  // A rename over the other's rename is refused by kind and writes nothing.
  Answer over = edit({{"name", "论文（乙）"}, {"researchQuestion", "别的问题"}});
  // Both fields clash here: the stored name and question each differ from the base and from what
  // is sent. The refusal covers the whole edit, so neither is written.
  ASSERT_FALSE(over.ok);
  EXPECT_EQ(over.kind, "edits.changed_elsewhere");
  EXPECT_EQ(env.scalar("SELECT name FROM cases WHERE id = '" + id + "'"), "论文（修订）");
  EXPECT_EQ(env.scalar("SELECT research_question FROM cases WHERE id = '" + id + "'"), "为什么？");
  // Without a base the edit writes what it is given, as before.
  Answer plain = env.call(
      "update_case",
      {{"caseId", id}, {"name", "论文三"}, {"caseNumber", nullptr}, {"securityLevel", "saas"}});
  ASSERT_TRUE(plain.ok) << plain.text;
  EXPECT_EQ(env.scalar("SELECT name FROM cases WHERE id = '" + id + "'"), "论文三");
}

TEST(UpdateCase, TheBoundFolderSentBackIsNotBoundAgain) {
  CaseCommandsEnv env;
  const fs::path folder = env.dir.path() / "drive" / "thesis";
  fs::create_directories(folder);
  Json args = create_args("论文");
  args["sourceDir"] = folder.string();
  Json made = env.ok("create_case", args);
  const std::string id = made["id"].get<std::string>();
  // The drive goes away.
  fs::remove_all(env.dir.path() / "drive");
  // fs::canonical needs an existing path, so it resolves the temporary directory and the removed
  // part is appended as text.
  Answer renamed = env.call(
      "update_case", {{"caseId", id},
                      {"name", "改名"},
                      {"caseNumber", nullptr},
                      {"securityLevel", "saas"},
                      {"sourceDir", fs::canonical(env.dir.path()).string() + "/drive/thesis"}});
  ASSERT_TRUE(renamed.ok) << renamed.text;
  EXPECT_EQ(env.scalar("SELECT name FROM cases WHERE id = '" + id + "'"), "改名");
  // Binding creates a missing folder, as creation does, so a folder found here would mean that the
  // edit had bound it again.
  EXPECT_FALSE(fs::exists(env.dir.path() / "drive")) << "the old folder was created again";
}

TEST(UpdateCase, ASystemTreeIsRefusedAsTooBroad) {
  CaseCommandsEnv env;
  Json made = env.ok("create_case", create_args("论文"));
  const std::string id = made["id"].get<std::string>();
  // The last entry lies below a system directory, so the rule covers paths inside such a tree and
  // not just its top.
  for (const char* dir : {"/usr", "/etc", "/opt", "/boot", "/root/x"}) {
    Answer a = env.call("update_case", {{"caseId", id},
                                        {"name", "改名"},
                                        {"caseNumber", nullptr},
                                        {"securityLevel", "saas"},
                                        {"sourceDir", dir}});
    ASSERT_FALSE(a.ok) << dir;
    EXPECT_EQ(a.kind, "case_folders.too_broad") << dir;
  }
  // Each refused call also carried a new name, so the old one shows that nothing of those edits
  // was written.
  EXPECT_EQ(env.scalar("SELECT name FROM cases WHERE id = '" + id + "'"), "论文");
}

}  // namespace

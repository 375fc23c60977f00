// Redaction through the dispatcher with the real sidecar runtime: the dictionary, the scan,
// every export mode, the owner-only backup and the way back to real names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "../support/expect_kind.h"
#include "common/json.h"
#include "db/connection.h"
#include "db/schema.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::TempDir;

// The initialisers run in declaration order: app and vault need vault_dir, and out needs vault.
// Reordering the members would read a path that has not been built.
struct RedactionCommandsEnv {
  TempDir vault_dir;
  FakeApp app{vault_dir.path()};
  fs::path vault = vault_dir.path();
  fs::path out = vault / "exports";

  RedactionCommandsEnv() {
    // The whole runtime folder is copied, not just schema.sql, because scan, export and restore
    // run the sidecar from it.
    fs::copy(fs::path(VT_SOURCE_DIR) / "runtime" / "core", vault / "core",
             fs::copy_options::recursive);
    fs::create_directories(out);
    EXPECT_TRUE(db::ensure_schema(app.app_state().get_db_path(), vault).ok());
    // The person's name stands in the project name, a document title and a block, and the alias in
    // both blocks, so an export has to clean headings as well as text. There are three numbers for
    // the scan to find: two mobiles and one identity number.
    exec(R"SQL(
      INSERT INTO cases (id, name) VALUES ('case_a', 'Zhang Wei 课题'), ('case_b', '别的课题');
      INSERT INTO documents (id, case_id, doc_title, entity_scope_status) VALUES
        ('d1', 'case_a', 'Zhang Wei 访谈', 'approved'), ('d2', 'case_a', '会议纪要', 'auto');
      INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES
        ('p1', 'case_a', 'd1', 1), ('p2', 'case_a', 'd2', 1);
      INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) VALUES
        ('b1', 'case_a', 'd1', 'p1', 0, 'Zhang Wei（老张）手机 13812345678，身份证 110105199001011234。'),
        ('b2', 'case_a', 'd2', 'p2', 0, '老张 主持会议，联系 13900001111。');
      INSERT INTO entities_persons (id, case_id, name, person_role, first_seen_doc_id) VALUES
        ('pe1', 'case_a', 'Zhang Wei', 'other', 'd1');
    )SQL");
  }
  void exec(const std::string& sql) {
    auto c = db::open_conn(app.app_state().get_db_path());
    ASSERT_TRUE(c.ok()) << c.error();
    auto st = c->exec(sql);
    ASSERT_TRUE(st.ok()) << st.error();
  }
  // Allows 120 seconds, since these commands may have to start the sidecar runtime.
  Answer call(const std::string& name, Json args) {
    return testing_support::call(app, name, std::move(args), std::chrono::seconds(120));
  }
  // For calls that must succeed. An error's text is not parsed; the caller gets a null Json and
  // the test goes on with the failure recorded.
  Json ok(const std::string& name, Json args) {
    Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.ok ? Json::parse(a.text) : Json();
  }
};

// The steps build on one another: the dictionary fills first, the bundles exported in the loop are
// the files restored later, and the token of the first entry is used for the pasted text.
TEST(RedactionCommands, DictionaryScanExportBackupAndRestore) {
  RedactionCommandsEnv env;
  // The text is given with spaces around it and must be stored trimmed. Of the three aliases one
  // is blank and one equals the text itself, so a single alias is left.
  Json entry = env.ok("upsert_redaction_entry", {{"caseId", "case_a"},
                                                 {"category", "person"},
                                                 {"originalText", " Zhang Wei "},
                                                 {"aliases", {"老张", " ", "Zhang Wei"}},
                                                 {"enabled", true}});
  const std::string token = entry["token"];
  EXPECT_TRUE(std::regex_match(token, std::regex(R"(\[PERSON_[2-9A-HJ-NP-Z]{4}\])"))) << token;
  EXPECT_EQ(entry["aliases"], Json({"老张"}));

  Json scan = env.ok("scan_case_redaction", {{"caseId", "case_a"}});
  EXPECT_EQ(scan["added"], 3);  // two mobile numbers and the identity number
  Json list = env.ok("list_redaction_entries", {{"caseId", "case_a"}});
  // The entry made by hand plus the three found by the scan.
  ASSERT_EQ(list.size(), 4u);
  // A second scan must add nothing and leave the list equal in full, so tokens already used in an
  // export keep their meaning.
  Json again = env.ok("scan_case_redaction", {{"caseId", "case_a"}});
  EXPECT_EQ(again["added"], 0);
  EXPECT_EQ(env.ok("list_redaction_entries", {{"caseId", "case_a"}}), list);

  // The second mobile number stays in the clear: the leak check warns about it, masked.
  std::string other_mobile_id;
  for (const auto& e : list)
    if (e["original_text"] == "13900001111") other_mobile_id = e["id"];
  // Stops here if the number was not in the list, since the toggle below needs a real id.
  ASSERT_FALSE(other_mobile_id.empty());
  // The reply is the entry's new state, so turning it off answers false.
  EXPECT_EQ(env.ok("toggle_redaction_entry", {{"id", other_mobile_id}, {"enabled", false}}), false);

  // The number 13900001111 is left out because its rule is now off and it is expected to stay
  // readable.
  const std::vector<std::string> secrets = {"Zhang Wei", "老张", "13812345678",
                                            "110105199001011234"};
  for (const std::string mode : {"single_md", "single_docx", "folder_md"}) {
    // The suffix follows the mode: bundle_single_md.md, bundle_single_docx.docx, and
    // bundle_folder_md with none, since that export is a folder.
    const auto path = env.out / ("bundle_" + mode +
                                 (mode == "single_md"     ? ".md"
                                  : mode == "single_docx" ? ".docx"
                                                          : ""));
    Json r =
        env.ok("export_redacted_bundle",
               {{"req", {{"case_id", "case_a"}, {"mode", mode}, {"output_path", path.string()}}}});
    EXPECT_EQ(r["docs_exported"], 2);
    // Four entries less the one switched off.
    EXPECT_EQ(r["enabled_rules"], 3);
    // The warning must not repeat the number it warns about: of 11 digits the first three and last
    // four stay, 139****1111.
    EXPECT_EQ(r["residual_warnings"], Json({"疑似未脱敏的手机号: 139****1111"}));
    std::vector<std::string> texts;
    // File names are checked along with contents, because a name made from a document's title
    // could give the person away.
    if (fs::is_directory(path)) {
      for (const auto& f : fs::directory_iterator(path)) {
        texts.push_back(f.path().filename().string());
        texts.push_back(testing_support::read_file(f.path()));
      }
    } else {
      texts.push_back(testing_support::read_file(
          path));  // a .docx is checked inside by the runtime's own tests
    }
    for (const auto& t : texts)
      for (const auto& s : secrets) EXPECT_EQ(t.find(s), std::string::npos) << mode << ": " << s;
  }

  // On an English screen the bundle's own headings are English.
  env.ok("update_settings", {{"payload", {{"ui_lang", "en"}}}});
  // Reuses the same project and rules, so just the language of the headings differs from the first
  // bundle.
  const auto en_path = env.out / "bundle_en.md";
  env.ok("export_redacted_bundle",
         {{"req", {{"case_id", "case_a"}, {"mode", "single_md"}, {"output_path", en_path.string()}}}});
  const std::string en = testing_support::read_file(en_path);
  EXPECT_EQ(en.rfind("# Redacted export: ", 0), 0u) << en.substr(0, 200);
  EXPECT_NE(en.find("\n## Bibliography\n"), std::string::npos);
  // The Chinese heading for the bibliography must be gone, not merely joined by the English one.
  EXPECT_EQ(en.find("文献目录"), std::string::npos);
  // Puts the language back so that the remaining steps run on the Chinese setting.
  env.ok("update_settings", {{"payload", {{"ui_lang", "zh"}}}});

  const auto backup = env.out / "map.json";
  // With a umask of 022 a file created with mode 0666 ends up 0644, so the 0600 checked below has
  // to be set by the command itself. The umask belongs to the whole process and is put back right
  // after the call.
  const mode_t old = ::umask(022);
  Json b = env.ok("export_redaction_map_backup",
                  {{"caseId", "case_a"}, {"outputPath", backup.string()}});
  ::umask(old);
  // The disabled entry is backed up as well: four, not three.
  EXPECT_EQ(b["entry_count"], 4);
  struct stat st {};
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  // st_mode also holds the file type; the mask keeps the nine permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string map = testing_support::read_file(backup);
  // A backup that lacked a token or its text could not turn that token back, so both are looked
  // for in each entry.
  for (const auto& e : list) {
    EXPECT_NE(map.find(e["token"].get<std::string>()), std::string::npos);
    EXPECT_NE(map.find(e["original_text"].get<std::string>()), std::string::npos);
  }

  // Line ends in CRLF, a tab and an emoji of four UTF-8 bytes show whether restoring changes
  // anything besides the tokens.
  const std::string original =
      "第一行\r\n\t"
      "Zhang Wei 😀 的手机 13812345678\r\n末尾";
  // The token serves as the replacement format, which is sound because it contains no "$", the
  // character regex_replace treats specially.
  std::string pasted = std::regex_replace(original, std::regex("Zhang Wei"), token);
  // Shaped like a real token but not in the dictionary: it must stay in the text as it is and be
  // listed as unresolved.
  pasted += " [PERSON_ZZZZ]";
  Json restored = env.ok("restore_redacted_text", {{"caseId", "case_a"}, {"text", pasted}});
  EXPECT_EQ(restored["restored_text"], original + " [PERSON_ZZZZ]");
  EXPECT_EQ(restored["unresolved_tokens"], Json({"[PERSON_ZZZZ]"}));

  const auto md_in = env.out / "bundle_single_md.md";
  // Kept to prove twice below that the input is untouched: after a restore into another file and
  // after a refused one.
  const std::string before = testing_support::read_file(md_in);
  Json file = env.ok("restore_redacted_file", {{"caseId", "case_a"},
                                               {"inputPath", md_in.string()},
                                               {"outputPath", (env.out / "restored.md").string()}});
  EXPECT_EQ(file["format"], "md");
  // Each token gives back the form it replaced: the alias comes back as the alias.
  EXPECT_NE(
      testing_support::read_file(env.out / "restored.md").find("Zhang Wei（老张）手机 13812345678"),
      std::string::npos);
  EXPECT_EQ(testing_support::read_file(md_in), before);

  // The same path for input and output must be refused before writing, or the redacted copy would
  // be lost.
  Answer same = env.call(
      "restore_redacted_file",
      {{"caseId", "case_a"}, {"inputPath", md_in.string()}, {"outputPath", md_in.string()}});
  EXPECT_FALSE(same.ok);
  EXPECT_TRUE(same.text.starts_with("文件还原失败: ")) << same.text;
  EXPECT_KIND(same, "redaction.restore_into_input");
  EXPECT_EQ(testing_support::read_file(md_in), before);

  Json docx = env.ok("restore_redacted_file",
                     {{"caseId", "case_a"},
                      {"inputPath", (env.out / "bundle_single_docx.docx").string()},
                      {"outputPath", (env.out / "restored.docx").string()}});
  EXPECT_EQ(docx["format"], "docx");
  // A lower bound, not an exact count, so the layout of the document may change without breaking
  // the test.
  EXPECT_GT(docx["exact_replacements"].get<int>(), 2);
}

TEST(RedactionCommands, ArgumentsAndDictionaryErrors) {
  RedactionCommandsEnv env;
  // The string "false" is not a boolean. It must be refused by the field's name, not read as true
  // or false.
  Answer a = env.call("export_redacted_bundle", {{"req",
                                                  {{"case_id", "case_a"},
                                                   {"mode", "single_md"},
                                                   {"output_path", "/x"},
                                                   {"include_summary", "false"}}}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("include_summary"), std::string::npos) << a.text;

  a = env.call(
      "export_redacted_bundle",
      {{"req",
        {{"case_id", "case_a"}, {"mode", "pdf"}, {"output_path", (env.out / "x.pdf").string()}}}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.text.starts_with("脱敏导出失败: 不支持的脱敏导出格式: pdf")) << a.text;
  EXPECT_KIND(a, "redaction.export_failed");

  // U+3000 is the ideographic space, so trimming has to know Unicode blanks, not just ASCII ones.
  // A null id stands for a new entry.
  a = env.call("upsert_redaction_entry", {{"caseId", "case_a"},
                                          {"id", nullptr},
                                          {"category", "person"},
                                          {"originalText", "\u3000"},
                                          {"aliases", Json::array()},
                                          {"enabled", true}});
  EXPECT_FALSE(a.ok);
  EXPECT_KIND(a, "redaction.empty_text");
  EXPECT_EQ(a.text, "敏感原文不能为空");
  a = env.call("toggle_redaction_entry", {{"id", "red_nope"}, {"enabled", true}});
  EXPECT_KIND(a, "redaction.entry_not_found", {{"id", "red_nope"}});
  EXPECT_EQ(a.text, "脱敏规则不存在: red_nope");
  // An id that matches no entry is an error in an upsert too: it does not create an entry under
  // that id.
  a = env.call("upsert_redaction_entry", {{"caseId", "case_a"},
                                          {"id", "red_nope"},
                                          {"category", "person"},
                                          {"originalText", "x"},
                                          {"aliases", Json::array()},
                                          {"enabled", true}});
  EXPECT_KIND(a, "redaction.entry_not_found", {{"id", "red_nope"}});
  EXPECT_EQ(a.text, "脱敏规则不存在: red_nope");
  // Deleting what is not there succeeds, so a repeated delete does no harm. Toggling the same id,
  // above, is an error.
  a = env.call("delete_redaction_entry", {{"id", "red_nope"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "null");
  // The refused upserts stored nothing, so there is no entry to change and the reply is 0.
  a = env.call("toggle_all_redaction_entries", {{"caseId", "case_a"}, {"enabled", false}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "0");
  a = env.call("export_redaction_map_backup", {{"caseId", "case_a"}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("outputPath"), std::string::npos);
}

}  // namespace

// Entries in outside clients' files: builders, TOML quoting and filtering, and the careful
// JSON merge and removal on real files.
#include "mcp/entries.h"

#include <gtest/gtest.h>

#include "../support/expect_kind.h"
#include "mcp/config_file.h"
#include "mcp_test_env.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using mcp_test::mode_of;
using mcp_test::read_file;
using mcp_test::write_file;

// Checks the entries written into client configuration files, first as plain text and values, then
// on real files. The early tests call the builders, toml_quote and the header and table filters
// directly. The JsonFile tests share a pattern: put a file on disk, run merge_json_mcp_value or
// remove_json_mcp_entry, then read back the file, its mode or its .bak copy. entry() supplies the
// same server value to each merge, so a test can compare the stored entry with a second call of
// it. A refused edit has to leave the file's bytes alone.
Json entry() {
  return mcp::build_mcp_server_json_obj("/usr/bin/python3",
                                        {"/v/core/mcp_server.py", "--db", "/v/db"});
}

TEST(Entries, BuildersHaveTheirShapes) {
  EXPECT_EQ(mcp::print_json_document(entry()),
            "{\n  \"args\": [\n    \"/v/core/mcp_server.py\",\n    \"--db\",\n    \"/v/db\"\n  ],\n"
            "  \"command\": \"/usr/bin/python3\",\n  \"env\": {\n    \"PM_EDITION\": \"vantrel\",\n"
            "    \"PYTHONIOENCODING\": \"utf-8\",\n    \"PYTHONUTF8\": \"1\"\n  }\n}\n");
  Json kimi = mcp::build_kimi_mcp_server_json_obj("py", {"s", "--db", "d"}, "/v");
  EXPECT_EQ(kimi["transport"], "stdio");
  EXPECT_EQ(kimi["deferred"], false);
  EXPECT_EQ(kimi["enabled"], true);
  EXPECT_EQ(kimi["startupTimeoutMs"], 30000);
  EXPECT_EQ(kimi["toolTimeoutMs"], 180000);
  EXPECT_EQ(kimi["cwd"], "/v");
  EXPECT_EQ(kimi.size(), 9u);

  Json empty = mcp::build_gemini_http_mcp_json_obj(8766, "");
  EXPECT_EQ(empty["url"], "http://127.0.0.1:8766/mcp");
  EXPECT_EQ(empty["headers"]["Authorization"], "Bearer ");
  // Spaces around the token are trimmed before it goes into both the query string and the header;
  // an untrimmed one would put blanks in the URL.
  Json spaced = mcp::build_gemini_http_mcp_json_obj(9000, "  pm_mcp_abc  ");
  EXPECT_EQ(spaced["url"], "http://127.0.0.1:9000/mcp?token=pm_mcp_abc");
  EXPECT_EQ(spaced["headers"]["Authorization"], "Bearer pm_mcp_abc");
  EXPECT_FALSE(spaced.contains("command"));
}

TEST(Entries, TomlQuoteEscapesWhatWouldBreakTheFile) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"(C:\Users\a)", R"("C:\\Users\\a")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"tab\there\r", R"("tab\there\r")"},
      {std::string("nul\x01") + "\x7f", R"("nul\u0001\u007F")"},
      {"课题 ü", "\"课题 ü\""},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp::toml_quote(c.in), c.want) << c.in;
}

TEST(Entries, CodexBlockIsEightLines) {
  std::string block =
      mcp::build_codex_toml_block("/usr/bin/python3", {"/v/s.py", "--db", "/v/d"}, "/v");
  // env is an inline table, so the block stays a single table and needs no separate .env header.
  // The comparison also pins the order of the keys.
  EXPECT_EQ(
      block,
      "[mcp_servers.vantrel-academic]\n"
      "command = \"/usr/bin/python3\"\n"
      "args = [\"/v/s.py\", \"--db\", \"/v/d\"]\n"
      "cwd = \"/v\"\n"
      "startup_timeout_sec = 30\n"
      "tool_timeout_sec = 180\n"
      "default_tools_approval_mode = \"approve\"\n"
      "env = { PYTHONUTF8 = \"1\", PYTHONIOENCODING = \"utf-8\", PM_EDITION = \"vantrel\" }\n");
}

TEST(Entries, ServerTableHeaders) {
  // The bare and the quoted name match, with or without a sub-table. A plain prefix test would
  // also claim vantrel-academic-2, which is another server.
  struct Case {
    const char* line;
    bool want;
  } cases[] = {
      {"[mcp_servers.vantrel-academic]", true},
      {"[mcp_servers.vantrel-academic.env]", true},
      {"[mcp_servers.\"vantrel-academic\"]", true},
      {"[mcp_servers.\"vantrel-academic\".env]", true},
      {"[mcp_servers.vantrel-academic-2]", false},
      {"[mcp_servers.other]", false},
      {"[mcp_servers]", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mcp::is_edition_toml_section_header(c.line), c.want) << c.line;
}

TEST(Entries, FilterDropsOnlyTheServersTables) {
  // The input uses CRLF and the expected text plain line feeds with none at the end. A comment and
  // blank line inside the server's table go with it, while the blank line after the other server's
  // command stays.
  const std::string text =
      "model = \"o3\"\r\n"
      "[mcp_servers.other]\r\ncommand = \"a\"\r\n\r\n"
      "[mcp_servers.vantrel-academic]\r\ncommand = \"old\"\r\n# our comment\r\n\r\n"
      "[mcp_servers.vantrel-academic.env]\r\nX = \"1\"\r\n"
      "[mcp_servers.later]\r\ncommand = \"b\"\r\n"
      "[mcp_servers.vantrel-academic] # trailing comment\r\n";
  EXPECT_EQ(
      mcp::filter_edition_toml_tables(text),
      "model = \"o3\"\n[mcp_servers.other]\ncommand = \"a\"\n\n"
      "[mcp_servers.later]\ncommand = \"b\"\n[mcp_servers.vantrel-academic] # trailing comment");
}

class JsonFile : public ::testing::Test {
 protected:
  // Has to be declared before file and bak: members are initialised in order of declaration, and
  // both paths call env.home().
  mcp_test::Env env{false};
  fs::path file = env.home() / ".cursor" / "mcp.json";
  fs::path bak = env.home() / ".cursor" / "mcp.json.bak";
};

TEST_F(JsonFile, MergeIntoMissingFileCreatesFoldersOwnerOnlyAndNoBackup) {
  ASSERT_TRUE(mcp::merge_json_mcp_value(file, entry()));
  Json doc = Json::parse(read_file(file));
  EXPECT_EQ(doc, Json({{"mcpServers", {{"vantrel-academic", entry()}}}}));
  // Nothing had made the file before the merge, so there is no earlier content to back up and no
  // mode to keep; the new file gets 0600.
  EXPECT_FALSE(fs::exists(bak));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(read_file(file).back(), '\n');
  EXPECT_NE(read_file(file).substr(read_file(file).size() - 2), "\n\n");
}

TEST_F(JsonFile, MergeKeepsOtherEntriesReplacesOursWholeAndKeepsTheMode) {
  const std::string before = R"({"zeta": 1, "mcpServers": {"other": {"command": "x"},
    "vantrel-academic": {"command": "old", "disabled": true}}, "alpha": [1, 2]})";
  write_file(file, before);
  // Differs from the 0600 a new file gets, so the mode check below can tell a kept mode from a
  // default one.
  fs::permissions(file, fs::perms(0644));
  ASSERT_TRUE(mcp::merge_json_mcp_value(file, entry()));
  Json doc = Json::parse(read_file(file));
  EXPECT_EQ(doc["mcpServers"]["other"], Json({{"command", "x"}}));
  // The old entry carried "disabled": true. Merging key by key would have kept it, so equality
  // with entry() proves the whole value was replaced.
  EXPECT_EQ(doc["mcpServers"]["vantrel-academic"], entry());
  EXPECT_EQ(doc["zeta"], 1);
  EXPECT_EQ(doc["alpha"], Json({1, 2}));
  // Everything outside the entry keeps its bytes: key order, spacing, no final line feed added.
  const std::string after = read_file(file);
  // Ends right where the entry's value begins, so the comparison covers each byte before it; the
  // ends_with check covers the bytes after.
  const std::string head = R"({"zeta": 1, "mcpServers": {"other": {"command": "x"},
    "vantrel-academic": )";
  EXPECT_EQ(after.substr(0, head.size()), head);
  EXPECT_TRUE(after.ends_with(R"(}, "alpha": [1, 2]})")) << after;
  EXPECT_EQ(mode_of(file), 0644u);
  EXPECT_EQ(Json::parse(read_file(bak))["mcpServers"]["vantrel-academic"]["command"], "old");
}

// Client files as their programs or users wrote them: installing the entry touches nothing
// outside it (the whole file used to be printed again, keys sorted, indentation changed), and
// removing it gives back the file as it was.
TEST_F(JsonFile, install_keeps_the_files_formatting_outside_the_entry_and_removal_restores_it) {
  // The texts differ in what an insertion depends on: spaces or tabs, a final line feed or none,
  // one line or several, and mcpServers filled, empty or absent.
  const char* cases[] = {
      "{\n    \"theme\": \"dark\",\n    \"mcpServers\": {\n        \"zeta\": {\n            \"command\": "
      "\"z\"\n        }\n    },\n    \"alpha\": 1\n}\n",
      "{\n\t\"mcpServers\": {\n\t\t\"b\": {\"command\": \"b\"}\n\t},\n\t\"a\": [1,2]\n}",
      "{\n  \"zeta\": true,\n  \"alpha\": {\"x\": 1}\n}\n",
      "{\"z\": 1, \"mcpServers\": {\"y\": {}}}",
      "{\n  \"mcpServers\": {}\n}\n",
      "{}",
  };
  for (const char* text : cases) {
    write_file(file, text);
    ASSERT_TRUE(mcp::merge_json_mcp_value(file, entry())) << text;
    const std::string installed = read_file(file);
    Json want = Json::parse(text);
    want["mcpServers"]["vantrel-academic"] = entry();
    EXPECT_EQ(Json::parse(installed), want) << installed;
    // The file's own lines stand as they were, in their order.
    const std::string original(text);
    // Cuts two characters, which in the one-line case with "z" are the closing braces of
    // mcpServers and of the root; for {} that leaves nothing to compare.
    if (original.find('\n') == std::string::npos) {
      // On one line: the file up to its closing braces, then the entry.
      EXPECT_EQ(installed.substr(0, original.size() - 2), original.substr(0, original.size() - 2))
          << installed;
    }
    // Moves forward with each line found, so the lines must also appear in their old order.
    std::size_t at = 0;
    for (std::size_t start = 0; original.find('\n') != std::string::npos && start < original.size();) {
      std::size_t end = original.find('\n', start);
      if (end == std::string::npos) end = original.size();
      const std::string line = original.substr(start, end - start);
      // The last character may have to change, so it is left out of the search. The line
      // "mcpServers": {} is sought without its closing brace, which still matches once the object
      // is opened over several lines.
      const std::string kept = line.size() > 2 ? line.substr(0, line.size() - 1) : line;
      if (kept.size() > 2) {
        const std::size_t found = installed.find(kept, at);
        EXPECT_NE(found, std::string::npos) << "lost: " << line << "\n" << installed;
        if (found != std::string::npos) at = found;
      }
      start = end + 1;
    }
    EXPECT_EQ(read_file(bak), text);
    ASSERT_TRUE(mcp::remove_json_mcp_entry(file)) << installed;
    // Removal takes out the entry but not an mcpServers object that the merge had to create, so
    // such a file comes back with an empty one and is compared by value.
    if (Json::parse(text).contains("mcpServers")) {
      EXPECT_EQ(read_file(file), text) << "the removal gives the file back as it was";
    } else {
      Json back = Json::parse(text);
      back["mcpServers"] = Json::object();
      EXPECT_EQ(Json::parse(read_file(file)), back) << read_file(file);
    }
    fs::remove(bak);
  }
}

TEST_F(JsonFile, MergeRefusesWhatItCannotReadOrShape) {
  struct Case {
    // error is the start of the expected message. The cases show that a trailing comma and a
    // comment are syntax errors here, and that a null mcpServers counts as a wrong type, not as
    // absent.
    std::string text, error, kind;
  } cases[] = {
      {R"({"mcpServers": {},})",
       "原 JSON 配置文件语法有误，已中止写入以免覆盖: ", "mcp.config_syntax"},
      {"{ // comment\n}", "原 JSON 配置文件语法有误，已中止写入以免覆盖: ", "mcp.config_syntax"},
      {"[1, 2]", "原配置文件根节点不是 JSON 对象，已中止写入", "mcp.config_root_not_object"},
      {R"({"mcpServers": "text"})", "原配置中 mcpServers 字段不是对象，已中止写入",
       "mcp.servers_not_object"},
      {R"({"mcpServers": null})", "原配置中 mcpServers 字段不是对象，已中止写入",
       "mcp.servers_not_object"},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    auto st = mcp::merge_json_mcp_value(file, entry());
    ASSERT_FALSE(st) << c.text;
    EXPECT_EQ(st.error().substr(0, c.error.size()), c.error);
    if (c.kind == "mcp.config_syntax")
      EXPECT_KIND(st, c.kind, {{"format", "JSON"}}) << c.text;
    else
      EXPECT_KIND(st, c.kind, {{"path", file.string()}}) << c.text;
    EXPECT_EQ(read_file(file), c.text) << "the user's file stays as it was";
    EXPECT_FALSE(fs::exists(bak)) << "no backup of a change that was refused: " << c.text;
  }
  // The syntax error is placed in words; the parser's text follows on a detail line.
  write_file(file, "{\n  \"名\": 1,\n}");
  auto st = mcp::merge_json_mcp_value(file, entry());
  ASSERT_FALSE(st);
  EXPECT_EQ(
      st.error().rfind("原 JSON 配置文件语法有误，已中止写入以免覆盖: 第 3 行第 1 个字符附近", 0),
      0u)
      << st.error();
  EXPECT_KIND(st, "mcp.config_syntax", {{"format", "JSON"}, {"line", "3"}, {"column", "1"}});
  const auto cut = st.error().find('\n');
  ASSERT_NE(cut, std::string::npos);
  EXPECT_EQ(st.error().substr(cut + 1).rfind("详情：", 0), 0u) << st.error();
  EXPECT_GT(st.error().find("parse_error"), cut) << st.error();
}

// A settings folder that cannot be made is refused by its kind, the system's words as detail.
TEST_F(JsonFile, AFolderThatCannotBeMadeIsNamed) {
  // A regular file in the path makes creating the folder fail whatever rights the test runs with,
  // which removed permissions would not do for root.
  const fs::path blocker = env.home() / "blocker";
  write_file(blocker, "a file where the folder would go");
  const fs::path inside = blocker / "sub" / "mcp.json";
  auto st = mcp::merge_json_mcp_value(inside, entry());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind("创建配置目录失败: ", 0), 0u) << st.error();
  EXPECT_KIND(st, "mcp.config_dir_failed", {{"path", (blocker / "sub").string()}});
  EXPECT_FALSE(common::error_field(st.failure().kind.fields, "detail").empty());
  EXPECT_EQ(read_file(blocker), "a file where the folder would go");
}

// Printing the document again would change it: the edit is refused with the reason, and the
// file stays as written.
TEST_F(JsonFile, NumbersAndKeysThatWouldChangeAreRefusedWithTheReason) {
  struct Case {
    // Unsigned 64-bit integers end at 18446744073709551615, 20 digits, and the first number has
    // 23. A double cannot carry the digits given for pi, and a parsed object holds one value per
    // key, so printing would lose one of the two.
    std::string text, reason;
    // The at field is a dotted path that leaves out array positions: the repeated k in the first
    // element of args is reported at mcpServers.a.args.
    common::ErrorFields fields;  // the reason as a code, and the values it names
  } cases[] = {
      {R"({"limits": {"max": 12345678901234567890123}, "mcpServers": {}})",
       "数字 12345678901234567890123（limits.max）超出 64 位整数范围",
       {{"reason", "integer_range"}, {"number", "12345678901234567890123"}, {"at", "limits.max"}}},
      {R"({"mcpServers": {"a": {}}, "theme": "x", "theme": "y"})",
       "根节点中的键 \"theme\" 出现了两次",
       {{"reason", "duplicate_key"}, {"key", "theme"}, {"at", ""}}},
      {R"({"mcpServers": {"a": {"args": [{"k": 1, "k": 2}]}}})",
       "mcpServers.a.args 中的键 \"k\" 出现了两次",
       {{"reason", "duplicate_key"}, {"key", "k"}, {"at", "mcpServers.a.args"}}},
      {R"({"pi": 3.14159265358979323846264})",
       "数字 3.14159265358979323846264（pi）的有效位数",
       {{"reason", "float_precision"}, {"number", "3.14159265358979323846264"}, {"at", "pi"}}},
      {R"(123456789012345678901234)",
       "数字 123456789012345678901234（根节点）超出",
       {{"reason", "integer_range"}, {"number", "123456789012345678901234"}, {"at", ""}}},
  };
  for (const auto& c : cases) {
    // None of the texts holds the server's entry, yet removal refuses them too, so this check
    // comes before the search for something to remove. The last case shows that it also precedes
    // the check of the root's type.
    for (int remove = 0; remove < 2; ++remove) {
      write_file(file, c.text);
      auto st =
          remove ? mcp::remove_json_mcp_entry(file) : mcp::merge_json_mcp_value(file, entry());
      ASSERT_FALSE(st) << c.text;
      EXPECT_EQ(st.error().rfind("原 JSON 配置无法原样保留，已中止写入以免改动其内容: ", 0), 0u)
          << st.error();
      EXPECT_NE(st.error().find(c.reason), std::string::npos) << st.error();
      EXPECT_KIND(st, "mcp.config_not_faithful", c.fields) << c.text;
      EXPECT_EQ(read_file(file), c.text) << "the user's file stays as it was";
    }
  }
  // What printing keeps as it was is written: 64-bit integers, ordinary fractions.
  write_file(file, R"({"big": 18446744073709551615, "neg": -9223372036854775808, "t": 0.7})");
  ASSERT_TRUE(mcp::merge_json_mcp_value(file, entry()));
  const std::string out = read_file(file);
  EXPECT_NE(out.find("18446744073709551615"), std::string::npos) << out;
  EXPECT_NE(out.find("-9223372036854775808"), std::string::npos) << out;
  EXPECT_NE(out.find("0.7"), std::string::npos) << out;
}

TEST_F(JsonFile, MergeIntoBlankFileBacksItUp) {
  // Blank text is taken as an empty document, not as a syntax error, but the file exists and so is
  // still backed up.
  write_file(file, "  \n\t\n");
  ASSERT_TRUE(mcp::merge_json_mcp_value(file, entry()));
  EXPECT_EQ(read_file(bak), "  \n\t\n");
  EXPECT_EQ(Json::parse(read_file(file)).size(), 1u);
}

TEST_F(JsonFile, UnreadableFileIsNeverTakenForAMissingOne) {
  fs::create_directories(file);  // a folder where the file should be
  auto st = mcp::merge_json_mcp_value(file, entry());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind("读取原配置失败: ", 0), 0u) << st.error();
  EXPECT_KIND(st, "mcp.config_unreadable");
  EXPECT_TRUE(fs::is_directory(file));
  // The byte 0xFF cannot occur in UTF-8, and it is reported as an unreadable file, not as bad JSON
  // syntax.
  write_file(env.home() / "bad.json", std::string("{\"a\": \"\xff\"}"));
  auto bad = mcp::merge_json_mcp_value(env.home() / "bad.json", entry());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("读取原配置失败: ", 0), 0u);
  EXPECT_KIND(bad, "mcp.config_unreadable");
}

TEST_F(JsonFile, WritesThroughALinkAndKeepsTheBackupNoWider) {
  fs::path real = env.home() / "dotfiles" / "cursor.json";
  write_file(real, R"({"keep": true})");
  fs::permissions(real, fs::perms(0600));
  fs::create_directories(file.parent_path());
  // A write that renamed a new file over this path would replace the link itself; the checks below
  // want the link kept and its target changed.
  fs::create_symlink(real, file);
  write_file(bak, "old backup");
  // An older backup open to others: the new one must narrow to the target's 0600, or private
  // settings would be readable through the copy.
  fs::permissions(bak, fs::perms(0644));
  ASSERT_TRUE(mcp::merge_json_mcp_value(file, entry()));
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_TRUE(Json::parse(read_file(real))["keep"]);
  EXPECT_TRUE(Json::parse(read_file(real))["mcpServers"].contains("vantrel-academic"));
  EXPECT_EQ(mode_of(real), 0600u);
  EXPECT_EQ(read_file(bak), R"({"keep": true})");
  EXPECT_EQ(mode_of(bak), 0600u);
}

TEST_F(JsonFile, NoTemporaryFileIsLeftBehind) {
  write_file(file, "{}");
  ASSERT_TRUE(mcp::merge_json_mcp_value(file, entry()));
  for (auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_TRUE(e.path().filename() == "mcp.json" || e.path().filename() == "mcp.json.bak")
        << e.path();
}

TEST_F(JsonFile, Removal) {
  ASSERT_TRUE(mcp::remove_json_mcp_entry(file));
  EXPECT_FALSE(fs::exists(file)) << "a missing file stays missing";

  write_file(file, "");
  auto empty = mcp::remove_json_mcp_entry(file);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().rfind("原 JSON 配置解析失败: ", 0), 0u);
  EXPECT_KIND(empty, "mcp.removal_syntax", {{"line", "1"}, {"column", "1"}});

  write_file(file, "{\n  \"mcpServers\": {\n  ,\n}\n");
  auto broken = mcp::remove_json_mcp_entry(file);
  ASSERT_FALSE(broken);
  EXPECT_KIND(broken, "mcp.removal_syntax", {{"line", "3"}, {"column", "3"}});
  EXPECT_FALSE(common::error_field(broken.failure().kind.fields, "parser").empty());
  EXPECT_EQ(read_file(file), "{\n  \"mcpServers\": {\n  ,\n}\n");

  // The file has to go first, because a folder cannot be created at a path a file holds.
  fs::remove(file);
  fs::create_directories(file);  // a folder where the file should be
  auto folder = mcp::remove_json_mcp_entry(file);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().rfind("读取配置失败: ", 0), 0u) << folder.error();
  EXPECT_KIND(folder, "mcp.removal_unreadable");
  EXPECT_FALSE(common::error_field(folder.failure().kind.fields, "error").empty());
  fs::remove(file);

  // Nothing to remove: the file keeps its bytes.
  write_file(file, R"({"b":1,"a":{"x":[]}})");
  ASSERT_TRUE(mcp::remove_json_mcp_entry(file));
  EXPECT_EQ(read_file(file), R"({"b":1,"a":{"x":[]}})");

  write_file(file, R"({"mcpServers": {"vantrel-academic": {}, "other": {}}})");
  ASSERT_TRUE(mcp::remove_json_mcp_entry(file));
  EXPECT_EQ(Json::parse(read_file(file)), Json::parse(R"({"mcpServers": {"other": {}}})"));
}

TEST_F(JsonFile, InstalledTest) {
  // An entry counts when its value is an object, even an empty one; a string does not. Text that
  // is not JSON gives false and no error.
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {R"({"mcpServers": {"vantrel-academic": {}}})", true},
      {R"({"mcpServers": {"vantrel-academic": {"command": "x"}}})", true},
      {R"({"mcpServers": {"vantrel-academic": "text"}})", false},
      {R"({"other": {}})", false},
      {"not json", false},
  };
  EXPECT_FALSE(mcp::is_json_mcp_installed(file));
  for (const auto& c : cases) {
    write_file(file, c.text);
    EXPECT_EQ(mcp::is_json_mcp_installed(file), c.want) << c.text;
  }
}

}  // namespace

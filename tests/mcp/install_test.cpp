// Connecting and disconnecting clients on real files in a temporary home folder.
#include "mcp/install.h"
#include "mcp/http_status.h"

#include <gtest/gtest.h>

#include <functional>

#include "../support/expect_kind.h"
#include "db/connection.h"
#include "db/schema.h"
#include "mcp/clients.h"
#include "mcp/entries.h"
#include "mcp/http_config.h"
#include "mcp/http_server.h"
#include "mcp/service.h"
#include "mcp_test_env.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using mcp_test::read_file;
using mcp_test::write_file;

// A project open to outside AI, so that a written entry's server has something to offer.
void open_a_project(mcp_test::Env& env) {
  // An ASSERT in this helper leaves the helper and not the calling test, which would go on without
  // a project. The schema has to exist before the row can be inserted.
  ASSERT_TRUE(db::ensure_schema(env.state().get_db_path(), env.vault()).ok());
  auto conn = db::open_conn(env.state().get_db_path());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("INSERT INTO cases (id, name, security_level, mcp_enabled) VALUES "
                         "('case_open', 'Thesis', 'byok', 1)")
                  .ok());
}

// These tests start with an open project, so a connect can end in plain success. The InstallReach
// tests build their own Env because they need that condition missing or the server broken.
class Install : public ::testing::Test {
 protected:
  void SetUp() override { open_a_project(env); }
  mcp_test::Env env;
  // This is initialised from env and so must stay declared after it.
  fs::path h = env.home();
};

// Written is not connected: without a project open to outside AI, or with a server that does
// not answer, the reply says what is missing (its kind, and the client by name) instead of a
// success; the entry stays written.
TEST(InstallReach, WithoutAnOpenProjectTheReplySaysNothingCanBeReadYet) {
  mcp_test::Env env;
  auto msg = mcp::install_mcp_config(env.state(), {.client_id = "cursor"});
  ASSERT_FALSE(msg);
  EXPECT_EQ(msg.error_kind(), "mcp.no_open_project");
  EXPECT_EQ(common::error_field(msg.failure().kind.fields, "client"), "Cursor");
  EXPECT_EQ(msg.error().find("✓"), std::string::npos) << msg.error();
  // The call reported a failure, yet the entry is on disk: the error is about reaching the data
  // and not about the write.
  EXPECT_TRUE(mcp::is_json_mcp_installed(mcp::cursor_config_path()));
  // Connecting every detected client says the same as a note, beside the clients it wrote.
  auto all = mcp::install_all_detected_mcp_configs(env.state());
  // A missing project is not a failed client, so the failed list stays empty and the reason goes
  // into reach, which is null when there is nothing to say.
  EXPECT_EQ(all["failed"].size(), 0u) << all.dump();
  EXPECT_EQ(all["reach"]["kind"], "mcp.no_open_project") << all.dump();
  EXPECT_EQ(all["reach"]["fields"]["client"], "Cursor") << all.dump();
}

TEST(InstallReach, AServerThatDoesNotAnswerIsNotAConnection) {
  mcp_test::Env env;
  open_a_project(env);
  // The server script is replaced by one that exits at once, so the written entry points at
  // something that cannot answer.
  mcp_test::write_file(env.vault() / "core" / "mcp_server.py",
                       "import sys\nsys.stderr.write('cannot start')\nsys.exit(3)\n");
  auto msg = mcp::install_mcp_config(env.state(), {.client_id = "cursor"});
  ASSERT_FALSE(msg);
  EXPECT_EQ(msg.error_kind(), "mcp.server_unreachable");
  EXPECT_EQ(common::error_field(msg.failure().kind.fields, "client"), "Cursor");
  // The server's own error output has to survive into the detail field, as it is the one clue to
  // why it did not start.
  EXPECT_NE(common::error_field(msg.failure().kind.fields, "detail").find("cannot start"),
            std::string::npos)
      << msg.error();
  auto all = mcp::install_all_detected_mcp_configs(env.state());
  // A client whose server does not answer is not counted as connected, even though its entry was
  // written.
  EXPECT_EQ(all["count"], 0);
  // Without this check the loop below would pass on an empty list.
  ASSERT_FALSE(all["problems"].empty()) << all.dump();
  for (const auto& p : all["problems"]) EXPECT_EQ(p["kind"], "mcp.server_unreachable");
}

TEST_F(Install, CopyOnlyAndUnknownClientsAreRefused) {
  // Ids are matched exactly: "cursor" connects in other tests, while "Cursor" is refused here just
  // like an unknown name.
  for (const char* id : {"deepseek_harness", "generic_mcp", "Cursor", "nope"}) {
    auto in = mcp::install_mcp_config(env.state(), {.client_id = id});
    ASSERT_FALSE(in);
    EXPECT_EQ(in.error_kind(), "mcp.copy_only");
    auto out = mcp::uninstall_mcp_config(env.state(), {.client_id = id});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error_kind(), "mcp.no_auto_remove");
  }
}

TEST_F(Install, CursorKeepsTheUsersOtherEntries) {
  // The file holds a second server and an unrelated top-level setting, and the merge has to carry
  // both through.
  write_file(mcp::cursor_config_path(),
             R"({"mcpServers": {"mine": {"command": "node"}}, "theme": "dark"})");
  auto msg = mcp::install_mcp_config(env.state(), {.client_id = "cursor"});
  ASSERT_TRUE(msg) << msg.error();
  EXPECT_EQ(
      *msg,
      "✓ 已成功连接到 Cursor！请退出并重新打开一次 Cursor，即可直接在对话里查阅您勾选的研究课题。");
  Json doc = Json::parse(read_file(mcp::cursor_config_path()));
  EXPECT_EQ(doc["mcpServers"]["mine"]["command"], "node");
  EXPECT_EQ(doc["theme"], "dark");
  EXPECT_TRUE(mcp::is_json_mcp_installed(mcp::cursor_config_path()));
  auto removed = mcp::uninstall_mcp_config(env.state(), {.client_id = "cursor"});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, "已从 Cursor 配置中移除 vantrel-academic（原文件已备份 .bak）");
  // Removal takes out one key and leaves the mcpServers object with the user's own server in it.
  doc = Json::parse(read_file(mcp::cursor_config_path()));
  EXPECT_FALSE(doc["mcpServers"].contains("vantrel-academic"));
  EXPECT_EQ(doc["mcpServers"]["mine"]["command"], "node");
}

TEST_F(Install, ASyntaxErrorIsRefusedAndTheFileUntouched) {
  // The comma before the last brace is not allowed in strict JSON, so the file cannot be parsed
  // and rewriting it would lose the user's text.
  const std::string broken = "{\"mcpServers\": {\"mine\": {}},}\n";
  write_file(mcp::cursor_config_path(), broken);
  auto msg = mcp::install_mcp_config(env.state(), {.client_id = "cursor"});
  ASSERT_FALSE(msg);
  // The outer kind says that the write did not happen, and the cause field names the reason, here
  // the syntax error with its format.
  EXPECT_EQ(msg.error_kind(), "mcp.config_write_failed");
  // The file's own refusal is named by its kind, with its place in the file.
  EXPECT_KIND(msg, "mcp.config_write_failed", {{"cause", "mcp.config_syntax"}, {"format", "JSON"}});
  EXPECT_EQ(msg.error().rfind("原 JSON 配置文件语法有误，已中止写入以免覆盖: ", 0), 0u);
  EXPECT_EQ(read_file(mcp::cursor_config_path()), broken);
}

TEST_F(Install, AFolderThatCannotBeMadeIsTheCauseWithTheSystemsWords) {
  const fs::path folder = mcp::cursor_config_path().parent_path();
  // A plain file sits where the folder should be, so creating the folder fails whatever rights the
  // test runs with.
  write_file(folder, "not a folder");
  auto msg = mcp::install_mcp_config(env.state(), {.client_id = "cursor"});
  ASSERT_FALSE(msg);
  EXPECT_KIND(msg, "mcp.config_write_failed",
              {{"cause", "mcp.config_dir_failed"}, {"path", folder.string()}});
  EXPECT_EQ(msg.error().rfind("创建配置目录失败: ", 0), 0u) << msg.error();
  // The system's wording can differ, so it is just required to be present.
  EXPECT_FALSE(common::error_field(msg.failure().kind.fields, "cause_detail").empty());
  EXPECT_EQ(read_file(folder), "not a folder");
}

// The second connect copies the file to .bak before rewriting it, so the backup then holds the
// result of the first connect and not the user's starting file.
TEST_F(Install, CodexTwiceLeavesOneTableAndItsBackupHoldsTheFirstResult) {
  write_file(mcp::codex_config_path(), "model = \"o3\"\n\n[mcp_servers.other]\ncommand = \"x\"\n");
  ASSERT_TRUE(mcp::install_mcp_config(env.state(), {.client_id = "codex"}));
  const std::string first = read_file(mcp::codex_config_path());
  auto second = mcp::install_mcp_config(env.state(), {.client_id = "codex"});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second,
            "✓ 已成功连接到 Codex / ChatGPT！请退出并重新打开一次 Codex / "
            "ChatGPT，即可直接在对话里查阅您勾选的研究课题。");
  const std::string text = read_file(mcp::codex_config_path());
  EXPECT_EQ(text, first);
  EXPECT_EQ(read_file(mcp::codex_config_path().string() + ".bak"), first);
  // The first and last positions of the header agree, so it occurs once. The prefix check below
  // rules out that both searches found nothing.
  EXPECT_EQ(text.find("[mcp_servers.vantrel-academic]"),
            text.rfind("[mcp_servers.vantrel-academic]"));
  // The user's text stays byte for byte at the start, followed by one blank line and the new
  // table.
  EXPECT_EQ(text.rfind("model = \"o3\"\n\n[mcp_servers.other]\ncommand = "
                       "\"x\"\n\n[mcp_servers.vantrel-academic]",
                       0),
            0u);
  ASSERT_TRUE(mcp::uninstall_mcp_config(env.state(), {.client_id = "codex"}));
  // The blank line added with the table goes with it, so the file returns to its starting text
  // exactly.
  EXPECT_EQ(read_file(mcp::codex_config_path()),
            "model = \"o3\"\n\n[mcp_servers.other]\ncommand = \"x\"\n");
}

TEST_F(Install, CodexRefusesAFileThatDoesNotParse) {
  // A key without a value is invalid TOML. As with JSON, the connect must refuse and leave the
  // bytes alone.
  write_file(mcp::codex_config_path(), "model = \n");
  auto msg = mcp::install_mcp_config(env.state(), {.client_id = "codex"});
  ASSERT_FALSE(msg);
  EXPECT_EQ(msg.error().rfind("原 TOML 配置文件语法有误，已中止写入以免覆盖: ", 0), 0u);
  EXPECT_EQ(read_file(mcp::codex_config_path()), "model = \n");
}

// config.toml that cannot be read or written: the cause is named by its kind, the system's
// words kept beside it, and nothing is changed.
TEST_F(Install, CodexFilesThatCannotBeReadOrWrittenAreNamedByTheirKind) {
  const fs::path config = mcp::codex_config_path();
  const fs::path folder = config.parent_path();
  struct Case {
    std::string name;
    std::function<void()> make;
    bool connect;  // else the removal
    std::string cause;
    common::ErrorFields fields;
    std::string words;  // the text's first words, before the system's
  };
  // The cases follow the steps of a connect: making the folder, reading the file, writing it. The
  // same unreadable file is tried for connecting and for removing, because the two report
  // different causes.
  const Case cases[] = {
      {"the folder is a file",
       [&] { write_file(folder, "x"); },
       true,
       "mcp.config_dir_failed",
       {{"path", folder.string()}},
       "创建 .codex 目录失败: "},
      {"the file is a folder",
       [&] { fs::create_directories(config); },
       true,
       "mcp.config_unreadable",
       {{"error", "Is a directory"}},
       "读取 config.toml 失败: "},
      {"the file is a folder",
       [&] { fs::create_directories(config); },
       false,
       "mcp.removal_unreadable",
       {{"error", "Is a directory"}},
       "读取 config.toml 失败: "},
      {"a link into a folder that is not there",
       [&] {
         // The link's target folder is missing, so there is nothing to read and the attempt gets
         // as far as the write, which then fails.
         fs::create_directories(folder);
         fs::create_symlink(h / "absent" / "config.toml", config);
       },
       true,
       "mcp.config_file_write_failed",
       {{"path", config.string()}},
       "写入 ~/.codex/config.toml 失败: "},
  };
  for (const auto& c : cases) {
    // Each case leaves the folder path in another state, a file, a folder or a link, so it is
    // cleared before the next one.
    fs::remove_all(folder);
    c.make();
    auto r = c.connect ? mcp::install_mcp_config(env.state(), {.client_id = "codex"})
                       : mcp::uninstall_mcp_config(env.state(), {.client_id = "codex"});
    ASSERT_FALSE(r) << c.name;
    common::ErrorFields want = {{"cause", c.cause}};
    want.insert(want.end(), c.fields.begin(), c.fields.end());
    // Removal reports the same outer kind as connecting, so the cause field is what tells the two
    // apart.
    EXPECT_KIND(r, "mcp.config_write_failed", want) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.words)) << r.error();
    // Writing through the dangling link must not create the folder it points into.
    EXPECT_FALSE(fs::exists(h / "absent")) << c.name;
  }
  fs::remove_all(folder);
}

// Removing an entry that was never there counts as success, so a disconnect can be repeated, and
// it must not leave an empty config behind.
TEST_F(Install, RemovingCodexWithoutAFileCreatesNothing) {
  auto msg = mcp::uninstall_mcp_config(env.state(), {.client_id = "codex"});
  ASSERT_TRUE(msg);
  EXPECT_EQ(*msg, "已从 Codex / ChatGPT 配置中移除 vantrel-academic（原文件已备份 .bak）");
  EXPECT_FALSE(fs::exists(mcp::codex_config_path()));
}

// The two files differ by the leading dot in their name, and both must hold the entry. The folders
// checked afterwards did not exist before, and connecting must not create them.
TEST_F(Install, WorkBuddyWritesTheTwoHomeFilesOnly) {
  auto msg = mcp::install_mcp_config(env.state(), {.client_id = "workbuddy"});
  ASSERT_TRUE(msg);
  EXPECT_TRUE(mcp::is_json_mcp_installed(h / ".workbuddy" / ".mcp.json"));
  EXPECT_TRUE(mcp::is_json_mcp_installed(h / ".workbuddy" / "mcp.json"));
  EXPECT_FALSE(fs::exists(h / ".codebuddy"));
  EXPECT_FALSE(fs::exists(mcp::workbuddy_support_dir()));
}

TEST_F(Install, ConnectAllWithNothingDetected) {
  // Finding no client is an ordinary answer with empty lists and a null reach, not an error.
  EXPECT_EQ(mcp::install_all_detected_mcp_configs(env.state()).dump(),
            R"({"count":0,"failed":[],"installed":[],"notes":[],"problems":[],"reach":null})");
}

TEST_F(Install, ConnectAllReportsEachClient) {
  // The bare folder is enough for Cursor to be detected, while Codex is detected with a config
  // that cannot be parsed. One client succeeds and the other's failure does not stop it.
  fs::create_directories(h / ".cursor");
  write_file(mcp::codex_config_path(), "broken = \n");
  auto answer = mcp::install_all_detected_mcp_configs(env.state());
  EXPECT_EQ(answer["count"], 1);
  EXPECT_EQ(answer["installed"], common::OJson::array({"Cursor"}));
  ASSERT_EQ(answer["failed"].size(), 1u);
  EXPECT_EQ(
      answer["failed"][0].get<std::string>().rfind("Codex / ChatGPT: 原 TOML 配置文件语法有误", 0),
      0u);
  ASSERT_EQ(answer["problems"].size(), 1u);
  EXPECT_EQ(answer["problems"][0]["client"], "Codex / ChatGPT");
  EXPECT_EQ(answer["problems"][0]["kind"], "mcp.config_write_failed");
  // Both lists describe the same failure: failed holds the client, a colon and the text in one
  // string, while problems keeps them apart with the kind.
  EXPECT_EQ("Codex / ChatGPT: " + answer["problems"][0]["error"].get<std::string>(),
            answer["failed"][0].get<std::string>());
}

// A file the removal cannot edit keeps the entry: the disconnect names it, and the panel's
// bundle shows the client still connected, with the button that removes it.
TEST_F(Install, DisconnectReportsEachFileItCouldNotEdit) {
  // The bundle is asked afresh on each call. An id missing from it is recorded as a failure, so it
  // cannot pass for a client that is merely disconnected.
  auto connected = [&](const char* id) {
    for (const auto& c : mcp::get_mcp_client_configs(env.state()).clients)
      if (c.id == id) return c.connected;
    ADD_FAILURE() << id;
    return false;
  };
  struct Case {
    const char* id;
    std::vector<fs::path> files;  // connected first; the last one is then made unreadable
    std::string client;
  } cases[] = {
      {"workbuddy", {h / ".workbuddy" / ".mcp.json", h / ".workbuddy" / "mcp.json"}, "WorkBuddy"},
      {"kimi_work",
       {mcp::kimi_code_config_path(), mcp::kimi_desktop_daimon_mcp_path()},
       "Kimi Work / Kimi Code"},
      {"gemini_cli",
       {mcp::gemini_mcp_config_path(), mcp::gemini_cli_settings_path()},
       "Gemini / Antigravity"},
  };
  for (const auto& c : cases) {
    // The entries are first written in a form the removal can edit, with deferred set to false
    // because a deferred Kimi entry does not count as installed.
    for (const auto& f : c.files)
      write_file(f,
                 R"({"mcpServers": {"vantrel-academic": {"command": "py", "deferred": false}}})");
    EXPECT_TRUE(connected(c.id)) << c.id;
    // A comment: this system will not rewrite it, though the client may read it.
    write_file(c.files.back(),
               "// mine\n{\"mcpServers\": {\"vantrel-academic\": {\"command\": \"py\"}}}\n");
    auto out = mcp::uninstall_mcp_config(env.state(), {.client_id = c.id});
    ASSERT_FALSE(out) << c.id << ": " << *out;
    // One blocked file makes the whole removal incomplete. Only its path is listed, not that of
    // the file that was edited.
    EXPECT_KIND(out, "mcp.remove_incomplete",
                {{"client", c.client},
                 {"paths", c.files.back().string()},
                 {"reasons", "mcp.removal_syntax"}})
        << c.id;
    EXPECT_EQ(common::error_field(out.failure().kind.fields, "files")
                  .rfind(c.files.back().string() + "（原 JSON 配置解析失败: ", 0),
              0u)
        << out.error();
    // The first file must have been cleaned although the last one failed, so one refusal does not
    // hold back the rest.
    EXPECT_FALSE(mcp::is_json_mcp_installed(c.files.front()))
        << "the files it could edit are clean";
    // The entry is still in the file that could not be edited, so the client has to be shown as
    // connected even though that file does not parse as strict JSON.
    EXPECT_TRUE(connected(c.id)) << c.id;
    // With the blocked file gone the removal succeeds, although one file is now missing and the
    // other no longer has the entry.
    fs::remove(c.files.back());
    EXPECT_TRUE(mcp::uninstall_mcp_config(env.state(), {.client_id = c.id})) << c.id;
    EXPECT_FALSE(connected(c.id)) << c.id;
  }
}

TEST_F(Install, StartUpRewritesAKimiEntryThatWasDeferred) {
  // Both folders are made first so that the connect writes the older config as well, which is read
  // back and changed below.
  fs::create_directories(h / ".kimi-code");
  fs::create_directories(h / ".kimi");
  ASSERT_TRUE(mcp::install_mcp_config(env.state(), {.client_id = "kimi_work"}));
  Json doc = Json::parse(read_file(mcp::kimi_legacy_config_path()));
  doc["mcpServers"]["vantrel-academic"]["deferred"] = true;
  write_file(mcp::kimi_legacy_config_path(), doc.dump());
  // One deferred entry is enough for Kimi to count as not installed. Checking it here shows that
  // the final result comes from the start-up repair.
  ASSERT_FALSE(mcp::is_kimi_installed());
  mcp::heal_installed_mcp_configs_on_startup(env.state());
  EXPECT_TRUE(mcp::is_kimi_installed());
}

// Gemini needs the HTTP server: without a user service manager the in-app server serves.
TEST_F(Install, GeminiWithoutAUserManagerFallsBackToTheInAppServerAndSaysSo) {
  auto config = mcp::load_or_init_mcp_http_config(env.state());
  // The port is chosen and saved before the connect, so the address in the answer and in the file
  // can be predicted.
  config.port = mcp::pick_available_mcp_port(mcp_test::test_port_base());
  ASSERT_TRUE(mcp::save_mcp_http_config(env.vault(), config));
  auto msg = mcp::install_mcp_config(env.state(), {.client_id = "gemini_cli"});
  ASSERT_TRUE(msg) << msg.error();
  EXPECT_NE(msg->find("127.0.0.1:" + std::to_string(config.port)), std::string::npos) << *msg;
  // The answer names what runs: the in-app server, what is lost with it, how to get the
  // resident one; never the resident service it is not.
  EXPECT_EQ(msg->find("常驻只读守护"), std::string::npos) << *msg;
  EXPECT_EQ(msg->find("依然可用"), std::string::npos) << *msg;
  // The answer has to say where the server runs, that it stops with the program, what is needed
  // for the resident one, and that connecting again will set it up.
  for (const char* said : {"应用内运行", "关闭 Vantrel 后它随之停止", "systemd --user", "再点一次"}) {
    EXPECT_NE(msg->find(said), std::string::npos) << said << ": " << *msg;
  }
  EXPECT_TRUE(mcp::get_mcp_http_status(env.state()).in_app);
  EXPECT_TRUE(mcp::probe_local_mcp_http_health(config.port, config.token));
  EXPECT_FALSE(fs::exists(mcp::mcp_user_unit_path())) << "the unit that cannot run is gone";
  Json entry =
      Json::parse(read_file(mcp::gemini_mcp_config_path()))["mcpServers"]["vantrel-academic"];
  // Gemini's entry carries the token inside the URL, so the config file is itself a secret and a
  // new port or token makes the entry stale.
  EXPECT_EQ(entry["url"],
            "http://127.0.0.1:" + std::to_string(config.port) + "/mcp?token=" + config.token);
  EXPECT_TRUE(mcp::is_json_mcp_installed(mcp::gemini_cli_settings_path()));

  // An entry written for an old port is rewritten at start-up.
  write_file(mcp::gemini_mcp_config_path(),
             Json{{"mcpServers",
                   {{"vantrel-academic", mcp::build_gemini_http_mcp_json_obj(1111, config.token)}}}}
                 .dump());
  mcp::heal_installed_mcp_configs_on_startup(env.state());
  entry = Json::parse(read_file(mcp::gemini_mcp_config_path()))["mcpServers"]["vantrel-academic"];
  EXPECT_EQ(entry["url"],
            "http://127.0.0.1:" + std::to_string(config.port) + "/mcp?token=" + config.token);

  auto removed = mcp::uninstall_mcp_config(env.state(), {.client_id = "gemini_cli"});
  ASSERT_TRUE(removed);
  EXPECT_EQ(
      *removed,
      "已从 Gemini / Antigravity 配置中移除 vantrel-academic 并清理后台守护（原文件已备份 .bak）");
  EXPECT_FALSE(mcp::is_json_mcp_installed(mcp::gemini_mcp_config_path()));
}

// The token goes into Gemini's file: the file and its backup become owner-only whatever they
// were, and the answer says so when the permissions were wider.
TEST_F(Install, GeminiFilesThatHoldTheTokenBecomeOwnerOnlyAndTheAnswerSaysSo) {
  auto config = mcp::load_or_init_mcp_http_config(env.state());
  config.port = mcp::pick_available_mcp_port(mcp_test::test_port_base(7));
  ASSERT_TRUE(mcp::save_mcp_http_config(env.vault(), config));
  const fs::path file = mcp::gemini_mcp_config_path();
  const fs::path bak = file.string() + ".bak";
  // The file exists with content of its own and wider rights, so the connect has to tighten a file
  // it did not create while keeping the rest of its content.
  write_file(file, R"({"mcpServers": {"other": {"command": "x"}}, "theme": "dark"})");
  fs::permissions(file, fs::perms(0644));
  // A readable backup is already there. Copying over it could keep the old 0644, so its rights
  // have to be tightened too.
  write_file(bak, "{}");
  fs::permissions(bak, fs::perms(0644));
  // The note names the file and both modes, 0644 before and 0600 after, and is compared word for
  // word.
  const std::string said = "为保护其中的访问令牌，已将 " + file.string() +
                           " 的权限由 0644 改为 0600（仅您本人可读写）。";

  auto msg = mcp::install_mcp_config(env.state(), {.client_id = "gemini_cli"});
  ASSERT_TRUE(msg) << msg.error();
  // Everything after the first line break must be the note. If there were no break, find would
  // give npos, adding 1 would wrap to 0, and the whole answer would be compared and fail.
  EXPECT_EQ(msg->substr(msg->find('\n') + 1), said) << *msg;
  EXPECT_EQ(mcp_test::mode_of(file), 0600u);
  EXPECT_EQ(mcp_test::mode_of(bak), 0600u) << "the backup holds what the file held";
  EXPECT_EQ(Json::parse(read_file(file))["theme"], "dark");
  EXPECT_NE(read_file(file).find(config.token), std::string::npos);

  // The file is already 0600, so there is nothing to tell and the answer stays on one line.
  auto again = mcp::install_mcp_config(env.state(), {.client_id = "gemini_cli"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->find('\n'), std::string::npos) << "nothing changed this time: " << *again;
  EXPECT_EQ(mcp_test::mode_of(file), 0600u);

  // Connecting every detected client says it too.
  fs::permissions(file, fs::perms(0644));
  auto all = mcp::install_all_detected_mcp_configs(env.state());
  EXPECT_EQ(all["notes"], common::OJson::array({said})) << all.dump();
  EXPECT_EQ(mcp_test::mode_of(file), 0600u);

  // A write of the entry behind the connect (a new port or token) keeps the file owner-only.
  fs::permissions(file, fs::perms(0640));
  mcp::sync_gemini_http_entry_if_installed(config.port, config.token);
  EXPECT_EQ(mcp_test::mode_of(file), 0600u);

  // The removal copies the file to .bak while the token is still in it, so the backup stays secret
  // after the entry itself is gone.
  fs::permissions(file, fs::perms(0644));
  ASSERT_TRUE(mcp::uninstall_mcp_config(env.state(), {.client_id = "gemini_cli"}));
  EXPECT_EQ(mcp_test::mode_of(bak), 0600u) << "the backup of the removal holds the token";
}

}  // namespace

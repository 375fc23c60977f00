// The client registry in a temporary home folder: locations, detection, installed flags and
// the launch information.
#include "mcp/clients.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "mcp/entries.h"
#include "mcp/http_config.h"
#include "mcp/invocation.h"
#include "mcp_test_env.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using mcp_test::write_file;

const mcp::McpClientProfile& profile(const mcp::McpBundleInfo& b, const std::string& id) {
  for (const auto& c : b.clients)
    if (c.id == id) return c;
  throw std::runtime_error("no profile " + id);
}

class Clients : public ::testing::Test {
 protected:
  mcp_test::Env env{false};
  fs::path h = env.home();
  mcp::McpBundleInfo bundle() { return mcp::get_mcp_client_configs(env.state()); }
};

TEST_F(Clients, TenProfilesInOrderWithTheCopyOnlyOnesInert) {
  auto b = bundle();
  std::vector<std::string> ids;
  for (const auto& c : b.clients) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"workbuddy", "claude_desktop", "claude_code", "cursor",
                                           "codex", "gemini_cli", "windsurf", "kimi_work",
                                           "deepseek_harness", "generic_mcp"}));
  for (const char* id : {"deepseek_harness", "generic_mcp"}) {
    const auto& c = profile(b, id);
    EXPECT_FALSE(c.config_path);
    EXPECT_FALSE(c.can_auto_install || c.detected || c.installed);
    EXPECT_FALSE(c.cli_install_cmd);
  }
  EXPECT_EQ(b.server_key, "vantrel-academic");
  ASSERT_EQ(b.args.size(), 3u);
  EXPECT_EQ(b.args[1], "--db");
  // The database does not exist yet: its path as stored.
  EXPECT_EQ(b.db_path, (env.vault() / "out" / "vault" / "vantrel.db").string());
  EXPECT_EQ(b.cli_command_line,
            "\"" + b.command + "\" \"" + b.args[0] + "\" --db \"" + b.db_path + "\"");
  EXPECT_EQ(*profile(b, "claude_code").cli_install_cmd,
            "claude mcp add vantrel-academic -- " + b.cli_command_line);
  EXPECT_EQ(*profile(b, "codex").cli_install_cmd,
            "codex mcp add vantrel-academic -- " + b.cli_command_line);
  Json typed = Json::parse(profile(b, "deepseek_harness").config_snippet);
  EXPECT_EQ(typed["mcpServers"]["vantrel-academic"]["type"], "stdio");
  Json generic = Json::parse(profile(b, "generic_mcp").config_snippet);
  EXPECT_EQ(generic["mcpServers"]["vantrel-academic"]["disabled"], false);
  EXPECT_EQ(mcp::to_json(b).begin().key(), "server_key");
}

TEST_F(Clients, InterpreterIsFoundOnThePathWithItsLinkKept) {
  fs::path bin = env.root() / "bin";
  fs::create_directories(bin);
  write_file(env.root() / "python3.11", "#!/bin/sh\n");
  fs::permissions(env.root() / "python3.11", fs::perms::owner_all);
  fs::create_symlink(env.root() / "python3.11", bin / "python3");
  env.env().set("PATH", bin.string());
  EXPECT_EQ(mcp::resolve_mcp_invocation(env.state()).command, (bin / "python3").string());
}

TEST_F(Clients, WithoutAHomeEveryPathIsRelativeToTilde) {
  env.env().set("HOME", std::nullopt);
  for (const auto& p : {mcp::cursor_config_path(), mcp::claude_desktop_config_path(),
                        mcp::codex_config_path(), mcp::kimi_desktop_daimon_mcp_path()})
    EXPECT_EQ(*p.begin(), "~") << p;
}

TEST_F(Clients, ApplicationSupportPlacesFollowTheXdgConfigFolder) {
  EXPECT_EQ(mcp::claude_desktop_config_path(),
            h / ".config" / "Claude" / "claude_desktop_config.json");
  env.env().set("XDG_CONFIG_HOME", (env.root() / "cfg").string());
  EXPECT_EQ(mcp::claude_desktop_config_path(),
            env.root() / "cfg" / "Claude" / "claude_desktop_config.json");
  EXPECT_EQ(mcp::kimi_desktop_root_dir(), env.root() / "cfg" / "kimi-desktop");
  env.env().set("XDG_CONFIG_HOME", "relative/cfg");
  EXPECT_EQ(mcp::workbuddy_support_dir(), h / ".config" / "WorkBuddy");
}

TEST_F(Clients, DetectionAndInstalledFlags) {
  fs::create_directories(h / ".claude");
  fs::create_directories(h / ".cursor");
  write_file(mcp::cursor_config_path(), R"({"mcpServers": {"vantrel-academic": {}}})");
  write_file(mcp::codex_config_path(), "x = 1\n  [mcp_servers.vantrel-academic]  \n");
  auto b = bundle();
  EXPECT_TRUE(profile(b, "claude_code").detected);
  EXPECT_FALSE(profile(b, "claude_code").installed);
  EXPECT_TRUE(profile(b, "cursor").detected);
  EXPECT_TRUE(profile(b, "cursor").installed);
  EXPECT_TRUE(profile(b, "codex").installed);
  EXPECT_FALSE(profile(b, "windsurf").detected);
  EXPECT_FALSE(profile(b, "kimi_work").detected);
  EXPECT_FALSE(profile(b, "kimi_work").installed);
  for (const char* text :
       {"# [mcp_servers.vantrel-academic]\n", "[mcp_servers.vantrel-academic] # c\n"}) {
    write_file(mcp::codex_config_path(), text);
    EXPECT_FALSE(profile(bundle(), "codex").installed) << text;
  }
}

TEST_F(Clients, WorkBuddyMainFile) {
  fs::create_directories(h / ".codebuddy");
  EXPECT_EQ(mcp::workbuddy_primary_config_path(), h / ".codebuddy" / ".mcp.json");
  fs::create_directories(h / ".workbuddy");
  EXPECT_EQ(mcp::workbuddy_primary_config_path(), h / ".workbuddy" / ".mcp.json");
  write_file(h / ".workbuddy" / "mcp.json", "{}");
  EXPECT_EQ(mcp::workbuddy_primary_config_path(), h / ".workbuddy" / "mcp.json");
}

TEST_F(Clients, KimiTargetsAndInstalledTest) {
  EXPECT_EQ(
      mcp::kimi_install_target_paths(),
      (std::vector<fs::path>{mcp::kimi_desktop_daimon_mcp_path(), mcp::kimi_code_config_path()}));
  fs::create_directories(h / ".kimi" / "daimon");
  fs::create_directories(h / ".kimi-code");
  EXPECT_EQ(mcp::kimi_install_target_paths(),
            (std::vector<fs::path>{mcp::kimi_code_config_path(), mcp::kimi_legacy_config_path(),
                                   mcp::kimi_standalone_daimon_mcp_path()}));
  Json good = mcp::build_kimi_mcp_server_json_obj("py", {"s", "--db", "d"}, "/v");
  for (const auto& p : mcp::kimi_install_target_paths())
    write_file(p, Json{{"mcpServers", {{"vantrel-academic", good}}}}.dump());
  EXPECT_TRUE(mcp::is_kimi_installed());
  Json deferred = good;
  deferred["deferred"] = true;
  write_file(mcp::kimi_legacy_config_path(),
             Json{{"mcpServers", {{"vantrel-academic", deferred}}}}.dump());
  EXPECT_FALSE(mcp::is_kimi_installed());
  deferred.erase("deferred");
  write_file(mcp::kimi_legacy_config_path(),
             Json{{"mcpServers", {{"vantrel-academic", deferred}}}}.dump());
  EXPECT_FALSE(mcp::is_kimi_installed());
}

TEST_F(Clients, GeminiCountsAsInstalledOnlyForTheCurrentPortAndToken) {
  auto config = mcp::load_or_init_mcp_http_config(env.state());
  write_file(
      mcp::gemini_mcp_config_path(),
      Json{{"mcpServers",
            {{"vantrel-academic", mcp::build_gemini_http_mcp_json_obj(config.port, config.token)}}}}
          .dump());
  write_file(mcp::gemini_cli_settings_path(),
             R"({"mcpServers": {"vantrel-academic": {"command": "x"}}})");
  EXPECT_TRUE(profile(bundle(), "gemini_cli").installed);
  config.token = mcp::generate_mcp_token();
  ASSERT_TRUE(mcp::save_mcp_http_config(env.vault(), config));
  EXPECT_FALSE(profile(bundle(), "gemini_cli").installed);
  write_file(mcp::gemini_mcp_config_path(),
             Json{{"mcpServers",
                   {{"vantrel-academic", mcp::build_gemini_http_mcp_json_obj(9999, config.token)}}}}
                 .dump());
  EXPECT_FALSE(profile(bundle(), "gemini_cli").installed);
}

TEST_F(Clients, ResolveClientPathIsExact) {
  EXPECT_EQ(mcp::resolve_client_path("codex")->format, "toml");
  EXPECT_EQ(mcp::resolve_client_path("kimi_work")->display_name, "Kimi Work");
  for (const char* id : {"Cursor", "deepseek_harness", "generic_mcp", "", "nope"})
    EXPECT_FALSE(mcp::resolve_client_path(id)) << id;
}

TEST_F(Clients, InstalledDesktopApplicationIsDetected) {
  write_file(env.root() / "xdg-data" / "applications" / "windsurf.desktop",
             "[Desktop Entry]\nType=Application\nName=Windsurf\nExec=/bin/true\n");
  // The desktop-file list reads the data folders once per process, so the check runs in a fresh
  // one that starts with this test's folders.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      std::exit(mcp::detect_desktop_app({"Windsurf.app"}) &&
                        !mcp::detect_desktop_app({"Cursor.app"}) && !mcp::detect_desktop_app({})
                    ? 0
                    : 1),
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

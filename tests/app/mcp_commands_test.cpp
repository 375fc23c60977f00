// The MCP commands through the real dispatcher: routing, the per-project switches and the
// rule that a project kept on this computer is never opened to outside clients.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "app/mcp_commands.h"
#include "common/json.h"
#include "db/connection.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::TempDir;

// dir comes first because vault and home are built from it. app is a pointer so that it can be
// created in the constructor body, after the environment and the schema file are ready.
struct McpCommandsEnv {
  TempDir dir;
  fs::path vault = dir.path() / "vault";
  fs::path home = dir.path() / "home";
  std::unique_ptr<FakeApp> app;
  McpCommandsEnv() {
    fs::create_directories(vault / "core");
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (dir.path() / "none").c_str(), 1);
    // The schema file has to be in the vault before the app is created on it; this fixture does
    // not call ensure_schema itself.
    fs::copy_file(fs::path(VT_SOURCE_DIR) / "runtime/core/schema.sql", vault / "core/schema.sql");
    app = std::make_unique<FakeApp>(vault);
  }
  Answer call(const std::string& name, Json args) {
    return testing_support::call(*app, name, std::move(args), std::chrono::seconds(30));
  }
  // Makes the project through the real command, so its level is stored the way the program stores
  // it, and returns the new id. EXPECT is used because ASSERT cannot return from a function with a
  // result.
  std::string make_case(const std::string& level) {
    Answer a = call("create_case",
                    {{"name", "课题 " + level}, {"caseNumber", nullptr}, {"securityLevel", level}});
    EXPECT_TRUE(a.ok) << a.text;
    return Json::parse(a.text)["id"];
  }
};

TEST(McpCommands, TheLevelRefusalIsInTheSharedTableWithItsText) {
  auto table = error_kinds_table();
  using K = app::mcp_cmds::McpSwitchError;
  check_error_kinds(
      {K::kLevelRefused},
      [](K, const common::ErrorFields& f) {
        // The text is rebuilt from the level in the fields it is handed, so it follows those
        // fields and not a level fixed in this test.
        return app::mcp_cmds::mcp_level_refusal(common::error_field(f, "level"));
      },
      table);
}

TEST(McpCommands, LocalOnlyProjectIsNeverOpened) {
  McpCommandsEnv env;
  std::string local = env.make_case("local_only");
  Answer on = env.call("toggle_case_mcp", {{"caseId", local}, {"enabled", true}});
  EXPECT_FALSE(on.ok);
  EXPECT_EQ(on.kind, "mcp.level_refused");
  EXPECT_EQ(on.fields, (common::ErrorFields{{"level", "local_only"}}));
  // Only opening is refused. Switching off works at every level tried here and, like switching on,
  // answers the new state as a bare boolean.
  Answer off = env.call("toggle_case_mcp", {{"caseId", local}, {"enabled", false}});
  EXPECT_TRUE(off.ok) << off.text;
  EXPECT_EQ(off.text, "false");

  std::string open = env.make_case("saas");
  Answer ok = env.call("toggle_case_mcp", {{"caseId", open}, {"enabled", true}});
  EXPECT_TRUE(ok.ok) << ok.text;
  EXPECT_EQ(ok.text, "true");
  Answer missing = env.call("toggle_case_mcp", {{"caseId", "case_nope"}, {"enabled", true}});
  EXPECT_EQ(missing.text, "研究课题不存在: case_nope");
}

TEST(McpCommands, RedactionSwitch) {
  McpCommandsEnv env;
  std::string id = env.make_case("saas");
  Answer on = env.call("toggle_case_mcp_redact", {{"caseId", id}, {"enabled", true}});
  ASSERT_TRUE(on.ok) << on.text;
  EXPECT_EQ(on.text, "true");
  Answer listed = env.call("list_cases", Json::object());
  // Entry 0 is the project made above, the only one this test creates. Reading it through
  // list_cases shows that the switch was stored and not just echoed.
  EXPECT_TRUE(Json::parse(listed.text)[0]["mcp_redact"].get<bool>());
  Answer missing = env.call("toggle_case_mcp_redact", {{"caseId", "case_nope"}, {"enabled", true}});
  EXPECT_EQ(missing.text, "研究课题不存在: case_nope");
}

TEST(McpCommands, ClientListStatusAndArgumentChecks) {
  McpCommandsEnv env;
  Answer bundle = env.call("get_mcp_client_configs", Json::object());
  ASSERT_TRUE(bundle.ok) << bundle.text;
  // The exact number of clients offered; adding or removing one means changing it here.
  EXPECT_EQ(Json::parse(bundle.text)["clients"].size(), 10u);
  Answer status = env.call("get_mcp_http_status", Json::object());
  ASSERT_TRUE(status.ok) << status.text;
  EXPECT_FALSE(Json::parse(status.text)["running"].get<bool>());
  // 70000 is above 65535, the highest port there is, so the call fails. Port 80 below is a valid
  // number but lies under 1024, and gets an error kind of its own with the port as text.
  Answer bad_port = env.call("start_mcp_http_server", {{"port", 70000}, {"allowLan", false}});
  EXPECT_FALSE(bad_port.ok);
  Answer low = env.call("start_mcp_http_server", {{"port", 80}, {"allowLan", false}});
  EXPECT_KIND(low, "mcp.port_privileged", {{"port", "80"}});
  // This client has no configuration that can be installed for the user, so the command answers
  // with a kind that says to copy it instead.
  Answer copy_only = env.call("install_mcp_config", {{"clientId", "generic_mcp"}});
  EXPECT_EQ(copy_only.kind, "mcp.copy_only");
}

}  // namespace

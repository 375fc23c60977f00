// The study subsystem's command-line calls: arguments, configuration on standard input, the
// database path the child sees, and the failure texts.
#include "study/academic_call.h"

#include <gtest/gtest.h>

#include "../sidecar/sidecar_fixture.h"

namespace {

// Each test calls run_academic_cli_json against a temporary vault and inspects the Result. On
// success the child's JSON answer is the value, so a child that echoes its argv, stdin, working
// directory and environment shows what it was started with. On failure the error is the caller's
// label followed by the child's error output or the reason it could not start.
TEST(CliCall, AcademicRunnerPassesArgumentsAndConfiguration) {
  SidecarVault v;
  auto app = v.app();
  common::Json config = {{"llm", {{"model", "m"}, {"api_key", "k"}}}, {"b", "中文"}, {"a", 1}};
  auto r = study::run_academic_cli_json(*app, {"record", "--case-id", "c 1", "--config-stdin"},
                                        config, "生成闪卡失败");
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> argv = {"--db",   v.db.string(), "--vault-root", v.vault.string(),
                                   "record", "--case-id",   "c 1",          "--config-stdin"};
  EXPECT_EQ((*r)["argv"].get<std::vector<std::string>>(), argv);
  // Keys arrive sorted, though the config lists llm, b, a, and the Chinese text stays unescaped.
  EXPECT_EQ((*r)["stdin"], R"({"a":1,"b":"中文","llm":{"api_key":"k","model":"m"}})");
  EXPECT_EQ((*r)["cwd"], v.vault.string());
  EXPECT_EQ((*r)["env"]["PM_EDITION"], "vantrel");
}

TEST(CliCall, RelativeDatabasePathReachesTheChildAbsolute) {
  SidecarVault v;
  state::AppState app(v.vault, "rel/vantrel.db", real_python(), state::VlmSettings{});
  auto r = study::run_academic_cli_json(app, {"record"}, std::nullopt, "标签");
  ASSERT_TRUE(r) << r.error();
  // The child runs in the vault folder, so a relative path would name a different file there; it
  // is resolved against the caller's directory first.
  EXPECT_EQ((*r)["argv"][1], (std::filesystem::current_path() / "rel/vantrel.db").string());
  EXPECT_TRUE((*r)["stdin"].is_null());
}

TEST(CliCall, GenericRunnerMessages) {
  SidecarVault v;
  auto app = v.app();
  struct Case {
    std::vector<std::string> args;
    // Empty marks a success; a failure with no error output still wants "标签: ", so the two cannot
    // be confused.
    std::string want;
  } cases[] = {
      {{"reply", " \n {\"ok\": [1, 2]} \n\t"}, ""},
      {{"fail", "3", ""}, "标签: "},
      {{"fail", "1", "  boom \n"}, "标签: boom"},
      {{"fail", "1", "Traceback (most recent call last):\nValueError: x\n"},
       "标签: Traceback (most recent call last):\nValueError: x"},
      {{"fail", "1", "bad \xff byte"}, "标签: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    auto r = study::run_academic_cli_json(*app, c.args, std::nullopt, "标签");
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, common::Json({{"ok", {1, 2}}}));
    } else {
      ASSERT_FALSE(r) << c.args[0];
      // Outer whitespace is trimmed but inner newlines stay, and the invalid byte FF becomes
      // U+FFFD (EF BF BD).
      EXPECT_EQ(r.error(), c.want);
    }
  }
}

TEST(CliCall, InterpreterThatCannotStart) {
  SidecarVault v;
  auto app = v.app(v.vault / "no-python");
  auto r = study::run_academic_cli_json(*app, {"record"}, std::nullopt, "标签");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "标签: No such file or directory");
}

}  // namespace

// The connect and removal failures the interface words itself: each kind's name and its Chinese
// text made from its fields, against the table the interface's tests read too.
#include <gtest/gtest.h>

#include "../support/error_kinds_table.h"
#include "mcp/install_errors.h"

namespace {

TEST(InstallErrorKinds, EveryKindIsInTheSharedTableWithItsText) {
  auto table = error_kinds_table();
  // This holds the table's entries whose names begin with "mcp.". The check below works on it, and
  // whatever it leaves behind is a name that no kind in the core answers to.
  std::map<std::string, ErrorKindSample> left;
  // The project switch's refusal by level is checked beside its command (tests/app).
  for (auto& [name, sample] : table)
    if (name.rfind("mcp.", 0) == 0 && name != "mcp.level_refused") left.emplace(name, sample);
  using M = mcp::InstallErrorKind;
  // The kinds are turned into errors through the same function the program calls, so both name and
  // text are compared with the shared samples.
  check_error_kinds([](M k, const common::ErrorFields& f) { return mcp::install_error(k, f); },
                    left);
  for (const auto& [name, sample] : left)
    ADD_FAILURE() << name << " is in the table but not in the core";
}

// Line and column travel as strings, and blank ones select the short text with the parser's words
// alone. With 2 and 7 the text names the place, adds advice, and moves the parser's words to a
// details line.
TEST(InstallErrorKinds, ASyntaxErrorWithoutAPlaceNamesOnlyTheParser) {
  auto e =
      mcp::install_error(mcp::InstallErrorKind::kConfigSyntax,
                         {{"format", "JSON"}, {"line", ""}, {"column", ""}, {"parser", "bad"}});
  EXPECT_EQ(e.text, "原 JSON 配置文件语法有误，已中止写入以免覆盖: bad");
  auto toml = mcp::install_error(
      mcp::InstallErrorKind::kConfigSyntax,
      {{"format", "TOML"}, {"line", "2"}, {"column", "7"}, {"parser", "expected a value"}});
  EXPECT_EQ(
      toml.text,
      "原 TOML 配置文件语法有误，已中止写入以免覆盖: 第 2 行第 7 "
      "个字符附近的写法不合 TOML 规范，请用文本编辑器改正 config.toml 后重试。\n详情：expected "
      "a value");
}

// The first three checks have a fixed phrase each and need no detail. The parse check has none, so
// its detail is shown as it came.
TEST(InstallErrorKinds, AGeneratedTextThatFailsItsCheckIsNamedByTheCheck) {
  using M = mcp::InstallErrorKind;
  struct Case {
    common::ErrorFields fields;
    const char* text;
  } cases[] = {
      {{{"check", "table_missing"}}, "生成的 TOML 配置未通过校验，已中止写入: 缺少本服务的表"},
      {{{"check", "table_left"}}, "生成的 TOML 配置未通过校验，已中止写入: 本服务的表仍在"},
      {{{"check", "others_changed"}}, "生成的 TOML 配置未通过校验，已中止写入: 其他配置项会被改动"},
      {{{"check", "parse"}, {"detail", "expected a value"}},
       "生成的 TOML 配置未通过校验，已中止写入: expected a value"},
  };
  for (const auto& c : cases) {
    auto e = mcp::install_error(M::kGeneratedConfigInvalid, c.fields);
    EXPECT_EQ(e.kind.name, "mcp.generated_config_invalid");
    EXPECT_EQ(e.text, c.text);
  }
}

// The problem field picks the sentence and the line field fills in its number, 4 in these cases.
TEST(InstallErrorKinds, AUsersTomlLineIsRefusedByItsProblem) {
  struct Case {
    const char* problem;
    const char* want;
  } cases[] = {
      {"inline_servers", "config.toml 第 4 行把 mcp_servers 写成了单行内联表"},
      {"kept_unparsable", "config.toml 第 4 行的写法在去掉本服务的条目后无法保持原样，已中止写入"},
      {"unknown_form", "config.toml 第 4 行的本服务条目是本程序认不出的写法，已中止写入"},
      {"would_change", "config.toml 第 4 行的配置项在改写后会变化，已中止写入以免改动您的设置"},
  };
  for (const auto& c : cases) {
    auto e =
        mcp::install_error(mcp::InstallErrorKind::kConfigLineRefused,
                           {{"line", "4"}, {"problem", c.problem}, {"detail", "parser words"}});
    // Just the beginning is compared, so advice may follow the sentence without breaking the test.
    EXPECT_EQ(e.text.rfind(c.want, 0), 0u) << e.text;
    // The parser's words are passed in as a field but must not reach the user's text.
    EXPECT_EQ(e.text.find("parser words"), std::string::npos) << "the cause stays a field";
    EXPECT_EQ(e.kind.name, "mcp.config_line_refused");
  }
}

}  // namespace

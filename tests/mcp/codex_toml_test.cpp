// Edits of the Codex TOML file: the user's lines stay, the server's table goes last, and an
// edit is checked by parsing before anything is written.
#include "mcp/codex_toml.h"

#include <gtest/gtest.h>

#include "mcp/entries.h"

namespace {

const std::string kTable =
    mcp::build_codex_toml_block("/usr/bin/python3", {"/v/s.py", "--db", "/v/d"}, "/v");

TEST(CodexToml, TableGoesLastAfterOneBlankLine) {
  const std::string old =
      "model = \"o3\"\n\n[mcp_servers.vantrel-academic]\ncommand = \"old\"\n\n"
      "[mcp_servers.vantrel-academic.env]\nX = \"1\"\n\n[profiles.fast]\nmodel = \"mini\"\n\n\n";
  auto text = mcp::codex_text_with_table(old, kTable);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "model = \"o3\"\n\n[profiles.fast]\nmodel = \"mini\"\n\n" + kTable);
  auto again = mcp::codex_text_with_table(*text, kTable);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *text) << "connecting twice leaves one table";
}

TEST(CodexToml, OnlyTheTableEmptiesTheFileAndComesBack) {
  auto removed = mcp::codex_text_without_table(kTable);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, "");
  auto added = mcp::codex_text_with_table(*removed, kTable);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, kTable);
  auto kept = mcp::codex_text_without_table("a = 1\n" + kTable);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "a = 1\n");
}

TEST(CodexToml, AnOldFileThatDoesNotParseIsNeverWrittenOver) {
  auto text = mcp::codex_text_with_table("model = \n[broken", kTable);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().rfind("原 TOML 配置文件语法有误，已中止写入以免覆盖: ", 0), 0u)
      << text.error();
  EXPECT_FALSE(mcp::codex_text_without_table("model = \n[broken"));
}

TEST(CodexToml, AnEditThatWouldLoseOrClashIsRefused) {
  // The server written as an inline table: appending the table would define it twice.
  auto inline_form =
      mcp::codex_text_with_table("[mcp_servers]\nvantrel-academic = { command = \"x\" }\n", kTable);
  ASSERT_FALSE(inline_form);
  EXPECT_EQ(inline_form.error().rfind("生成的 TOML 配置未通过校验，已中止写入: ", 0), 0u);
  // A key of another table after a header the filter takes for ours would be dropped.
  auto dotted =
      mcp::codex_text_without_table("[mcp_servers.\"vantrel-academic\"]\ncommand = \"x\"\n");
  EXPECT_TRUE(dotted);
}

TEST(CodexToml, ALineBreakInAPathCannotInjectKeys) {
  std::string table = mcp::build_codex_toml_block("/usr/bin/python3",
                                                  {"/v/s.py\n[evil]\nx = 1", "--db", "/v/d"}, "/v");
  auto text = mcp::codex_text_with_table("", table);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->find("\n[evil]"), std::string::npos);
}

}  // namespace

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

TEST(CodexToml, EveryFormOfTheServersEntryIsReplaced) {
  struct Case {
    std::string old_text, want_before_table;  // the user's lines that stay
  } cases[] = {
      {"[mcp_servers.vantrel-academic] # mine\ncommand = \"x\"\n[other]\na = 1\n", "[other]\na = 1"},
      {"[ mcp_servers . \"vantrel-academic\" ]\ncommand = \"x\"\n", ""},
      {"[mcp_servers]\nvantrel-academic = { command = \"x\" }\nother = { command = \"y\" }\n",
       "[mcp_servers]\nother = { command = \"y\" }"},
      {"[mcp_servers]\n\"vantrel-academic\".command = \"x\"\n", "[mcp_servers]"},
      {"mcp_servers.vantrel-academic.command = \"x\" # top\nmodel = \"o3\"\n", "model = \"o3\""},
      {"n = 0x1F\nf = 1.50\n# keep me\n[mcp_servers.vantrel-academic-2]\ncommand = \"z\"\n",
       "n = 0x1F\nf = 1.50\n# keep me\n[mcp_servers.vantrel-academic-2]\ncommand = \"z\""},
  };
  for (const auto& c : cases) {
    auto text = mcp::codex_text_with_table(c.old_text, kTable);
    ASSERT_TRUE(text) << c.old_text << ": " << text.error();
    EXPECT_EQ(*text, c.want_before_table.empty() ? kTable : c.want_before_table + "\n\n" + kTable)
        << c.old_text;
    auto removed = mcp::codex_text_without_table(c.old_text);
    ASSERT_TRUE(removed) << c.old_text << ": " << removed.error();
    EXPECT_EQ(*removed, c.want_before_table.empty() ? "" : c.want_before_table + "\n") << c.old_text;
  }
}

TEST(CodexToml, AnInlineServersTableIsRefusedWithTheReason) {
  const std::string inline_servers = "mcp_servers = { vantrel-academic = { command = \"x\" } }\n";
  auto add = mcp::codex_text_with_table(inline_servers, kTable);
  ASSERT_FALSE(add);
  EXPECT_NE(add.error().find("单行内联表"), std::string::npos) << add.error();
  EXPECT_FALSE(mcp::codex_text_without_table(inline_servers));
  auto others_only = mcp::codex_text_without_table("mcp_servers = { other = { command = \"y\" } }\n");
  ASSERT_TRUE(others_only) << "nothing of ours to take out: " << others_only.error();
  EXPECT_FALSE(mcp::codex_text_with_table("mcp_servers = { other = { command = \"y\" } }\n", kTable))
      << "the table cannot be added beside an inline mcp_servers";
}

TEST(CodexToml, ALineBreakInAPathCannotInjectKeys) {
  std::string table = mcp::build_codex_toml_block("/usr/bin/python3",
                                                  {"/v/s.py\n[evil]\nx = 1", "--db", "/v/d"}, "/v");
  auto text = mcp::codex_text_with_table("", table);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->find("\n[evil]"), std::string::npos);
}

}  // namespace

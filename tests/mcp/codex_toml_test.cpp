// Edits of the Codex TOML file: the user's lines stay, the server's table goes last, and an
// edit is checked by parsing before anything is written.
#include "mcp/codex_toml.h"

#include <gtest/gtest.h>

#include "../support/expect_kind.h"
#include "mcp/entries.h"

namespace {

// Feeds whole TOML texts to codex_text_with_table and codex_text_without_table and compares the
// returned text, or the error, with what is expected. Nothing touches the disk: both calls take
// the old file's text and hand back a new one, so a test can pass one result to the next call.
// kTable is built once by the real builder and serves both as the table to add and as the tail of
// the expected texts. Refusals are checked by their words and by the kind and fields behind them.
const std::string kTable =
    mcp::build_codex_toml_block("/usr/bin/python3", {"/v/s.py", "--db", "/v/d"}, "/v");

TEST(CodexToml, TableGoesLastAfterOneBlankLine) {
  // The server's table sits between the user's lines here, with a sub-table and surplus blank
  // lines at the end, so the expected text shows both tables gone and the three final line feeds
  // reduced to one blank line.
  const std::string old =
      "model = \"o3\"\n\n[mcp_servers.vantrel-academic]\ncommand = \"old\"\n\n"
      "[mcp_servers.vantrel-academic.env]\nX = \"1\"\n\n[profiles.fast]\nmodel = \"mini\"\n\n\n";
  auto text = mcp::codex_text_with_table(old, kTable);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "model = \"o3\"\n\n[profiles.fast]\nmodel = \"mini\"\n\n" + kTable);
  // Feeding the result back in also shows that the blank line before the table does not grow with
  // repeated edits.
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
  // rfind with position 0 can match at the very start alone, so this is a prefix test; the
  // parser's own words follow and are not pinned.
  EXPECT_EQ(text.error().rfind("原 TOML 配置文件语法有误，已中止写入以免覆盖: ", 0), 0u)
      << text.error();
  EXPECT_KIND(text, "mcp.config_syntax", {{"format", "TOML"}});
  EXPECT_FALSE(mcp::codex_text_without_table("model = \n[broken"));
}

// A text made to replace the file that fails its own check is never written: the check that
// failed is named by its code.
TEST(CodexToml, AMadeTextThatFailsItsCheckIsRefusedByTheCheck) {
  // The table argument plays the faulty output: an unclosed header fails to parse, [other] parses
  // but lacks the server's table, and an added [profiles.fast] differs from the user's text, which
  // holds just model.
  struct Case {
    std::string table;
    common::ErrorFields fields;
    std::string reason;
  } cases[] = {
      {"[mcp_servers.vantrel-academic\ncommand = 1\n", {{"check", "parse"}}, ""},
      {"[other]\nx = 1\n", {{"check", "table_missing"}}, "缺少本服务的表"},
      {kTable + "\n[profiles.fast]\nmodel = \"mini\"\n",
       {{"check", "others_changed"}},
       "其他配置项会被改动"},
  };
  for (const auto& c : cases) {
    auto text = mcp::codex_text_with_table("model = \"o3\"\n", c.table);
    ASSERT_FALSE(text) << c.table;
    EXPECT_KIND(text, "mcp.generated_config_invalid", c.fields) << c.table;
    // Where reason is left empty, the expected ending is taken from the error's own detail field,
    // so the parser's wording is free to vary.
    EXPECT_EQ(text.error(),
              "生成的 TOML 配置未通过校验，已中止写入: " +
                  (c.reason.empty() ? common::error_field(text.failure().kind.fields, "detail")
                                    : c.reason));
  }
}

TEST(CodexToml, EveryFormOfTheServersEntryIsReplaced) {
  struct Case {
    // Stored without a final line feed, because the two calls end it differently: adding joins it
    // to the table with one blank line, removing closes it with a single line feed. In the last
    // case vantrel-academic-2 merely shares the name's beginning and stays, and 0x1F and 1.50 keep
    // their spelling.
    std::string old_text, want_before_table;  // the user's lines that stay
  } cases[] = {
      {"[mcp_servers.vantrel-academic] # mine\ncommand = \"x\"\n[other]\na = 1\n",
       "[other]\na = 1"},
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
    EXPECT_EQ(*removed, c.want_before_table.empty() ? "" : c.want_before_table + "\n")
        << c.old_text;
  }
}

TEST(CodexToml, AnInlineServersTableIsRefusedWithTheReason) {
  // TOML closes an inline table where it is written, so a later header for the server's table
  // cannot extend it.
  const std::string inline_servers = "mcp_servers = { vantrel-academic = { command = \"x\" } }\n";
  auto add = mcp::codex_text_with_table(inline_servers, kTable);
  ASSERT_FALSE(add);
  EXPECT_NE(add.error().find("单行内联表"), std::string::npos) << add.error();
  EXPECT_FALSE(mcp::codex_text_without_table(inline_servers));
  auto others_only =
      mcp::codex_text_without_table("mcp_servers = { other = { command = \"y\" } }\n");
  ASSERT_TRUE(others_only) << "nothing of ours to take out: " << others_only.error();
  EXPECT_FALSE(
      mcp::codex_text_with_table("mcp_servers = { other = { command = \"y\" } }\n", kTable))
      << "the table cannot be added beside an inline mcp_servers";
}

TEST(CodexToml, ALineBreakInAPathCannotInjectKeys) {
  std::string table = mcp::build_codex_toml_block("/usr/bin/python3",
                                                  {"/v/s.py\n[evil]\nx = 1", "--db", "/v/d"}, "/v");
  auto text = mcp::codex_text_with_table("", table);
  ASSERT_TRUE(text) << text.error();
  // In the quoted argument a line feed becomes a backslash and an n, so [evil] may still occur in
  // the text but not at the start of a line.
  EXPECT_EQ(text->find("\n[evil]"), std::string::npos);
}

TEST(CodexToml, AHeaderInsideAMultiLineStringIsText) {
  // Lines that look like the server's table or its keys, inside strings and arrays that go on
  // over several lines, belong to the user's values and stay; the server's own entries,
  // continuation lines included, go.
  const std::string strings =
      "notes = \"\"\"\n[mcp_servers.vantrel-academic]\ncommand = \"not a key\"\n\\\"\"\"\"\n"
      "lit = '''\n[mcp_servers.vantrel-academic.env]\n'''\n"
      "args = [\n  \"[mcp_servers.vantrel-academic]\",\n  [1, 2],\n]\n";
  const std::string profile = "[profiles.fast]\nmodel = \"mini\"\n";
  const std::string kept = strings + profile.substr(0, profile.size() - 1);
  // The dotted key has to stand before [profiles.fast], or it would belong to that table. Both
  // forms spread args over several lines, so dropping just the first line would leave a stray
  // "old" and a bracket behind.
  for (const std::string& old :
       {strings + "mcp_servers.vantrel-academic.args = [\n  \"old\",\n]\n" + profile,
        strings + profile + "\n[mcp_servers.vantrel-academic]\nargs = [\n  \"old\",\n]\n"}) {
    auto text = mcp::codex_text_with_table(old, kTable);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, kept + "\n\n" + kTable);
    auto removed = mcp::codex_text_without_table(old);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, kept + "\n");
  }
}

TEST(CodexToml, LineEndingsOfTheFileAreKept) {
  const std::string old =
      "model = \"o3\"\r\n\r\n[mcp_servers.vantrel-academic]\r\ncommand = \"old\"\r\n"
      "[profiles.fast]\r\nnote = \"\"\"\r\nline\r\n\"\"\"\r\n";
  auto text = mcp::codex_text_with_table(old, kTable);
  ASSERT_TRUE(text) << text.error();
  // kTable uses plain line feeds, so its expected form in this file is rebuilt with a carriage
  // return before each one.
  std::string table_crlf;
  for (char c : kTable) table_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(*text,
            "model = \"o3\"\r\n\r\n[profiles.fast]\r\nnote = \"\"\"\r\nline\r\n\"\"\"\r\n\r\n" +
                table_crlf);
  auto removed = mcp::codex_text_without_table(*text);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed,
            "model = \"o3\"\r\n\r\n[profiles.fast]\r\nnote = \"\"\"\r\nline\r\n\"\"\"\r\n");
  auto lf = mcp::codex_text_with_table("a = 1\n", kTable);
  ASSERT_TRUE(lf);
  EXPECT_EQ(lf->find('\r'), std::string::npos) << "a file of line feeds stays so";
}

TEST(CodexToml, WhatCannotBeEditedNamesTheUsersLine) {
  struct Case {
    std::string old_text, want, kind;
    common::ErrorFields fields;
  } cases[] = {
      {"model = \"o3\"\n\nmodel = \n",
       "原 TOML 配置文件语法有误，已中止写入以免覆盖: 第 3 行第 9 个字符附近的写法不合 TOML 规范，"
       "请用文本编辑器改正 config.toml 后重试。\n详情：",
       "mcp.config_syntax",
       {{"format", "TOML"}, {"line", "3"}}},
      {"a = 1\nmcp_servers = { vantrel-academic = { command = \"x\" } }\n",
       "config.toml 第 2 行把 mcp_servers 写成了单行内联表",
       "mcp.config_line_refused",
       {{"line", "2"}, {"problem", "inline_servers"}}},
      // A key written with an escape this editor does not read as the server's name.
      {"a = 1\n[mcp_servers]\n\"vantrel\\u002Dacademic\".command = \"x\"\n",
       "config.toml 第 3 "
       "行的本服务条目是本程序认不出的写法，已中止写入；请用文本编辑器删除该条目后重试",
       "mcp.config_line_refused",
       {{"line", "3"}, {"problem", "unknown_form"}}},
  };
  for (const auto& c : cases) {
    auto add = mcp::codex_text_with_table(c.old_text, kTable);
    ASSERT_FALSE(add) << c.old_text;
    EXPECT_EQ(add.error().rfind(c.want, 0), 0u) << add.error();
    EXPECT_KIND(add, c.kind, c.fields) << c.old_text;
    auto remove = mcp::codex_text_without_table(c.old_text);
    ASSERT_FALSE(remove) << c.old_text;
    EXPECT_EQ(remove.error().rfind(c.want, 0), 0u) << remove.error();
    EXPECT_KIND(remove, c.kind, c.fields) << c.old_text;
  }
}

}  // namespace

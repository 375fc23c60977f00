// The checks every path a request names for writing goes through.
#include "common/output_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(OutputPath, RefusesNulBlankRelativeAndOverlongPaths) {
  struct Case {
    std::string path;
    std::optional<std::string> want;  // the checked path; none: refused with `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/dir/m.json", "/dir/m.json", ""},
      {"  /dir/报告 一.docx \n", "/dir/报告 一.docx", ""},
      {"/dir/m.json\0.txt"s, std::nullopt, "路径中含有空字符 (NUL)"},
      {"\0/dir"s, std::nullopt, "路径中含有空字符 (NUL)"},
      {"", std::nullopt, "未指定保存位置"},
      {"   ", std::nullopt, "未指定保存位置"},
      {"m.json", std::nullopt, "路径必须是绝对路径：m.json"},
      {"./out/m.json", std::nullopt, "路径必须是绝对路径：./out/m.json"},
      {"~/m.json", std::nullopt, "路径必须是绝对路径：~/m.json"},
      {"/" + std::string(10 << 20, 'a'), std::nullopt, "路径过长"},
      {"/dir/\xff.txt", std::nullopt, "路径不是有效的 UTF-8 文本"},
      {"../x", std::nullopt, "路径必须是绝对路径：../x"},
      {"/dir/../x", std::nullopt, "路径中不能含有上级目录 (..)：/dir/../x"},
      {"/dir/..", std::nullopt, "路径中不能含有上级目录 (..)：/dir/.."},
      {"/dir/..a/b../x", "/dir/..a/b../x", ""},
  };
  for (const Case& c : cases) {
    auto got = common::checked_output_path(c.path);
    const std::string shown = c.path.substr(0, 30);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << shown << ": " << got.error();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.ok()) << shown;
      EXPECT_EQ(got.error(), c.error) << shown;
    }
  }
}

TEST(OutputPath, OptionalPathsLeaveBlankToTheDefaultButNeverPassANul) {
  EXPECT_FALSE(common::checked_optional_output_path(std::nullopt)->has_value());
  EXPECT_FALSE(common::checked_optional_output_path("  "s)->has_value());
  EXPECT_EQ(**common::checked_optional_output_path(" /a/b.bib "s), "/a/b.bib");
  EXPECT_FALSE(common::checked_optional_output_path(" \0 "s).ok());
  EXPECT_FALSE(common::checked_optional_output_path("rel.bib"s).ok());
}

TEST(OutputPath, AnExistingFolderMustBeThere) {
  const auto tmp = std::filesystem::temp_directory_path();
  EXPECT_EQ(*common::checked_existing_folder(tmp.string()), tmp.string());
  EXPECT_EQ(common::checked_existing_folder("/no/such/folder").error(),
            "不是已存在的文件夹：/no/such/folder");
  EXPECT_FALSE(common::checked_existing_folder("/etc/passwd").ok());
  EXPECT_FALSE(common::checked_existing_folder("a\0b"s).ok());
}

}  // namespace

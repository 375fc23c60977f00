/*
 * Feeds a table of paths through clean_display_path and compares the answers: verbatim prefixes
 * go, ordinary paths stay as they are, and broken UTF-8 turns into U+FFFD.
 */
#include "proc_util/display_path.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayPath, VerbatimPrefixesAreRemoved) {
  // The cut-off sequence E4 B8 gives one U+FFFD, not two.
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"\\\\?\\C:\\Users\\a\\b.pdf", "C:\\Users\\a\\b.pdf"},
      {"\\\\?\\UNC\\server\\share\\x.txt", "\\\\server\\share\\x.txt"},
      {"\\\\?\\", ""},
      {"\\\\?\\UNC\\", "\\\\"},
      {"/Users/a/Library/资料/论文.pdf", "/Users/a/Library/资料/论文.pdf"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"", ""},
      {std::string("/tmp/a\xff" "b"), "/tmp/a\xEF\xBF\xBD" "b"},
      {std::string("/tmp/\xE4\xB8"), "/tmp/\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(proc_util::clean_display_path(c.in), c.want) << c.in;
}

}  // namespace

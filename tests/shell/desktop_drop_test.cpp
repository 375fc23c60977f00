/*
 * Checks how the text of a dropped URI list becomes local paths. One table of named lists goes
 * through dropped_file_paths, and each result must match the expected paths exactly, order
 * included. A line that names no usable local file is left out without spoiling the rest.
 */
#include "shell/desktop_drop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Paths = std::vector<std::string>;

TEST(DroppedFilePaths, TakesLocalFilesFromUriList) {
  struct Case {
    const char* name;
    std::string list;
    Paths want;
  };
  // Percent codes are decoded before the path is judged: %FF%FE gives bytes that are not UTF-8, so
  // that line is dropped while ok.pdf after it is still returned.
  const Case cases[] = {
      {"single file", "file:///tmp/a.pdf\r\n", {"/tmp/a.pdf"}},
      {"percent-encoded space and hash", "file:///home/u/My%20Paper%20%231.pdf", {"/home/u/My Paper #1.pdf"}},
      {"percent-encoded UTF-8 name", "file:///tmp/%E6%96%87%E7%8C%AE.pdf", {"/tmp/文献.pdf"}},
      {"raw UTF-8 name", "file:///tmp/論文 ノート.docx", {"/tmp/論文 ノート.docx"}},
      {"CRLF separators keep order", "file:///a/1.pdf\r\nfile:///a/2.pdf\r\nfile:///a/3.pdf\r\n",
       {"/a/1.pdf", "/a/2.pdf", "/a/3.pdf"}},
      {"bare LF separators", "file:///a/1.pdf\nfile:///a/2.pdf", {"/a/1.pdf", "/a/2.pdf"}},
      {"comment and blank lines skipped", "# dragged from Files\r\n\r\nfile:///a/1.pdf\r\n#file:///a/2.pdf\r\n",
       {"/a/1.pdf"}},
      {"non-file URIs skipped",
       "https://example.org/x.pdf\r\nfile:///a/1.pdf\r\nsmb://nas/share/y.pdf\r\ntrash:///z\r\n",
       {"/a/1.pdf"}},
      {"localhost is this machine", "file://localhost/a/1.pdf", {"/a/1.pdf"}},
      {"file on another host skipped", "file://otherbox/a/1.pdf", {}},
      {"relative or malformed URIs skipped", "file:a.pdf\r\nfile://\r\n/tmp/plain/path\r\n", {}},
      {"path that is not UTF-8 skipped", "file:///tmp/%FF%FE.pdf\r\nfile:///tmp/ok.pdf", {"/tmp/ok.pdf"}},
      {"folder path kept", "file:///home/u/Received/", {"/home/u/Received/"}},
      {"empty list", "", {}},
  };
  // The case name is printed on failure, since several lists look alike.
  for (const auto& c : cases) {
    EXPECT_EQ(shell::dropped_file_paths(c.list), c.want) << c.name;
  }
}

}  // namespace

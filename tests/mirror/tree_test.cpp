/*
 * Checks the mirror's file-level building blocks on temporary folders: the tree walk, the baseline
 * file, the names for conflict copies and the test for plain relative paths. The walk sorts what
 * it meets into files with their size and time, cloud-only counts, entries passed over with a
 * reason, and leftover temporaries. The baseline keeps such a file table between syncs, so the
 * tests cover both writing it and refusing malformed text. Conflict names are checked first as
 * pure text and then against the names already taken in a folder.
 */
#include "mirror/tree.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "mirror/conflict_name.h"
#include "mirror/engine.h"
#include "mirror_test_util.h"
#include "platform/dataless.h"

namespace {

using namespace mirror_test;
using mirror::Pair;

TEST(TreeWalk, SystemFilesHiddenEntriesAndWorkFoldersAreNotListed) {
  TempDir t;
  // Seven of these twelve entries are reported with a reason. The other five, the desktop's files,
  // the lock file and the two baseline files, are dropped without a word.
  for (const char* name : {".DS_Store", "Thumbs.db", "~$notes.docx", ".hidden.pdf", ".cache/a.pdf",
                           "work/a.pdf", "x/_pages/p1.png", "x/y/__pycache__/m.pyc", "_分类工作/a",
                           ".vt_mirror_baseline.json", ".pm_mirror_baseline.json", ".git/HEAD"}) {
    put(t.path() / name, "x");
  }
  auto w = mirror::walk_tree(t.path());
  EXPECT_TRUE(w.files.empty());
  EXPECT_EQ(w.cloud_only, 0u);
  // Named, except the litter nobody needs: a folder once, with a trailing "/".
  std::vector<std::string> named;
  for (const auto& e : w.passed_over) named.push_back(e.path + " " + e.reason);
  // Sorted so that the comparison does not depend on the order in which the walk visits folders.
  std::sort(named.begin(), named.end());
  // A hidden folder is reported with a trailing slash, an app folder without one. Files inside
  // either are not named separately, so .cache/a.pdf appears only as ".cache/".
  EXPECT_EQ(named, (std::vector<std::string>{".cache/ hidden", ".git app_folder", ".hidden.pdf hidden",
                                             "_分类工作 app_folder", "work app_folder",
                                             "x/_pages app_folder", "x/y/__pycache__ app_folder"}));
  EXPECT_EQ(w.left_behind, named.size());
  EXPECT_TRUE(w.unreadable.empty());
}

TEST(TreeWalk, CloudPlaceholdersAreCountedNotListed) {
  TempDir t;
  // Counts as cloud-only by its name alone, as it has content on the disk.
  put(t.path() / "sub/.report.pdf.icloud", "stub");
  // The folder stands for a cloud drive's, where a file without blocks is not fetched yet.
  platform::OnDemandFileSystemForTesting cloud(t.path());
  {
    // Sparse files: no blocks on the disk.
    int big = ::open((t.path() / "big.pdf").c_str(), O_CREAT | O_WRONLY, 0644);
    // 10,000 bytes without blocks count as not fetched.
    ASSERT_EQ(::ftruncate(big, 10000), 0);
    ::close(big);
    int small = ::open((t.path() / "small.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    // At 100 bytes the file is listed although it was made the same way, so missing blocks alone
    // do not decide.
    ASSERT_EQ(::ftruncate(small, 100), 0);
    ::close(small);
  }
  auto w = mirror::walk_tree(t.path());
  // The .icloud stub and big.pdf.
  EXPECT_EQ(w.cloud_only, 2u);
  ASSERT_EQ(w.files.size(), 1u);
  EXPECT_EQ(w.files.at("small.txt").size, 100u);
}

TEST(TreeWalk, ALocalSparseFileIsMirroredAsAnyOther) {
  TempDir t;
  int big = ::open((t.path() / "disk.img").c_str(), O_CREAT | O_WRONLY, 0644);
  // The same kind of file as in the cloud test, but the folder is not declared on-demand, so
  // missing blocks are just a hole and the file is listed with its full 1 MiB size.
  ASSERT_EQ(::ftruncate(big, 1 << 20), 0);
  ::close(big);
  auto w = mirror::walk_tree(t.path());
  EXPECT_EQ(w.cloud_only, 0u);
  ASSERT_EQ(w.files.count("disk.img"), 1u);
  EXPECT_EQ(w.files.at("disk.img").size, 1u << 20);
}

TEST(TreeWalk, LinksAreNeverFollowedAndOddNamesStayThemselves) {
  TempDir t;
  fs::path root = t.path() / "root";
  put(t.path() / "outside/secret.pdf", "s");
  fs::create_directories(root);
  fs::create_directory_symlink(t.path() / "outside", root / "linked");
  fs::create_symlink(t.path() / "outside/secret.pdf", root / "file-link.pdf");
  // The third argument is the modification time. The sizes checked below are the content lengths:
  // "backslash" has 9 bytes and "before 1970" has 11.
  put(root / "a\\..\\b.pdf", "backslash", 1700000001);
  put(root / std::string("bad\xff.pdf"), "not utf-8");
  // A time one day before the epoch; it is listed with time 0 instead of a negative or
  // wrapped-around number.
  put(root / "old.pdf", "before 1970", -86400);
  put(root / "d/e/f.pdf", "deep", 1700000002);
  auto w = mirror::walk_tree(root);
  // Four regular files lie under the root, but the one whose name is not valid UTF-8 is left out.
  // Neither link adds an entry.
  ASSERT_EQ(w.files.size(), 3u);
  // A backslash is a character of the name, not a separator.
  EXPECT_EQ(w.files.at("a\\..\\b.pdf"), (Pair{9, 1700000001}));
  EXPECT_EQ(w.files.at("old.pdf"), (Pair{11, 0}));
  EXPECT_EQ(w.files.at("d/e/f.pdf"), (Pair{4, 1700000002}));
}

TEST(TreeWalk, LeftoverTemporaryFilesAreReported) {
  TempDir t;
  // A temporary of this name pattern means a copy was cut short. It is kept out of the file list,
  // so half a file is not mirrored as a document, and comes back separately with its relative
  // path.
  put(t.path() / "a/.vt_sync_tmp_0123456789abcdef", "half");
  put(t.path() / "a/b.pdf", "b");
  auto w = mirror::walk_tree(t.path());
  EXPECT_EQ(w.files.size(), 1u);
  ASSERT_EQ(w.leftovers.size(), 1u);
  EXPECT_EQ(w.leftovers[0], "a/.vt_sync_tmp_0123456789abcdef");
}

TEST(TreeWalk, MissingFolderGivesNothing) {
  auto w = mirror::walk_tree("/nonexistent/vt/mirror");
  EXPECT_TRUE(w.files.empty());
  EXPECT_EQ(w.cloud_only, 0u);
}

// An entry must be an array of exactly two non-negative integers, up to 18446744073709551615, the
// largest 64-bit value. One bad entry or a repeated "files" key makes the whole text unreadable,
// so a caller does not get part of a table. Unknown keys are ignored, and a missing "files" key
// reads as an empty table.
TEST(Baseline, ReadingRules) {
  struct Case {
    std::string text;
    bool readable;
    std::size_t entries;
  } cases[] = {
      {"{}", true, 0},
      {"not json", false, 0},
      {R"({"files": {}})", true, 0},
      {R"({"files": {"a.pdf": [1, 2]}, "other": 3})", true, 1},
      {R"({"files": {"a.pdf": [1, 2, 3]}})", false, 0},
      {R"({"files": {"a.pdf": [1, 2]}, "files": {"b.pdf": [1, 2]}})", false, 0},
      {R"({"files": {"a.pdf": [-1, 2]}})", false, 0},
      {R"({"files": {"a.pdf": [1.5, 2]}})", false, 0},
      {R"({"files": {"a.pdf": "1,2"}})", false, 0},
      {R"({"files": []})", false, 0},
      {R"({"files": {"a.pdf": [18446744073709551615, 0], "b/c.pdf": [0, 0]}})", true, 2},
  };
  for (const auto& c : cases) {
    auto parsed = mirror::parse_baseline(c.text);
    EXPECT_EQ(parsed.has_value(), c.readable) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->size(), c.entries) << c.text;
    }
  }
}

TEST(Baseline, SavedPrettyWithoutTrailingNewlineAndReadBack) {
  TempDir t;
  mirror::MirrorTreeStats files{{"a/b.pdf", {12, 1700000000}}};
  ASSERT_TRUE(mirror::save_mirror_baseline(t.path(), files));
  // Compared byte for byte, so a change of indentation or a final newline fails the test.
  EXPECT_EQ(get(t.path() / ".vt_mirror_baseline.json"),
            "{\n  \"files\": {\n    \"a/b.pdf\": [\n      12,\n      1700000000\n    ]\n  }\n}");
  EXPECT_EQ(mirror::load_mirror_baseline(t.path()), files);
  // An entry with one number instead of two: loading gives an empty table, not an error.
  put(t.path() / ".vt_mirror_baseline.json", "{\"files\": {\"x\": [1]}}");
  EXPECT_TRUE(mirror::load_mirror_baseline(t.path()).empty());
}

TEST(Baseline, SourceRecordAndLastSyncNotesTravelWithTheFiles) {
  mirror::MirrorTreeStats files{{"a.pdf", {1, 2}}};
  mirror::SourceRecord rec{2049, "/mnt/nas", "/", "//nas/share", "cifs", "/mnt/nas/thesis"};
  const std::string text = mirror::baseline_text(files, rec, {3, 4});
  // Reads the files, the source record and the notes in one pass, while parse_baseline takes the
  // files alone from the same text.
  auto doc = mirror::parse_baseline_doc(text);
  ASSERT_TRUE(doc.has_value());
  EXPECT_TRUE(doc->exists);
  EXPECT_EQ(doc->files, files);
  EXPECT_EQ(doc->source, rec);
  EXPECT_EQ(doc->notes, (mirror::LastSyncNotes{3, 4}));
  // Older readers see the same files.
  EXPECT_EQ(mirror::parse_baseline(text), files);
  // Without a record, or with a broken one, the files still count and the record is none.
  for (const char* broken : {R"({"files": {"a.pdf": [1, 2]}})",
                             R"({"files": {"a.pdf": [1, 2]}, "source": {"device": 1}})",
                             R"({"files": {"a.pdf": [1, 2]}, "source": {"device": -1, "mount_point": "/", "mount_root": "/", "fs_source": "", "fs_type": "", "folder": "/x"}})",
                             R"({"files": {"a.pdf": [1, 2]}, "source": "x", "last_sync": 7})"}) {
    // The source record counts as a whole: one with missing fields, a negative device number or
    // the wrong type is dropped completely. The file table next to it is still used.
    auto d = mirror::parse_baseline_doc(broken);
    ASSERT_TRUE(d.has_value()) << broken;
    EXPECT_EQ(d->files, files) << broken;
    EXPECT_FALSE(d->source.has_value()) << broken;
    EXPECT_EQ(d->notes, mirror::LastSyncNotes{}) << broken;
  }
  TempDir t;
  // The exists flag tells a baseline that was never written from one that holds no files.
  EXPECT_FALSE(mirror::load_baseline_doc(t.path()).exists);
}

TEST(Baseline, ALinkInItsPlaceIsNotRead) {
  TempDir t;
  // The target is a well-formed baseline with one entry, so an empty result can only come from
  // refusing the link.
  put(t.path() / "elsewhere.json", R"({"files": {"a": [1, 2]}})");
  fs::create_directories(t.path() / "m");
  fs::create_symlink(t.path() / "elsewhere.json", t.path() / "m/.vt_mirror_baseline.json");
  EXPECT_TRUE(mirror::load_mirror_baseline(t.path() / "m").empty());
}

TEST(ConflictName, CandidatesAndFreeNames) {
  struct Case {
    std::string name;
    int n;
    std::string want;
  } cases[] = {
      {"report.pdf", 0, "report_T.pdf"},   {"report.pdf", 1, "report_T_1.pdf"},
      {"report.pdf", 999, "report_T_999.pdf"}, {"report.pdf", 1000, "report.T.bak"},
      {"notes", 0, "notes_T"},             {".bashrc", 0, ".bashrc_T"},
      {"a.tar.gz", 0, "a.tar_T.gz"},       {"notes", 1000, "notes.T.bak"},
      {"report.pdf", 1001, "report_T_1001.pdf"},
  };
  // 0 adds just the tag, 1 to 999 add a counter, and 1000 switches to the .bak form; later numbers
  // return to the counter. The tag goes before the last extension ("a.tar_T.gz"), and a leading
  // dot does not start one, so ".bashrc" is treated as having none.
  for (const auto& c : cases) {
    EXPECT_EQ(mirror::conflict_candidate(c.name, "T", c.n), c.want) << c.name << " " << c.n;
  }
  // A very long name keeps its extension and stays a valid file name.
  std::string long_name(250, 'x');
  long_name += ".pdf";
  std::string cand = mirror::conflict_candidate(long_name, "本机离线保留", 0);
  // The name has 254 bytes and the tag with its underscore adds 19, which makes 273. The stem has
  // to be cut to stay within the usual limit of 255 bytes for a file name.
  EXPECT_LE(cand.size(), 255u);
  EXPECT_TRUE(cand.ends_with("_本机离线保留.pdf"));

  TempDir t;
  fs::path d = t.path() / "d";
  put(d / "report.pdf", "r");
  // Takes the first free candidate, counting up from 0. The steps below occupy each answer in turn
  // to force the next one.
  EXPECT_EQ(mirror::unique_conflict_path(d / "report.pdf", "T"), d / "report_T.pdf");
  put(d / "report_T.pdf", "1");
  EXPECT_EQ(mirror::unique_conflict_path(d / "report.pdf", "T"), d / "report_T_1.pdf");
  // A dangling link takes the name as much as a file does.
  fs::create_symlink(t.path() / "missing", d / "report_T_1.pdf");
  EXPECT_EQ(mirror::unique_conflict_path(d / "report.pdf", "T"), d / "report_T_2.pdf");
  // Occupies the remaining counters, so that 1000 with its .bak form is the first free candidate;
  // once that is taken too, the search goes on at 1001.
  for (int n = 2; n <= 999; ++n) put(d / ("report_T_" + std::to_string(n) + ".pdf"), "n");
  EXPECT_EQ(mirror::unique_conflict_path(d / "report.pdf", "T"), d / "report.T.bak");
  put(d / "report.T.bak", "b");
  EXPECT_EQ(mirror::unique_conflict_path(d / "report.pdf", "T"), d / "report_T_1001.pdf");
}

TEST(RelPath, OnlyPlainRelativePathsAreJoined) {
  struct Case {
    std::string rel;
    bool ok;
  } cases[] = {
      {"a/b.pdf", true}, {"a\\..\\..\\x", true}, {"../x", false},  {"a/../b", false},
      {"./a", false},    {"a//b", false},        {"/etc/x", false}, {"", false},
      {"a/", false},     {"..", false},
  };
  for (const auto& c : cases) {
    // Empty, "." and ".." components are refused, and so is a leading or trailing slash, since
    // each leaves an empty component. "a\..\..\x" passes because the backslash is an ordinary
    // character, which makes it one odd name.
    EXPECT_EQ(mirror::split_rel_path(c.rel).has_value(), c.ok) << c.rel;
  }
}

}  // namespace

/*
 * Checks the folder browser through its direct functions and through run_call, against real files
 * in a temporary folder that the fixture makes for each test and removes afterwards. The direct
 * functions answer either a value or a refusal whose kind kind_of shortens, while run_call answers
 * JSON records for the same kind of work. Two tests point HOME at the temporary folder while they
 * make their calls and put it back before they look at the answers. The last test needs no folder:
 * it compares the refusal kinds with a shared table.
 */
#include "shell/browse_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../support/error_kinds_table.h"

namespace {

namespace fs = std::filesystem;
using shell::browse::create_folder;
using shell::browse::inspect;
using shell::browse::list_folder;
using shell::browse::resolve;
using shell::browse::run_call;

// A fresh folder under the system's temporary folder, removed afterwards.
class BrowseFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so it needs a writable string; afterwards the same
    // string holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "vt-browse-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // Only one test makes "locked", so the error-code overloads keep the cleanup from throwing in
    // the others. Access is given back first because the removal has to open a folder to empty it.
    std::error_code ec;
    fs::permissions(root_ / "locked", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the next call looks at it.
  void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  fs::path root_;
};

// The refusal's kind without its "browse." prefix.
template <class R>
std::string kind_of(const R& refused) {
  // "browse." has seven characters, so "browse.not_found" becomes "not_found". A kind without that
  // prefix comes back in brackets and therefore cannot match an expected word by accident.
  const std::string& kind = refused.error_kind();
  return kind.rfind("browse.", 0) == 0 ? kind.substr(7) : "(kind " + kind + ")";
}

TEST_F(BrowseFolders, ListsFoldersFirstWithSizesAndLinksShownAsLinks) {
  fs::create_directory(root_ / "b_folder");
  fs::create_directory(root_ / "A_folder");
  write(root_ / "notes.md", "12345");
  write(root_ / "Zeta.docx", "");
  // One link leads to a folder and the other to nothing. The first has to sort among the folders,
  // the second among the files.
  fs::create_symlink(root_ / "b_folder", root_ / "link_to_folder");
  fs::create_symlink(root_ / "missing", root_ / "broken_link");

  // The slash added here must be gone from the path in the answer.
  auto listing = list_folder(root_.string() + "/");
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->path, root_.string());
  EXPECT_EQ(listing->parent, root_.parent_path().string());
  EXPECT_FALSE(listing->truncated);
  ASSERT_EQ(listing->entries.size(), 6u);
  std::vector<std::string> names;
  for (const auto& e : listing->entries) names.push_back(e.name);
  // Folders come first, and within each group case does not count: by byte value "Zeta.docx" would
  // stand before "notes.md".
  EXPECT_EQ(names, (std::vector<std::string>{"A_folder", "b_folder", "link_to_folder",
                                             "broken_link", "notes.md", "Zeta.docx"}));
  const auto& link = listing->entries[2];
  EXPECT_TRUE(link.is_dir);
  EXPECT_TRUE(link.is_link);
  const auto& broken = listing->entries[3];
  EXPECT_FALSE(broken.is_dir);
  EXPECT_TRUE(broken.is_link);
  const auto& notes = listing->entries[4];
  EXPECT_EQ(notes.size, 5u);
  EXPECT_FALSE(notes.is_link);
  EXPECT_GT(notes.modified, 1'500'000'000);
}

TEST_F(BrowseFolders, AHugeFolderIsBoundedAndSaysSo) {
  // With 25 files, a limit of 10 cuts the listing, while a limit of exactly 25 fits and must not
  // be reported as cut.
  for (int i = 0; i < 25; ++i) write(root_ / ("f" + std::to_string(i)), "");
  auto cut = list_folder(root_.string(), 10);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->entries.size(), 10u);
  EXPECT_TRUE(cut->truncated);
  auto whole = list_folder(root_.string(), 25);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->entries.size(), 25u);
  EXPECT_FALSE(whole->truncated);
  // Through the call: the bound is the listing's default and is reported.
  for (int i = 25; i < 2100; ++i) write(root_ / ("f" + std::to_string(i)), "");
  auto answer = run_call("browser:files|list", {{"path", root_.string()}}, false);
  ASSERT_TRUE(answer) << answer.error();
  // The 2100 files have to outnumber kMaxEntries, or nothing is cut. Raising the constant that far
  // means writing more files here.
  EXPECT_EQ((*answer)["entries"].size(), shell::browse::kMaxEntries);
  EXPECT_EQ((*answer)["truncated"], true);
  EXPECT_EQ((*answer)["limit"], shell::browse::kMaxEntries);
}

TEST_F(BrowseFolders, RefusalsNameTheirKind) {
  write(root_ / "file.txt", "x");
  struct Case {
    std::string path;
    std::string kind;
  };
  // The first three are refused for their spelling alone. "~user/x" is among them because a tilde
  // followed by a name is not expanded, unlike "~/".
  const Case cases[] = {
      {"relative/folder", "not_absolute"},
      {"", "not_absolute"},
      {"~user/x", "not_absolute"},
      {(root_ / "nowhere").string(), "not_found"},
      {(root_ / "file.txt").string(), "not_a_folder"},
  };
  for (const Case& c : cases) {
    auto listing = list_folder(c.path);
    ASSERT_FALSE(listing) << c.path;
    EXPECT_EQ(kind_of(listing), c.kind) << c.path << ": " << listing.error();
  }
}

TEST_F(BrowseFolders, AnUnreadableFolderIsRefusedAsUnreadable) {
  fs::create_directory(root_ / "locked");
  fs::permissions(root_ / "locked", fs::perms::none);
  const std::string locked = (root_ / "locked").string();
  // Permission bits do not hold back the superuser, so the direct check only works for an ordinary
  // user.
  if (::geteuid() != 0) {
    auto listing = list_folder(locked);
    ASSERT_FALSE(listing);
    EXPECT_EQ(kind_of(listing), "unreadable") << listing.error();
    return;
  }
  // The superuser reads every folder: the listing runs in a child as "nobody".
  int fds[2];
  // The child has its own copy of the test's memory, so a failed check there would not reach the
  // parent. It sends its result as text through the pipe instead.
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it neither runs the fixture's cleanup nor carries on with
  // the remaining tests.
  if (child == 0) {
    ::close(fds[0]);
    // This text is sent if dropping the rights fails, which makes the last comparison fail instead
    // of listing as the superuser.
    std::string said = "setuid failed";
    // The group has to change first: once the user is no longer root, the process may not change
    // its group.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      auto listing = list_folder(locked);
      said = listing ? "listed" : kind_of(listing);
    }
    (void)!::write(fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // Everything the child said, up to its end.
  std::string said;
  char buf[64];
  // read returns 0 only when no write end is open, which is why the parent closes its own copy
  // before this loop. An interrupted read is tried again.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // "nobody" cannot even pass through the test's 0700 temporary folder; either way the folder
  // is unreadable to it.
  EXPECT_EQ(said, "unreadable");
}

TEST_F(BrowseFolders, CreatesOneFolderAndRefusesBadNamesAndExistingOnes) {
  // Blanks around a folder name are trimmed and the one inside is kept, unlike in paths, where
  // spaces at the ends count.
  auto made = create_folder(root_.string(), "  New folder 新建 ");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, (root_ / "New folder 新建").string());
  EXPECT_TRUE(fs::is_directory(*made));

  struct Case {
    std::string name;
    std::string kind;
  };
  // The target "elsewhere" does not exist, so a check that follows links would report the name
  // "dangling" as free.
  fs::create_symlink(root_ / "elsewhere", root_ / "dangling");
  // Three blanks are empty after trimming, and 256 bytes is one more than the 255 that Linux file
  // systems usually allow in a name. The "New folder 新建" case relies on the folder made above.
  const Case cases[] = {
      {"a/b", "bad_name"},
      {"..", "bad_name"},
      {".", "bad_name"},
      {"../escape", "bad_name"},
      {"   ", "bad_name"},
      {"tab\there", "bad_name"},
      {std::string(256, 'x'), "bad_name"},
      {"New folder 新建", "exists"},
      // A link of that name is neither replaced nor followed.
      {"dangling", "exists"},
  };
  for (const Case& c : cases) {
    auto r = create_folder(root_.string(), c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(kind_of(r), c.kind) << c.name << ": " << r.error();
  }
  // A refusal must leave nothing behind: not the link's target, not a folder beside the test's
  // own, and not the first part of "a/b".
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
  EXPECT_FALSE(fs::exists(root_.parent_path() / "escape"));
  EXPECT_FALSE(fs::exists(root_ / "a"));

  // A missing parent is refused, not created along the way.
  auto missing = create_folder((root_ / "nowhere").string(), "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(kind_of(missing), "not_found");
}

// A typed path is the path: spaces at its ends are part of its names, and a leading one leaves
// it relative.
TEST_F(BrowseFolders, PathsAreTakenAsTypedWithTheirSpaces) {
  write(root_ / "report.docx", "x");
  fs::create_directory(root_ / "chapter 1 ");
  // Only "report.docx" without the space was written. For inspect a missing entry is a valid
  // answer with exists false, whereas list_folder refuses it.
  auto spaced = inspect((root_ / "report.docx ").string());
  ASSERT_TRUE(spaced) << spaced.error();
  EXPECT_EQ(spaced->path, (root_ / "report.docx ").string());
  EXPECT_FALSE(spaced->exists);
  auto folder = inspect((root_ / "chapter 1 ").string());
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_dir);
  auto listed = list_folder((root_ / "chapter 1 ").string());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->path, (root_ / "chapter 1 ").string());
  // The folder's name ends in a space, so the same path without it names something else.
  auto missing = list_folder((root_ / "chapter 1").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(kind_of(missing), "not_found");
  auto leading = inspect(" " + (root_ / "report.docx").string());
  ASSERT_FALSE(leading);
  EXPECT_EQ(kind_of(leading), "not_absolute");
}

TEST_F(BrowseFolders, InspectResolvesHomeAndSeesLinks) {
  write(root_ / "report.docx", "x");
  fs::create_symlink(root_ / "gone", root_ / "dangling.docx");
  // "sub" was never created, so ".." has to be worked out on the text of the path:
  // sub/../report.docx becomes report.docx.
  auto file = inspect((root_ / "sub" / ".." / "report.docx").string());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path, (root_ / "report.docx").string());
  EXPECT_TRUE(file->exists);
  EXPECT_FALSE(file->is_dir);
  auto dangling = inspect((root_ / "dangling.docx").string());
  ASSERT_TRUE(dangling);
  // The link's target "gone" is missing, but the name itself is taken, and that is what exists
  // reports.
  EXPECT_TRUE(dangling->exists);
  auto folder = inspect(root_.string());
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_dir);
  auto fresh = inspect((root_ / "fresh.md").string());
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->exists);

  const char* old_home = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer from getenv. A null pointer
  // means HOME was unset, and it is unset again below.
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", root_.c_str(), 1);
  // The answers are collected first and checked after HOME is back, since a failing ASSERT leaves
  // the test at once and later tests would inherit the changed HOME.
  auto home = resolve("~/report.docx");
  auto spaced = resolve(" ~/report.docx ");  // a leading space: not a path from the home folder
  auto bare = resolve("~");
  auto places = run_call("browser:files|places", common::Json::object(), true);
  if (old_home)
    ::setenv("HOME", saved.c_str(), 1);
  else
    ::unsetenv("HOME");
  ASSERT_TRUE(home);
  EXPECT_EQ(*home, (root_ / "report.docx").string());
  ASSERT_FALSE(spaced);
  EXPECT_EQ(kind_of(spaced), "not_absolute");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, root_.string());
  ASSERT_TRUE(places);
  // No Documents folder in this home: the home folder itself.
  EXPECT_EQ((*places)["documents"], root_.string());
  EXPECT_EQ((*places)["home"], root_.string());
  EXPECT_EQ((*places)["can_reveal"], true);
}

TEST_F(BrowseFolders, TheDocumentsFolderComesFromTheUserDirsFile) {
  fs::create_directories(root_ / ".config");
  fs::create_directories(root_ / "Papers");
  // $HOME stands literally in the file, so the reader has to expand it: with HOME at the test
  // folder the result is its "Papers".
  write(root_ / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", root_.c_str(), 1);
  auto places = run_call("browser:files|places", common::Json::object(), false);
  if (old_home)
    ::setenv("HOME", saved.c_str(), 1);
  else
    ::unsetenv("HOME");
  ASSERT_TRUE(places);
  EXPECT_EQ((*places)["documents"], (root_ / "Papers").string());
}

TEST_F(BrowseFolders, CallsAnswerRecordsAndUnknownNamesAreRefused) {
  auto made =
      run_call("browser:files|create_folder", {{"parent", root_.string()}, {"name", "x"}}, false);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["path"], (root_ / "x").string());
  auto listed = run_call("browser:files|list", {{"path", root_.string()}}, false);
  ASSERT_TRUE(listed);
  // The single entry is the folder "x" that the create_folder call above has just made.
  ASSERT_EQ((*listed)["entries"].size(), 1u);
  const auto& e = (*listed)["entries"][0];
  EXPECT_EQ(e["name"], "x");
  EXPECT_EQ(e["is_dir"], true);
  EXPECT_TRUE(e.contains("size") && e.contains("modified") && e.contains("is_link"));
  // The prefix alone is not enough: "remove" is not a known operation and is refused.
  EXPECT_FALSE(run_call("browser:files|remove", {{"path", root_.string()}}, false));
  EXPECT_TRUE(shell::browse::is_browse_call("browser:files|list"));
  EXPECT_FALSE(shell::browse::is_browse_call("list_cases"));
}

// The page words each refusal by its kind; the table ties the kinds and their fields to its words.
TEST(BrowseRefusals, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  using K = shell::browse::BrowseErrorKind;
  check_error_kinds(
      [](K k, const common::ErrorFields& f) {
        // Each kind is built with the "detail" field the table gives for it, so the check sees the
        // text a real refusal would carry.
        return shell::browse::browse_error(k, common::error_field(f, "detail"));
      },
      left);
}

}  // namespace

/*
 * Builds small archives with the shell and tar, unpacks them through platform::extract_tar_gz and
 * checks what lands on disk or that extraction is refused. Archive tests work in a temporary
 * folder of their own, where the script leaves p.tar.gz and an empty output folder for the
 * extraction that follows. Shorter tests after them cover the replacing of a private file and the
 * naming of the computer, the latter through an environment variable that is unset again at the
 * end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "../support/temp_dir.h"
#include "platform/archive.h"
#include "platform/data_dir.h"
#include "platform/device.h"
#include "proc_util/process.h"

namespace {

namespace fs = std::filesystem;

// ASSERT_TRUE returns only from this helper, so after a failed script the calling test is marked
// failed but still runs on.
void sh(const std::string& script) {
  proc_util::Command c;
  c.program = "/bin/sh";
  c.arg("-c").arg(script);
  auto r = proc_util::run(c);
  ASSERT_TRUE(r.ok() && r->status.success()) << script;
}

// Only stdout is piped and returned. A command that can't be run gives "", while a non-zero exit
// status is not looked at, so callers must compare the text.
std::string sh_out(const std::string& script) {
  proc_util::Command c;
  c.program = "/bin/sh";
  c.arg("-c").arg(script);
  c.out = proc_util::Stdio::kPipe;
  auto r = proc_util::run(c);
  return r.ok() ? r->out : "";
}

TEST(Archive, ExtractsAPlainPackage) {
  TempDir t;
  sh("cd " + t.path().string() +
     " && mkdir -p src/Vantrel/runtime && echo hi > src/Vantrel/runtime/a.txt && "
     "printf '#!/bin/sh\\n' > src/Vantrel/vantrel && chmod 755 src/Vantrel/vantrel && "
     "ln -s runtime/a.txt src/Vantrel/link && tar -C src -czf p.tar.gz Vantrel && mkdir out");
  auto r = platform::extract_tar_gz(t.path() / "p.tar.gz", t.path() / "out");
  ASSERT_TRUE(r.ok()) << r.error();
  struct stat st {};
  ASSERT_EQ(stat((t.path() / "out/Vantrel/vantrel").c_str(), &st), 0);
  // 0100 is the owner's execute bit, set by the chmod 755 in the script; the extraction has to
  // carry it over.
  EXPECT_TRUE(st.st_mode & 0100);
  EXPECT_TRUE(fs::is_symlink(t.path() / "out/Vantrel/link"));
}

// In order: a name that climbs out with "..", an absolute name, a link to an absolute path, a file
// whose path runs through such a link, and a FIFO, which is neither file, folder nor link.
TEST(Archive, RefusesUnsafeEntries) {
  struct Case {
    const char* make;  // run in the temp folder; produces p.tar.gz
  } cases[] = {
      {"mkdir -p a && echo x > a/f && tar -czf p.tar.gz --transform 's,^a/f,../evil,' a/f"},
      {"mkdir -p a && echo x > a/f && tar -czf p.tar.gz -P --transform 's,^a/f,/tmp/evil,' a/f"},
      {"mkdir -p a && ln -s /etc a/l && tar -czf p.tar.gz a/l"},
      {"mkdir -p a && ln -s /tmp a/l && mkdir -p b/a/l && echo x > b/a/l/f && tar -czf p.tar.gz "
       "a/l -C b a/l/f"},
      {"mkfifo f && tar -czf p.tar.gz f"},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps one case's p.tar.gz and links from reaching the next.
    TempDir t;
    sh("cd " + t.path().string() + " && " + c.make + " && mkdir out");
    auto r = platform::extract_tar_gz(t.path() / "p.tar.gz", t.path() / "out");
    EXPECT_FALSE(r.ok()) << c.make;
  }
  EXPECT_FALSE(fs::exists("/tmp/evil/f"));
}

// With ok false the extraction must not just fail but fail with the link error, see expect_links.
struct LinkCase {
  const char* make;  // run in the temp folder; packs the folder pkg into p.tar.gz
  bool ok;
};

// The empty third argument leaves the limits at their defaults. With link_root empty, links are
// bounded by the package's top; naming a folder there bounds the links inside it by that folder.
void expect_links(std::initializer_list<LinkCase> cases, const fs::path& link_root = {}) {
  for (const auto& c : cases) {
    TempDir t;
    sh("cd " + t.path().string() + " && " + c.make + " && mkdir out");
    auto r = platform::extract_tar_gz(t.path() / "p.tar.gz", t.path() / "out", {}, link_root);
    EXPECT_EQ(r.ok(), c.ok) << c.make << (r.ok() ? "" : ": " + r.error());
    if (!c.ok) {
      // A broken script or archive would fail extraction too, so the message has to show that the
      // link was the reason.
      EXPECT_NE(r.error().find("link pointing outside the package"), std::string::npos)
          << r.error();
    }
  }
}

// Counting ".." in the text of a target is not enough. Read as text, a/b/c/s/../../../.. comes out
// at the top and looks harmless, but s itself already leads to the top, so the four steps start
// there and leave the package.
TEST(Archive, LinksAreFollowedThroughTheLinksBeforeAndAfterThem) {
  // In the third case a/l means a/b, which does not exist, so c ends at a/b/a: dangling, yet
  // inside and accepted. The fourth has l1 and l2 pointing at each other; such a loop never
  // resolves and is refused with the same error. In the last, up climbs two levels from a/b to the
  // top and enters a again, which is allowed.
  expect_links({
      // s leads back to the package's top, so t's four steps up leave it.
      {"mkdir -p pkg/a/b/c && ln -s ../../.. pkg/a/b/c/s && ln -s a/b/c/s/../../../.. pkg/t && "
       "tar -czf p.tar.gz -C pkg a t",
       false},
      // x is read before d exists; only with d -> . does x's ".." leave the package.
      {"mkdir -p pkg && ln -s d/.. pkg/x && ln -s . pkg/d && tar -czf p.tar.gz -C pkg x d", false},
      {"mkdir -p pkg/a && ln -s b pkg/a/l && ln -s a pkg/b && ln -s a/l/a pkg/c && "
       "tar -czf p.tar.gz -C pkg a b c",
       true},
      {"mkdir -p pkg && ln -s l2 pkg/l1 && ln -s l1 pkg/l2 && tar -czf p.tar.gz -C pkg l1 l2",
       false},
      {"mkdir -p pkg/a/b && ln -s ../../a pkg/a/b/up && tar -czf p.tar.gz -C pkg a", true},
  });
}

TEST(Archive, LinksOfTheInstalledFolderStayInsideIt) {
  // In the third case a/top leads to Vantrel, so a/top/.. is the folder above it, though as text
  // it would be just a. The archive lists out before a, so the check can't rely on top having been
  // read already.
  expect_links(
      {
          {"mkdir -p pkg/Vantrel && ln -s .. pkg/Vantrel/up && tar -czf p.tar.gz -C pkg Vantrel",
           false},
          // Out and back in: from wherever the folder is installed, ../Vantrel is another one.
          {"mkdir -p pkg/Vantrel/runtime && ln -s ../Vantrel/runtime pkg/Vantrel/rt && "
           "tar -czf p.tar.gz -C pkg Vantrel",
           false},
          {"mkdir -p pkg/Vantrel/a && ln -s .. pkg/Vantrel/a/top && ln -s a/top/.. pkg/Vantrel/out "
           "&& tar -czf p.tar.gz -C pkg Vantrel/out Vantrel/a",
           false},
          // Read before the link it goes through exists.
          {"mkdir -p pkg/Vantrel && ln -s d/.. pkg/Vantrel/x && ln -s . pkg/Vantrel/d && "
           "tar -czf p.tar.gz -C pkg Vantrel/x Vantrel/d",
           false},
          {"mkdir -p pkg/Vantrel/a/b && ln -s ../../a pkg/Vantrel/a/b/up && "
           "ln -s a/b pkg/Vantrel/ab && tar -czf p.tar.gz -C pkg Vantrel",
           true},
          // Outside the installed folder the package's own top is the bound.
          {"mkdir -p pkg/Vantrel pkg/extra && ln -s ../Vantrel pkg/extra/v && "
           "tar -czf p.tar.gz -C pkg Vantrel extra",
           true},
      },
      "Vantrel");
}

// Packs two files with no entries for their folders, so the extraction has to create runtime/deep
// by itself.
TEST(Archive, FoldersAreMadeWhenTheArchiveListsNone) {
  TempDir t;
  sh("cd " + t.path().string() +
     " && mkdir -p pkg/Vantrel/runtime/deep && echo hi > pkg/Vantrel/runtime/deep/a.txt && "
     "printf '#!/bin/sh\\n' > pkg/Vantrel/vantrel && chmod 755 pkg/Vantrel/vantrel && "
     "tar -czf p.tar.gz -C pkg --no-recursion Vantrel/runtime/deep/a.txt Vantrel/vantrel && mkdir "
     "out");
  // Makes sure that the archive really has no folder entries; with them the test would pass
  // without proving anything.
  ASSERT_EQ(sh_out("tar -tzf " + (t.path() / "p.tar.gz").string()),
            "Vantrel/runtime/deep/a.txt\nVantrel/vantrel\n");
  auto r = platform::extract_tar_gz(t.path() / "p.tar.gz", t.path() / "out");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(platform::read_file(t.path() / "out/Vantrel/runtime/deep/a.txt").value_or(""), "hi\n");
  EXPECT_TRUE(fs::is_directory(t.path() / "out/Vantrel/runtime"));
}

// Each call trips one limit and leaves the other wide. The archive has five entries, the folder a,
// files 1 to 3 and big, against a limit of 3; then 100000 bytes in big alone against a limit of
// 50000.
TEST(Archive, RefusesTooManyOrTooLarge) {
  TempDir t;
  sh("cd " + t.path().string() +
     " && mkdir a && for i in 1 2 3; do echo $i > a/$i; done && "
     "head -c 100000 /dev/zero > a/big && tar -czf p.tar.gz a && mkdir out1 out2");
  EXPECT_FALSE(
      platform::extract_tar_gz(t.path() / "p.tar.gz", t.path() / "out1", {3, 1u << 30}).ok());
  EXPECT_FALSE(
      platform::extract_tar_gz(t.path() / "p.tar.gz", t.path() / "out2", {100, 50000}).ok());
  std::ofstream(t.path() / "junk.tar.gz") << "not an archive";
  fs::create_directory(t.path() / "out3");
  EXPECT_FALSE(platform::extract_tar_gz(t.path() / "junk.tar.gz", t.path() / "out3").ok());
}

TEST(PrivateFile, ReplacedWholeAndOwnerOnly) {
  TempDir t;
  auto p = t.path() / "s.json";
  std::ofstream(p) << "old";
  // Opens the mode to everyone first, so the 0600 checked below must come from the write and can't
  // be left over from the old file.
  chmod(p.c_str(), 0666);
  ASSERT_TRUE(platform::write_private_file(p, "new").ok());
  struct stat st {};
  stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(platform::read_file(p).value_or(""), "new");
  // A missing parent folder is an error; it is not created.
  EXPECT_FALSE(platform::write_private_file(t.path() / "missing" / "x", "y").ok());
}

TEST(Device, NameAndPlatform) {
  TempDir t;
  std::ofstream(t.path() / "machine-info") << "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's Laptop\"\n";
  // Points the lookup at the test's own file, so the result does not depend on the machine running
  // the test.
  setenv("VANTREL_MACHINE_INFO", (t.path() / "machine-info").c_str(), 1);
  EXPECT_EQ(platform::computer_name().value_or(""), "Ada's Laptop");
  // A value of only blanks counts as no name. The fallback differs from machine to machine, so the
  // test asks only that there is one.
  std::ofstream(t.path() / "machine-info") << "PRETTY_HOSTNAME=   \n";
  EXPECT_TRUE(platform::computer_name()) << "falls back to the kernel host name";
  unsetenv("VANTREL_MACHINE_INFO");
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(platform::platform_id().rfind("linux-", 0), 0u);
}

}  // namespace

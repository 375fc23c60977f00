/*
 * Exercises file hashing, atomic-looking copies, vault path rules and cloud placeholder detection
 * against real files in a temporary folder that each test makes for itself. Results are compared
 * with something computed apart from the code under test where that is possible: a digest from the
 * system's sha256sum, the bytes read back, or a sorted folder listing that would show a stray
 * file. The path and name checks run as tables, with the failing input printed beside the
 * mismatch. Sparse files stand in for cloud files that have a size but no blocks, so those checks
 * depend on the file system and are left out where it allocates blocks.
 */
#include "files/file_ops.h"
#include "platform/dataless.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include "../db/support/db_test_env.h"

extern char** environ;

namespace {

using namespace db_test;
namespace fs = std::filesystem;

// Runs `sha256sum <file>` (argv only) and answers the digest it prints.
std::string sha256sum_of(const fs::path& file) {
  // The child's standard output is the write end of this pipe. An empty string comes back when the
  // pipe or the start fails, which cannot equal a real digest, so a comparison then fails instead
  // of passing by accident.
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string path = file.string();
  char* argv[] = {const_cast<char*>("sha256sum"), path.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed before the read loop: read reports end of
  // file only when no process holds that end open, so keeping it would block here for good.
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  // With no child started there is nothing to wait for. The loop above has still ended, because
  // the last write end was already closed.
  if (rc != 0) return {};
  int status = 0;
  waitpid(pid, &status, 0);
  // The tool prints the digest, spaces and then the file name, so the text before the first space
  // is the digest alone.
  return out.substr(0, out.find(' '));
}

// Repeatable bytes without a short cycle: index 1 gives 131, index 2 gives 262 & 255 = 6, index 7
// gives 918 & 255 = 150. The i / 7 term stretches the cycle from 256 to 1792 bytes, which divides
// no power of two, so blocks of such a size that are swapped or repeated change the content.
std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// Directory iteration has no defined order, so the names are sorted to compare equal to a literal
// list. Hidden entries are listed too.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Sha256FileHex, MatchesSha256sum) {
  TempDir d;
  write_file(d.path() / "abc", "abc");
  EXPECT_EQ(files::sha256_file_hex(d.path() / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Larger than one read buffer, and not a multiple of it.
  write_file(d.path() / "big.bin", pattern_bytes(3 * 1024 * 1024 + 12345));
  auto h = files::sha256_file_hex(d.path() / "big.bin");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(*h, sha256sum_of(d.path() / "big.bin"));
  EXPECT_FALSE(files::sha256_file_hex(d.path() / "missing").has_value());
  EXPECT_FALSE(files::sha256_file_hex(d.path()).has_value());  // a folder cannot be read
}

TEST(SafeCopyFileBytes, CopiesAndReplaces) {
  TempDir d;
  std::string bytes = pattern_bytes(2 * 1024 * 1024 + 3);
  write_file(d.path() / "src.bin", bytes);
  write_file(d.path() / "dst.bin", "old content");
  auto n = files::safe_copy_file_bytes(d.path() / "src.bin", d.path() / "dst.bin");
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, bytes.size());
  EXPECT_EQ(read_file(d.path() / "dst.bin"), bytes);
  // The exact listing also proves that no temporary file stays beside the target after a
  // successful copy.
  EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"dst.bin", "src.bin"}));
}

TEST(SafeCopyFileBytes, FailedCopyNeverLeavesAPartialTarget) {
  TempDir d;
  fs::create_directories(d.path() / "src_dir");
  fs::create_directories(d.path() / "out");
  // A folder opens but cannot be read: both the system copy and the byte copy fail.
  auto failed = files::safe_copy_file_bytes(d.path() / "src_dir", d.path() / "out" / "dst.bin");
  EXPECT_FALSE(failed.ok());
  // The target did not exist before, so an empty folder shows that neither a cut-off target nor a
  // working file was left.
  EXPECT_TRUE(names_in(d.path() / "out").empty());

  // A failed copy over an existing file leaves that file as it was.
  write_file(d.path() / "out" / "dst.bin", "complete earlier copy");
  EXPECT_FALSE(files::safe_copy_file_bytes(d.path() / "missing", d.path() / "out" / "dst.bin").ok());
  EXPECT_EQ(read_file(d.path() / "out" / "dst.bin"), "complete earlier copy");
  EXPECT_EQ(names_in(d.path() / "out"), std::vector<std::string>{"dst.bin"});
}

TEST(SanitizeVaultFilename, ReplacesUnsafeCharactersAndTrims) {
  struct Case {
    std::string in, want;
  };
  // Trimming and replacing work together: " a:b?.pdf " loses its outer spaces and then has two
  // characters replaced, while the newline in "x.pdf\n" becomes an underscore instead of being
  // trimmed. U+0085 takes two bytes in UTF-8 but gives one underscore. Blank names and the two
  // that mean a folder, "." and "..", get the fallback name; "..." is an ordinary name and stays.
  for (const Case& k : {Case{" a:b?.pdf ", "a_b_.pdf"}, Case{"x.pdf\n", "x.pdf_"},
                        Case{"   ", "source_file"}, Case{"", "source_file"},
                        Case{"\"*/<>|\\", "_______"}, Case{"报告*终稿.docx", "报告_终稿.docx"},
                        Case{"a\u0085b", "a_b"}, Case{"\u3000名\u3000", "名"},
                        Case{"..", "source_file"}, Case{".", "source_file"}, Case{"...", "..."}}) {
    EXPECT_EQ(files::sanitize_vault_filename(k.in), k.want) << "[" << k.in << "]";
  }
}

TEST(RelPosixFromVault, InsideOnly) {
  TempDir d;
  fs::path vault = d.path() / "v";
  write_file(vault / "a" / "b.txt", "x");
  write_file(d.path() / "outside.txt", "x");
  // The vault is handed over in canonical form, so the tested file, once resolved, can be compared
  // with it component by component.
  fs::path cv = fs::canonical(vault);
  EXPECT_EQ(files::rel_posix_from_vault(vault / "a" / ".." / "a" / "b.txt", cv), "a/b.txt");
  EXPECT_FALSE(files::rel_posix_from_vault(d.path() / "outside.txt", cv).has_value());
  EXPECT_FALSE(files::rel_posix_from_vault(vault, cv).has_value());
  EXPECT_FALSE(files::rel_posix_from_vault(vault / "missing", cv).has_value());
  write_file(d.path() / "v2" / "c.txt", "x");  // shares a text prefix, not a folder
  EXPECT_FALSE(files::rel_posix_from_vault(d.path() / "v2" / "c.txt", cv).has_value());
}

TEST(ReadQaInputPath, ReadsRunConfigInput) {
  TempDir d;
  fs::path vault = d.path();
  write_file(vault / "runs" / "r1" / "qa_report.json",
             R"({"run_config": {"input": "  /data/原件.pdf "}})");
  write_file(vault / "runs" / "r2" / "qa_report.json", R"({"run_config": {"input": 5}})");
  write_file(vault / "runs" / "r3" / "qa_report.json", "not json");
  // The report is looked up beside the document, here runs/r1/qa_report.json. Blanks around both
  // the given path and the stored input are dropped.
  EXPECT_EQ(files::read_qa_input_path(vault, std::string(" runs/r1/doc.md ")),
            fs::path("/data/原件.pdf"));
  // In order: no path, a blank path, an input that is a number, a report that is not JSON, a
  // folder without a report, and three paths refused for their form. The absolute one points at a
  // report that exists and reads well, so its refusal comes from being absolute.
  for (const std::optional<std::string>& md :
       {std::optional<std::string>{}, std::optional<std::string>{"  "},
        std::optional<std::string>{"runs/r2/doc.md"}, std::optional<std::string>{"runs/r3/doc.md"},
        std::optional<std::string>{"runs/none/doc.md"},
        std::optional<std::string>{"../runs/r1/doc.md"},
        std::optional<std::string>{(vault / "runs/r1/doc.md").string()},
        std::optional<std::string>{"x/../../runs/r1/doc.md"}}) {
    EXPECT_FALSE(files::read_qa_input_path(vault, md).has_value()) << md.value_or("<none>");
  }
}

TEST(PathComponentChecks, CaseIdsAndDigests) {
  EXPECT_TRUE(files::is_safe_case_id("case_0123abcd4567"));
  for (const char* bad :
       {"", "case_", "case_../x", "case_a/b", "x_123", "case_a b", "..", "case_\xE4\xB8\xAD"}) {
    EXPECT_FALSE(files::is_safe_case_id(bad)) << bad;
  }
  EXPECT_TRUE(files::is_sha256_hex(std::string(64, 'a')));
  EXPECT_FALSE(files::is_sha256_hex(std::string(64, 'A')));
  EXPECT_FALSE(files::is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(
      files::is_sha256_hex("../../../../../../../../../../../../../../../../../../../../etc/x"));
}

TEST(CloudPlaceholders, NamesAndSparseFiles) {
  struct Case {
    const char* name;
    std::optional<std::string> want;
  };
  for (const Case& k :
       {Case{".Report.pdf.icloud", "Report.pdf"}, Case{".notes.ICLOUD", "notes"},
        Case{".a.icloud", "a"}, Case{"..x.icloud", std::nullopt}, Case{".icloud", std::nullopt},
        Case{"..icloud", std::nullopt}, Case{"Report.pdf.icloud", std::nullopt}}) {
    EXPECT_EQ(files::unwrap_icloud_stub_filename(k.name), k.want) << k.name;
  }
  TempDir d;
  write_file(d.path() / ".Report.pdf.icloud", "stub");
  // The asked path itself does not exist; the stub beside it, carrying the same name between a dot
  // and ".icloud", is what marks it.
  EXPECT_TRUE(files::is_cloud_placeholder_path(d.path() / "Report.pdf"));
  write_file(d.path() / "empty", "");
  EXPECT_FALSE(files::is_cloud_placeholder_path(d.path() / "empty"));
  fs::path sparse = d.path() / "sparse";
  write_file(sparse, "");
  // Growing an empty file by resizing leaves a hole: the size is 8192, yet many file systems
  // allocate no blocks for it.
  fs::resize_file(sparse, 8192);
  struct stat st {};
  ASSERT_EQ(stat(sparse.c_str(), &st), 0);
  if (st.st_blocks == 0) {
    // On a cloud drive's file system a file without blocks is not fetched yet.
    platform::OnDemandFileSystemForTesting cloud(d.path());
    EXPECT_TRUE(files::is_cloud_placeholder_path(sparse));
  }
  fs::path small = d.path() / "small";
  write_file(small, "");
  fs::resize_file(small, 4095);
  EXPECT_FALSE(files::is_cloud_placeholder_path(small));
}

TEST(FileOps, ALocalSparseFileIsALocalFile) {
  TempDir d;
  fs::path sparse = d.path() / "disk image.pdf";
  write_file(sparse, "");
  // The suffix makes the shift 64-bit; 2 << 30 is 2147483648, one more than a 32-bit int can hold.
  fs::resize_file(sparse, 2ull << 30);
  struct stat st {};
  ASSERT_EQ(stat(sparse.c_str(), &st), 0);
  if (st.st_blocks != 0) GTEST_SKIP() << "this file system has no sparse files";
  EXPECT_FALSE(files::is_cloud_placeholder_path(sparse));
}

}  // namespace

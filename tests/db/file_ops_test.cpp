/*
 * Checks hashing, copying, file-name and path rules, placeholder detection and a repair of stored
 * paths, using real files in temporary folders. The first tests call one function at a time and
 * compare its answer, and often the folder's contents, with what is expected. The later ones share
 * a fixture that holds a vault and an open database: a test writes files, adds rows that point at
 * them, runs the repair, then reads back both the rows and the files. A refused input must leave
 * the row and the disk as they were.
 */
#include "db/file_ops.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include "db/schema.h"
#include "support/db_test_env.h"

extern char** environ;

namespace {

using namespace db_test;
namespace fs = std::filesystem;

// Runs `sha256sum <file>` (argv only) and answers the digest it prints.
std::string sha256sum_of(const fs::path& file) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child writes its digest into the pipe instead of the test's own output. Its copy of the
  // read end is closed, since only the parent reads.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string path = file.string();
  char* argv[] = {const_cast<char*>("sha256sum"), path.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end before reading. While that end stays open, read() never
  // reports end of file and the loop below would hang.
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  // Checked only after the pipe is drained and closed, so a failed spawn leaks no descriptor. In
  // that case nothing holds the write end, the loop ends at once, and there is no child to wait
  // for.
  if (rc != 0) return {};
  int status = 0;
  // Reaps the child so that it does not stay behind as a zombie.
  waitpid(pid, &status, 0);
  // The tool prints the digest, then spaces and the file name, so the text before the first space
  // is the digest.
  return out.substr(0, out.find(' '));
}

// Makes repeatable content in which a misplaced block shows up. i * 131 alone would repeat every
// 256 bytes; i / 7 breaks that: byte 0 is 0, while byte 256 is (33536 + 36) & 0xFF = 36.
std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// Lists every entry of the folder, hidden ones included, so a leftover temporary file shows up in
// a comparison. The names are sorted because directory_iterator gives no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Sha256FileHex, MatchesSha256sum) {
  TempDir d;
  write_file(d.path() / "abc", "abc");
  // A fixed digest needs no outside tool, so this check still holds where sha256sum is not
  // installed.
  EXPECT_EQ(db::sha256_file_hex(d.path() / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Larger than one read buffer, and not a multiple of it.
  write_file(d.path() / "big.bin", pattern_bytes(3 * 1024 * 1024 + 12345));
  auto h = db::sha256_file_hex(d.path() / "big.bin");
  ASSERT_TRUE(h.has_value());
  // If sha256sum cannot be started, the helper answers an empty string and this fails rather than
  // passing unnoticed.
  EXPECT_EQ(*h, sha256sum_of(d.path() / "big.bin"));
  // A file that cannot be opened gives no value, not the digest of zero bytes.
  EXPECT_FALSE(db::sha256_file_hex(d.path() / "missing").has_value());
  EXPECT_FALSE(db::sha256_file_hex(d.path()).has_value());  // a folder cannot be read
}

TEST(SafeCopyFileBytes, CopiesAndReplaces) {
  TempDir d;
  std::string bytes = pattern_bytes(2 * 1024 * 1024 + 3);
  write_file(d.path() / "src.bin", bytes);
  write_file(d.path() / "dst.bin", "old content");
  auto n = db::safe_copy_file_bytes(d.path() / "src.bin", d.path() / "dst.bin");
  ASSERT_TRUE(n.ok()) << n.error();
  // The answer is the number of bytes copied, here 2097152 + 3 = 2097155.
  EXPECT_EQ(*n, bytes.size());
  EXPECT_EQ(read_file(d.path() / "dst.bin"), bytes);
  // The full listing shows that the copy leaves no helper file beside the target.
  EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"dst.bin", "src.bin"}));
}

TEST(SafeCopyFileBytes, FailedCopyNeverLeavesAPartialTarget) {
  TempDir d;
  fs::create_directories(d.path() / "src_dir");
  fs::create_directories(d.path() / "out");
  // A folder opens but cannot be read: both the system copy and the byte copy fail.
  auto failed = db::safe_copy_file_bytes(d.path() / "src_dir", d.path() / "out" / "dst.bin");
  EXPECT_FALSE(failed.ok());
  // The folder must be empty, which rules out a temporary file as well as a partial dst.bin.
  EXPECT_TRUE(names_in(d.path() / "out").empty());

  // A failed copy over an existing file leaves that file as it was.
  write_file(d.path() / "out" / "dst.bin", "complete earlier copy");
  EXPECT_FALSE(db::safe_copy_file_bytes(d.path() / "missing", d.path() / "out" / "dst.bin").ok());
  EXPECT_EQ(read_file(d.path() / "out" / "dst.bin"), "complete earlier copy");
  EXPECT_EQ(names_in(d.path() / "out"), std::vector<std::string>{"dst.bin"});
}

TEST(SanitizeVaultFilename, ReplacesUnsafeCharactersAndTrims) {
  struct Case {
    std::string in, want;
  };
  // Outer spaces go, and each refused character becomes one underscore: \" a:b?.pdf \" gives
  // \"a_b_.pdf\". The trailing newline is replaced, not trimmed. U+0085 takes two bytes in UTF-8
  // but yields one underscore, so replacing works on characters, not bytes. The wide space U+3000
  // is trimmed like a plain one. Empty results, \".\" and \"..\" fall back to \"source_file\",
  // while \"...\" is an ordinary name and stays.
  for (const Case& k : {Case{" a:b?.pdf ", "a_b_.pdf"}, Case{"x.pdf\n", "x.pdf_"},
                        Case{"   ", "source_file"}, Case{"", "source_file"},
                        Case{"\"*/<>|\\", "_______"}, Case{"报告*终稿.docx", "报告_终稿.docx"},
                        Case{"a\u0085b", "a_b"}, Case{"\u3000名\u3000", "名"},
                        Case{"..", "source_file"}, Case{".", "source_file"}, Case{"...", "..."}}) {
    EXPECT_EQ(db::sanitize_vault_filename(k.in), k.want) << "[" << k.in << "]";
  }
}

TEST(RelPosixFromVault, InsideOnly) {
  TempDir d;
  fs::path vault = d.path() / "v";
  write_file(vault / "a" / "b.txt", "x");
  write_file(d.path() / "outside.txt", "x");
  // The vault is handed over in canonical form, so a temporary folder reached through a symlink
  // still compares equal.
  fs::path cv = fs::canonical(vault);
  // The path is resolved before it is compared, so the detour through \"..\" disappears from the
  // answer.
  EXPECT_EQ(db::rel_posix_from_vault(vault / "a" / ".." / "a" / "b.txt", cv), "a/b.txt");
  EXPECT_FALSE(db::rel_posix_from_vault(d.path() / "outside.txt", cv).has_value());
  // The vault folder itself has no relative path to store, so it counts as not inside.
  EXPECT_FALSE(db::rel_posix_from_vault(vault, cv).has_value());
  EXPECT_FALSE(db::rel_posix_from_vault(vault / "missing", cv).has_value());
  write_file(d.path() / "v2" / "c.txt", "x");  // shares a text prefix, not a folder
  EXPECT_FALSE(db::rel_posix_from_vault(d.path() / "v2" / "c.txt", cv).has_value());
}

TEST(ReadQaInputPath, ReadsRunConfigInput) {
  TempDir d;
  fs::path vault = d.path();
  write_file(vault / "runs" / "r1" / "qa_report.json",
             R"({"run_config": {"input": "  /data/原件.pdf "}})");
  write_file(vault / "runs" / "r2" / "qa_report.json", R"({"run_config": {"input": 5}})");
  write_file(vault / "runs" / "r3" / "qa_report.json", "not json");
  // The report is looked up in the folder of the Markdown file, so runs/r1/doc.md leads to
  // runs/r1/qa_report.json. doc.md itself need not exist. Blanks around both the given path and
  // the stored input are dropped.
  EXPECT_EQ(db::read_qa_input_path(vault, std::string(" runs/r1/doc.md ")),
            fs::path("/data/原件.pdf"));
  // In turn: no path, a blank one, an input that is not a string, a report that is not JSON, a
  // missing folder, and three paths that are not plain relative ones. The absolute path names the
  // folder of r1's valid report, so it is refused for its form and not because nothing is there.
  for (const std::optional<std::string>& md :
       {std::optional<std::string>{}, std::optional<std::string>{"  "},
        std::optional<std::string>{"runs/r2/doc.md"}, std::optional<std::string>{"runs/r3/doc.md"},
        std::optional<std::string>{"runs/none/doc.md"},
        std::optional<std::string>{"../runs/r1/doc.md"},
        std::optional<std::string>{(vault / "runs/r1/doc.md").string()},
        std::optional<std::string>{"x/../../runs/r1/doc.md"}}) {
    EXPECT_FALSE(db::read_qa_input_path(vault, md).has_value()) << md.value_or("<none>");
  }
}

TEST(PathComponentChecks, CaseIdsAndDigests) {
  EXPECT_TRUE(db::is_safe_case_id("case_0123abcd4567"));
  // The prefix alone is not enough, and separators, spaces, dots and non-ASCII bytes are refused,
  // because an id becomes a folder name in the repair below.
  for (const char* bad :
       {"", "case_", "case_../x", "case_a/b", "x_123", "case_a b", "..", "case_\xE4\xB8\xAD"}) {
    EXPECT_FALSE(db::is_safe_case_id(bad)) << bad;
  }
  // Exactly 64 lower-case hex digits pass; upper case and 63 digits do not.
  EXPECT_TRUE(db::is_sha256_hex(std::string(64, 'a')));
  EXPECT_FALSE(db::is_sha256_hex(std::string(64, 'A')));
  EXPECT_FALSE(db::is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(
      db::is_sha256_hex("../../../../../../../../../../../../../../../../../../../../etc/x"));
}

TEST(CloudPlaceholders, NamesAndSparseFiles) {
  struct Case {
    const char* name;
    std::optional<std::string> want;
  };
  // A stub name is a dot, the real name and \".icloud\" in any case. The real name may not be
  // empty or start with a dot, so \"..x.icloud\" gives nothing, and without the leading dot the
  // name is an ordinary file's.
  for (const Case& k :
       {Case{".Report.pdf.icloud", "Report.pdf"}, Case{".notes.ICLOUD", "notes"},
        Case{".a.icloud", "a"}, Case{"..x.icloud", std::nullopt}, Case{".icloud", std::nullopt},
        Case{"..icloud", std::nullopt}, Case{"Report.pdf.icloud", std::nullopt}}) {
    EXPECT_EQ(db::unwrap_icloud_stub_filename(k.name), k.want) << k.name;
  }
  TempDir d;
  write_file(d.path() / ".Report.pdf.icloud", "stub");
  // Report.pdf does not exist here; the stub beside it is what makes its path a placeholder.
  EXPECT_TRUE(db::is_cloud_placeholder_path(d.path() / "Report.pdf"));
  write_file(d.path() / "empty", "");
  // An empty file may hold no blocks either, so a block count of zero is not enough by itself.
  EXPECT_FALSE(db::is_cloud_placeholder_path(d.path() / "empty"));
  fs::path sparse = d.path() / "sparse";
  write_file(sparse, "");
  fs::resize_file(sparse, 8192);
  struct stat st {};
  ASSERT_EQ(stat(sparse.c_str(), &st), 0);
  // Some file systems allocate blocks even for a file that was only extended. The expectation
  // applies just where the file really has none.
  if (st.st_blocks == 0) {
    EXPECT_TRUE(db::is_cloud_placeholder_path(sparse));
  }
  fs::path small = d.path() / "small";
  write_file(small, "");
  // Together with the 8192-byte case this puts the lower size limit for a placeholder above 4095
  // bytes.
  fs::resize_file(small, 4095);
  EXPECT_FALSE(db::is_cloud_placeholder_path(small));
}

// --- the re-homing repair ---------------------------------------------------------

struct Rehome {
  // Must stay ahead of outside, whose initializer reads v.dir; members are initialized in the
  // order they are declared.
  Vault v;
  db::Connection c;
  fs::path canon;
  fs::path copies;
  fs::path outside = v.dir.path() / "elsewhere";
  Rehome() {
    // The schema comes first, since the insert below needs its tables. EXPECT is used because
    // ASSERT returns from the function, which a constructor does not allow.
    EXPECT_TRUE(db::ensure_schema(v.db, v.root).ok());
    c = open(v.db);
    canon = fs::canonical(v.root);
    copies = v.db.parent_path() / "sources";
    exec(c, "INSERT INTO cases (id, name) VALUES ('case_0123abcd4567', 'A')");
  }
  // Adds a raw_files row exactly as given, without checking path or hash, so a test can store a
  // stale digest or an unsafe case id. A failed ASSERT in here leaves only this helper; the test
  // goes on.
  void add_raw(const std::string& id, const std::string& case_id,
               const std::optional<std::string>& name, const std::string& rel,
               const std::string& hash, const std::string& type = "pdf") {
    // Any other case gets its parent row first, so that the raw file has a case to refer to. OR
    // IGNORE lets several files share it.
    if (case_id != "case_0123abcd4567") {
      auto cs = c.prepare("INSERT OR IGNORE INTO cases (id, name) VALUES (?1, 'x')");
      cs->bind(1, case_id);
      ASSERT_TRUE(cs->run().ok());
    }
    auto st = c.prepare(
        "INSERT INTO raw_files (id, case_id, file_name, file_rel_path, file_hash, file_type) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    st->bind_all(id, case_id, name, rel, hash, type);
    ASSERT_TRUE(st->run().ok());
  }
  std::string rel_of(const std::string& id) {
    return scalar(c, "SELECT file_rel_path FROM raw_files WHERE id = '" + id + "'");
  }
  void heal() { db::heal_external_sources_and_page_images(c, v.root, canon, copies); }
};

TEST(RehomeSources, CopiesAMatchingExternalFileIntoTheVault) {
  Rehome r;
  write_file(r.outside / "in.pdf", "pdf bytes");
  std::string hash = *db::sha256_file_hex(r.outside / "in.pdf");
  // An absolute path in file_rel_path is what marks the file as lying outside the vault.
  r.add_raw("rf1", "case_0123abcd4567", " a:b?.pdf ", (r.outside / "in.pdf").string(), hash);
  r.heal();
  // The target folder is built from the case id and the first 12 digits of the hash, and the file
  // takes the sanitized form of its stored name.
  std::string want = "out/vault/sources/case_0123abcd4567/" + hash.substr(0, 12) + "/a_b_.pdf";
  EXPECT_EQ(r.rel_of("rf1"), want);
  EXPECT_EQ(read_file(r.v.root / want), "pdf bytes");
  r.heal();  // nothing left to do
  EXPECT_EQ(r.rel_of("rf1"), want);
}

TEST(RehomeSources, LeavesRowsWithoutAVerifiedSourceAlone) {
  Rehome r;
  write_file(r.outside / "edited.pdf", "changed since import");
  // A well-formed digest that does not match the file's bytes, as if the file had been edited
  // after import.
  std::string stale = std::string(64, 'a');
  r.add_raw("edited", "case_0123abcd4567", "e.pdf", (r.outside / "edited.pdf").string(), stale);
  write_file(r.outside / "short.pdf", "x");
  // The first 15 digits are correct, yet a shortened digest does not count as proof of the
  // content.
  r.add_raw("short", "case_0123abcd4567", "s.pdf", (r.outside / "short.pdf").string(),
            db::sha256_file_hex(r.outside / "short.pdf")->substr(0, 15));
  r.heal();
  EXPECT_EQ(r.rel_of("edited"), (r.outside / "edited.pdf").string());
  EXPECT_EQ(r.rel_of("short"), (r.outside / "short.pdf").string());
  // Refused rows must not even cause the sources folder to be created.
  EXPECT_FALSE(fs::exists(r.copies));
}

TEST(RehomeSources, UnsafeCaseIdNeverBecomesAPath) {
  Rehome r;
  write_file(r.outside / "in.pdf", "bytes");
  // The digest is correct, so the case id is the one reason left for refusing this row.
  std::string hash = *db::sha256_file_hex(r.outside / "in.pdf");
  r.add_raw("evil", "../../../escape", "in.pdf", (r.outside / "in.pdf").string(), hash);
  r.heal();
  EXPECT_EQ(r.rel_of("evil"), (r.outside / "in.pdf").string());
  EXPECT_FALSE(fs::exists(r.v.dir.path() / "escape"));
  EXPECT_FALSE(fs::exists(r.copies));
}

TEST(RehomeSources, ATruncatedEarlierCopyIsReplacedNotReused) {
  Rehome r;
  std::string bytes = pattern_bytes(100000);
  write_file(r.outside / "in.pdf", bytes);
  std::string hash = *db::sha256_file_hex(r.outside / "in.pdf");
  // Spells out the path the repair will choose, so that the damaged copy is already waiting there.
  fs::path dest = r.copies / "case_0123abcd4567" / hash.substr(0, 12) / "in.pdf";
  write_file(dest, bytes.substr(0, 4096));  // what an interrupted copy left behind
  r.add_raw("rf", "case_0123abcd4567", "in.pdf", (r.outside / "in.pdf").string(), hash);
  r.heal();
  // 4096 of 100000 bytes were in place, so the existence of the target is no reason to skip the
  // copy.
  EXPECT_EQ(read_file(dest), bytes);
  EXPECT_EQ(r.rel_of("rf"), *db::rel_posix_from_vault(dest, r.canon));
}

TEST(RehomePageImages, CopiesImagesBesideTheDocumentsMarkdown) {
  Rehome r;
  write_file(r.v.root / "out/vault/sources/case_0123abcd4567/img/scan.PNG", "png bytes");
  // The stored hash does not match the image's bytes, and its pages are still filled in: this step
  // does not depend on the digest.
  r.add_raw("img", "case_0123abcd4567", "scan.PNG",
            "out/vault/sources/case_0123abcd4567/img/scan.PNG", std::string(64, 'b'), "image");
  write_file(r.v.root / "out/vault/sources/case_0123abcd4567/img/scan.tif", "tif bytes");
  r.add_raw("tif", "case_0123abcd4567", "scan.tif",
            "out/vault/sources/case_0123abcd4567/img/scan.tif", std::string(64, 'c'), "image");
  exec(r.c,
       "INSERT INTO documents (id, case_id, raw_file_id, markdown_rel_path) VALUES "
       "('d1', 'case_0123abcd4567', 'img', 'runs/r1/doc.md'), ('d2', 'case_0123abcd4567', 'tif', "
       "'runs/r2/doc.md')");
  // Covers page number 0, padding, a number wider than four digits, an empty image path and a TIFF
  // source.
  exec(r.c,
       "INSERT INTO pages (id, case_id, doc_id, raw_file_id, seq_page_num, image_rel_path) VALUES "
       "('p0', 'case_0123abcd4567', 'd1', 'img', 0, '/gone/p0.png'), "
       "('p12', 'case_0123abcd4567', 'd1', 'img', 12, '/gone/p12.png'), "
       "('p12345', 'case_0123abcd4567', 'd1', 'img', 12345, ''), "
       "('ptif', 'case_0123abcd4567', 'd2', 'tif', 1, '/gone/t.tif')");
  r.heal();
  auto img = [&](const char* id) {
    return scalar(r.c, std::string("SELECT image_rel_path FROM pages WHERE id = '") + id + "'");
  };
  // Page 0 is counted as page 1. Numbers are padded to at least four digits, so 12 gives 0012 and
  // 12345 stays whole, and the extension .PNG becomes .png.
  EXPECT_EQ(img("p0"), "runs/r1/_pages/page-0001.png");
  EXPECT_EQ(img("p12"), "runs/r1/_pages/page-0012.png");
  EXPECT_EQ(img("p12345"), "runs/r1/_pages/page-12345.png");
  // A TIFF is not copied as a page image, so the row keeps its old path even though that file is
  // gone.
  EXPECT_EQ(img("ptif"), "/gone/t.tif");
  EXPECT_EQ(read_file(r.v.root / "runs/r1/_pages/page-0012.png"), "png bytes");
}

}  // namespace

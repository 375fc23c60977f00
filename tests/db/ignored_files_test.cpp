// The ignore list and the ingest bookkeeping, on a real database in a temp vault.
#include "db/ignored_files.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <thread>

#include "files/file_ops.h"
#include "platform/dataless.h"
#include "support/case_fixture.h"

namespace {

using db_test::CaseDb;
using db_test::fs::path;

// Computes the expected digest straight from OpenSSL, apart from the code under test. Each byte
// becomes two lower-case digits, high half first: 0xba gives \"ba\".
std::string sha_text(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

// A database that already holds case_a, with a shortcut for adding to its ignore list. The
// shortcut answers the whole list after the call, not just the new entries. A failure is recorded
// and answered as an empty list, so a test should check the size before it indexes.
struct IgnoreEnv : CaseDb {
  IgnoreEnv() { add_case("case_a"); }
  std::vector<db::IgnoredFileEntry> ignore(std::vector<db::IgnoreFileInput> in) {
    auto r = db::ignore_case_files(path(), "case_a", in);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : std::vector<db::IgnoredFileEntry>{};
  }
};

const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

TEST(IgnoredFiles, SameHashTwiceKeepsOneRowWithTheLatestNameAndMovesItToTheTop) {
  IgnoreEnv env;
  env.ignore({{kHashA, "first.pdf", "/x/first.pdf"}});
  // Times are stored to the second, so entries added in quick succession could tie. Setting them
  // back to 2000 and 2001 makes the order certain: unless the second ignore of kHashA renews its
  // time, it would stay below kHashB.
  env.exec("UPDATE case_ignored_files SET created_at = '2000-01-01 00:00:00'");
  env.ignore({{kHashB, "other.pdf", ""}});
  env.exec("UPDATE case_ignored_files SET created_at = '2001-01-01 00:00:00' WHERE file_hash = '" +
           kHashB + "'");
  auto list = env.ignore({{kHashA, "second.pdf", "/y/second.pdf"}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].file_hash, kHashA);
  EXPECT_EQ(list[0].file_name, "second.pdf");
  EXPECT_EQ(list[0].file_path, "/y/second.pdf");
  ASSERT_TRUE(list[0].created_at);
  EXPECT_EQ(list[0].created_at->size(), 19u);  // YYYY-MM-DD HH:MM:SS
  EXPECT_EQ(list[1].file_hash, kHashB);
}

TEST(IgnoredFiles, HashIsTrimmedAndLowerCasedAndUnignoreMatchesAnyCase) {
  IgnoreEnv env;
  std::string upper(64, 'C');
  // Hash and name are both given with blanks around them, and the hash in upper case, to show what
  // is cleaned before storing.
  auto list = env.ignore({{"  " + upper + " ", " a.pdf ", ""}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].file_hash, std::string(64, 'c'));
  EXPECT_EQ(list[0].file_name, "a.pdf");
  // The stored hash is lower case by now, so the upper-case argument has to be folded before it is
  // compared.
  auto after = db::unignore_case_file(env.path(), "case_a", upper);
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_TRUE(after->empty());
  // Not on the list: the unchanged (empty) list.
  auto again = db::unignore_case_file(env.path(), "case_a", kHashB);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
}

TEST(IgnoredFiles, InputWithoutHashOrPathIsSkipped) {
  IgnoreEnv env;
  // An entry with nothing to identify it is passed over and the call still succeeds; the helper
  // would record an error otherwise.
  auto list = env.ignore({{"", "nothing.pdf", ""}});
  EXPECT_TRUE(list.empty());
}

TEST(IgnoredFiles, IdentityFromThePathDependsOnWhatCanBeRead) {
  IgnoreEnv env;
  path dir = env.vault.dir.path() / "files";
  db_test::write_file(dir / "report.pdf", "content of the report");
  db_test::write_file(dir / ".stub.pdf.icloud", "stub");
  // A sparse file of 8 KiB with no blocks is a local file here, and a cloud placeholder on a
  // file system that fetches files on demand (a cloud drive's).
  {
    db_test::write_file(dir / "sparse.pdf", "");
    // Extending an empty file with truncate writes no data, which leaves a file with a size but no
    // blocks.
    ASSERT_EQ(::truncate((dir / "sparse.pdf").c_str(), 8192), 0);
    db_test::write_file(dir / "local sparse.pdf", "");
    ASSERT_EQ(::truncate((dir / "local sparse.pdf").c_str(), 8192), 0);
    // Must run before the object below is made: from then on a file without blocks in this folder
    // counts as a placeholder.
    EXPECT_EQ(db::ignore_identity_for_path(dir / "local sparse.pdf"),
              *files::sha256_file_hex(dir / "local sparse.pdf"));
  }
  // Has to stay alive through the loop, since it is what makes dir act as a file system that
  // fetches on demand.
  platform::OnDemandFileSystemForTesting cloud(dir);
  db_test::write_file(dir / "big.bin", "");
  // One byte past 64 MiB: 67108864 + 1 = 67108865.
  ASSERT_EQ(::truncate((dir / "big.bin").c_str(), (64ll << 20) + 1), 0);

  struct Case {
    std::string file;
    // True where the identity is the SHA-256 of the bytes, false where it is a \"meta_\"
    // fingerprint made without reading them. For stub.pdf only the hidden .stub.pdf.icloud exists.
    bool content_hash;
  } cases[] = {{"report.pdf", true},
               {"missing.pdf", false},
               {"big.bin", false},
               {"sparse.pdf", false},
               {"stub.pdf", false}};
  for (const auto& c : cases) {
    std::string id = db::ignore_identity_for_path(dir / c.file);
    // Both kinds of identity have the same length; a fingerprint is \"meta_\" plus 59 digits, 5 +
    // 59 = 64.
    EXPECT_EQ(id.size(), 64u) << c.file;
    if (c.content_hash) {
      EXPECT_EQ(id, *files::sha256_file_hex(dir / c.file)) << c.file;
    } else {
      EXPECT_EQ(id.rfind("meta_", 0), 0u) << c.file << " " << id;
    }
  }
  // With hash and name both empty, each is worked out from the path.
  auto list = env.ignore({{"", "", (dir / "report.pdf").string()}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].file_name, "report.pdf");  // the name comes from the path
  EXPECT_EQ(list[0].file_hash, *files::sha256_file_hex(dir / "report.pdf"));
  list = env.ignore({{kHashA, "", ""}});
  // An entry with neither name nor path is listed as \"ignored_file\". Its place is left open, as
  // the check looks at both rows.
  EXPECT_EQ(list[0].file_name == "ignored_file" || list[1].file_name == "ignored_file", true);
}

TEST(IgnoredFiles, FingerprintOfAnUnreadablePathIsTheDigestOfPathZeroZero) {
  const std::string p = "/definitely/not/here.pdf";
  // A path that cannot be read still gets a stable identity: the text hashed is the path followed
  // by \"|0|0\", and the first 59 digits are kept.
  EXPECT_EQ(db::meta_fingerprint_for_path(p), "meta_" + sha_text(p + "|0|0").substr(0, 59));
  EXPECT_TRUE(db::is_meta_fingerprint(db::meta_fingerprint_for_path(p)));
}

TEST(IgnoredFiles, FailedInsertLeavesNoneOfTheCallsRows) {
  IgnoreEnv env;
  // The trigger lets the first row in and refuses the second. RAISE(ABORT) undoes just the
  // statement that failed, so a count of 0 below shows that the call rolls back its earlier insert
  // as well.
  env.exec(
      "CREATE TRIGGER refuse_bad BEFORE INSERT ON case_ignored_files WHEN NEW.file_name = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto r = db::ignore_case_files(
      env.path(), "case_a",
      {{kHashA, "one", ""}, {kHashB, "bad", ""}, {std::string(64, 'd'), "three", ""}});
  ASSERT_FALSE(r.ok());
  // The engine's message follows the fixed words, so the cause is not lost.
  EXPECT_EQ(r.error(), "记录永久忽略文件失败: refused by test");
  EXPECT_EQ(env.scalar("SELECT COUNT(*) FROM case_ignored_files"), "0");
}

TEST(IgnoredFiles, SameSecondListsByNameAscending) {
  IgnoreEnv env;
  auto list = env.ignore({{kHashA, "zeta.pdf", ""}, {kHashB, "alpha.pdf", ""}});
  // With equal times only the name can decide. zeta.pdf was added first, so insertion order would
  // give the opposite result.
  env.exec("UPDATE case_ignored_files SET created_at = '2020-01-01 00:00:00'");
  auto again = db::list_case_ignored_files(env.path(), "case_a");
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(again->size(), 2u);
  EXPECT_EQ((*again)[0].file_name, "alpha.pdf");
  EXPECT_EQ((*again)[1].file_name, "zeta.pdf");
}

TEST(IgnoredFiles, DeletingTheProjectRemovesItsList) {
  IgnoreEnv env;
  env.ignore({{kHashA, "a.pdf", ""}});
  // Nothing here touches case_ignored_files directly; deleting the case has to take its rows
  // along.
  env.exec("DELETE FROM cases WHERE id = 'case_a'");
  EXPECT_EQ(env.scalar("SELECT COUNT(*) FROM case_ignored_files"), "0");
}

TEST(IgnoredFiles, JsonKeysInOrderAndNullTime) {
  db::IgnoredFileEntry e{"case_a", kHashA, "n", "", std::nullopt};
  // Comparing the dumped text fixes the order of the keys too, and shows that a missing time is
  // written as null instead of being left out.
  EXPECT_EQ(db::to_json(e).dump(), R"({"case_id":"case_a","file_hash":")" + kHashA +
                                       R"(","file_name":"n","file_path":"","created_at":null})");
}

TEST(IgnoredFiles, ReaderNeedsTheFileName) {
  // A missing file_name, or one that is not a string, is an error. A null file_path reads as empty
  // text, and file_hash may be absent.
  EXPECT_FALSE(db::read_ignore_file_input(common::Json{{"file_hash", "x"}}).ok());
  auto ok = db::read_ignore_file_input(common::Json{{"file_name", "a"}, {"file_path", nullptr}});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->file_path, "");
  EXPECT_FALSE(db::read_ignore_file_input(common::Json{{"file_name", 3}}).ok());
}

TEST(IgnoredFiles, ScanSetsReadHashesPathsAndSizes) {
  IgnoreEnv env;
  path dir = env.vault.dir.path() / "real";
  db_test::write_file(dir / "x.pdf", "x");
  ::symlink((dir / "x.pdf").c_str(), (dir / "link.pdf").c_str());
  // The second entry has a blank path, which must add nothing to the path set, and an upper-case
  // fingerprint, which must come back in lower case.
  env.ignore({{kHashA, "a", (dir / "link.pdf").string()}, {"META_ABC", "m", "  "}});
  auto hashes = db::list_case_ignored_hashes(env.path(), "case_a");
  ASSERT_TRUE(hashes.ok());
  EXPECT_TRUE(hashes->count(kHashA));
  EXPECT_TRUE(hashes->count("meta_abc"));
  auto paths = db::list_case_ignored_paths(env.path(), "case_a");
  EXPECT_TRUE(paths.count((dir / "link.pdf").string()));
  EXPECT_TRUE(paths.count((dir / "x.pdf").string()));  // its canonical form too
  EXPECT_EQ(paths.size(), 2u);

  // r3 and r4 have an empty and a NULL hash, so neither their hashes nor their sizes may appear in
  // the results.
  env.exec(
      "INSERT INTO raw_files (id, case_id, file_hash, file_size) VALUES "
      "('r1', 'case_a', 'ABCD', 10), ('r2', 'case_a', 'ef', 20), ('r3', 'case_a', '', NULL), "
      "('r4', 'case_a', NULL, 0)");
  auto ingested = db::list_case_ingested_hashes(env.path(), "case_a");
  ASSERT_TRUE(ingested.ok());
  EXPECT_EQ(*ingested, (std::unordered_set<std::string>{"abcd", "ef"}));
  auto sizes = db::list_case_ingested_sizes(env.path(), "case_a");
  EXPECT_EQ(sizes.sizes, (std::unordered_set<std::uint64_t>{10, 20}));
  EXPECT_FALSE(sizes.sizes_incomplete);  // unhashed rows do not count
  env.exec(
      "INSERT INTO raw_files (id, case_id, file_hash, file_size) VALUES ('r5', 'case_a', 'aa', "
      "NULL)");
  // r5 has a hash but no size, so the set of sizes no longer covers every hashed file. The flag
  // says so, and the two known sizes remain.
  sizes = db::list_case_ingested_sizes(env.path(), "case_a");
  EXPECT_TRUE(sizes.sizes_incomplete);
  EXPECT_EQ(sizes.sizes.size(), 2u);
}

TEST(IgnoredFiles, UnopenableDatabaseAnswersTheOpenErrorOrEmptySets) {
  db_test::TempDir t;
  db_test::write_file(t.path() / "blocker", "a file where a folder should be");
  // A regular file stands where a parent folder is needed, so creating the database's folder fails
  // whatever rights the test runs with.
  path bad = t.path() / "blocker" / "sub" / "x.db";
  auto r = db::list_case_ignored_files(bad, "case_a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("创建数据库目录失败: ", 0), 0u) << r.error();
  // These two answer plain sets without an error, so a database that cannot be opened looks the
  // same as an empty list.
  EXPECT_TRUE(db::list_case_ignored_paths(bad, "case_a").empty());
  EXPECT_TRUE(db::list_case_ingested_sizes(bad, "case_a").sizes.empty());
}

}  // namespace

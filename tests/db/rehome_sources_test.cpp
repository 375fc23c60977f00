// The repair that moves source files stored outside the vault, and the page images of image
// sources, into the vault.
#include "db/repairs.h"

#include <gtest/gtest.h>

#include "db/schema.h"
#include "files/file_ops.h"
#include "support/db_test_env.h"

namespace {

using namespace db_test;
namespace fs = std::filesystem;

// Repeatable file content for size and copy checks. The i / 7 term keeps the bytes from repeating
// every 256 positions; for example i = 7 gives 917 + 1 = 918, whose low byte is 150.
std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// A vault with a checked schema, one project and a folder for files outside the vault. `outside`
// is initialised from `v`, so `v` must stay declared before it.
struct Rehome {
  Vault v;
  db::Connection c;
  fs::path canon;
  fs::path copies;
  fs::path outside = v.dir.path() / "elsewhere";
  Rehome() {
    EXPECT_TRUE(db::ensure_schema(v.db, v.root).ok());
    // The connection is opened after the schema check, so the tables exist for the insert below.
    c = open(v.db);
    canon = fs::canonical(v.root);
    copies = v.db.parent_path() / "sources";
    exec(c, "INSERT INTO cases (id, name) VALUES ('case_0123abcd4567', 'A')");
  }
  // Adds a source file row with whatever path and hash the test gives, matching the disk or not.
  // An ASSERT in here leaves only this helper, not the calling test.
  void add_raw(const std::string& id, const std::string& case_id,
               const std::optional<std::string>& name, const std::string& rel,
               const std::string& hash, const std::string& type = "pdf") {
    // A project other than the fixture's gets its own row first, so that the source file has a
    // project to belong to. OR IGNORE lets several files share it.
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
  // The repair hands nothing back here, so the tests judge it by the stored paths and the files on
  // disk.
  void heal() { db::heal_external_sources_and_page_images(c, v.root, canon, copies); }
};

TEST(RehomeSources, CopiesAMatchingExternalFileIntoTheVault) {
  Rehome r;
  write_file(r.outside / "in.pdf", "pdf bytes");
  std::string hash = *files::sha256_file_hex(r.outside / "in.pdf");
  // The name has outer spaces and two characters the copy's name replaces: " a:b?.pdf " becomes
  // a_b_.pdf.
  r.add_raw("rf1", "case_0123abcd4567", " a:b?.pdf ", (r.outside / "in.pdf").string(), hash);
  r.heal();
  // The copy's folder is the project id, then the first 12 hex digits of the content hash. The row
  // stores the path relative to the vault root.
  std::string want = "out/vault/sources/case_0123abcd4567/" + hash.substr(0, 12) + "/a_b_.pdf";
  EXPECT_EQ(r.rel_of("rf1"), want);
  EXPECT_EQ(read_file(r.v.root / want), "pdf bytes");
  // The row now holds a path inside the vault, so a second run must leave it as it is.
  r.heal();  // nothing left to do
  EXPECT_EQ(r.rel_of("rf1"), want);
}

TEST(RehomeSources, LeavesRowsWithoutAVerifiedSourceAlone) {
  Rehome r;
  write_file(r.outside / "edited.pdf", "changed since import");
  // A hash of full length that is not the file's: the content differs from what the row recorded,
  // so the file must not be taken for the original.
  std::string stale = std::string(64, 'a');
  r.add_raw("edited", "case_0123abcd4567", "e.pdf", (r.outside / "edited.pdf").string(), stale);
  write_file(r.outside / "short.pdf", "x");
  // The first 15 digits of the true hash. A matching prefix is not enough proof of the content.
  r.add_raw("short", "case_0123abcd4567", "s.pdf", (r.outside / "short.pdf").string(),
            files::sha256_file_hex(r.outside / "short.pdf")->substr(0, 15));
  r.heal();
  EXPECT_EQ(r.rel_of("edited"), (r.outside / "edited.pdf").string());
  EXPECT_EQ(r.rel_of("short"), (r.outside / "short.pdf").string());
  // With no row accepted, not even the folder for copies is made.
  EXPECT_FALSE(fs::exists(r.copies));
}

TEST(RehomeSources, UnsafeCaseIdNeverBecomesAPath) {
  Rehome r;
  write_file(r.outside / "in.pdf", "bytes");
  std::string hash = *files::sha256_file_hex(r.outside / "in.pdf");
  // File and hash match here, so only the project id, which would climb out of the folder when
  // used as a path part, can stop the copy.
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
  std::string hash = *files::sha256_file_hex(r.outside / "in.pdf");
  // The very path the repair will choose, so that it meets the partial file there.
  fs::path dest = r.copies / "case_0123abcd4567" / hash.substr(0, 12) / "in.pdf";
  write_file(dest, bytes.substr(0, 4096));  // what an interrupted copy left behind
  r.add_raw("rf", "case_0123abcd4567", "in.pdf", (r.outside / "in.pdf").string(), hash);
  r.heal();
  // The whole content must be back. Reusing a file because it exists would leave 4096 of the
  // 100000 bytes.
  EXPECT_EQ(read_file(dest), bytes);
  EXPECT_EQ(r.rel_of("rf"), *files::rel_posix_from_vault(dest, r.canon));
}

TEST(RehomePageImages, CopiesImagesBesideTheDocumentsMarkdown) {
  Rehome r;
  // The upper-case extension checks that the type is recognised whatever its case; the page copies
  // get a lower-case .png.
  write_file(r.v.root / "out/vault/sources/case_0123abcd4567/img/scan.PNG", "png bytes");
  // The hash is made up. The file is already inside the vault, and the page images are copied all
  // the same.
  r.add_raw("img", "case_0123abcd4567", "scan.PNG",
            "out/vault/sources/case_0123abcd4567/img/scan.PNG", std::string(64, 'b'), "image");
  write_file(r.v.root / "out/vault/sources/case_0123abcd4567/img/scan.tif", "tif bytes");
  r.add_raw("tif", "case_0123abcd4567", "scan.tif",
            "out/vault/sources/case_0123abcd4567/img/scan.tif", std::string(64, 'c'), "image");
  exec(r.c,
       "INSERT INTO documents (id, case_id, raw_file_id, markdown_rel_path) VALUES "
       "('d1', 'case_0123abcd4567', 'img', 'runs/r1/doc.md'), ('d2', 'case_0123abcd4567', 'tif', "
       "'runs/r2/doc.md')");
  // The page numbers cover the naming rule: 0, a short number and one longer than the padding.
  // p12345 has an empty path where the others have a dead one, and both kinds are replaced.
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
  // Page 0 is named as page 1. Numbers are padded to four digits, so 12 gives 0012, while 12345
  // keeps its five.
  EXPECT_EQ(img("p0"), "runs/r1/_pages/page-0001.png");
  EXPECT_EQ(img("p12"), "runs/r1/_pages/page-0012.png");
  EXPECT_EQ(img("p12345"), "runs/r1/_pages/page-12345.png");
  // A TIFF source gives no page copy, and the page keeps its old path.
  EXPECT_EQ(img("ptif"), "/gone/t.tif");
  EXPECT_EQ(read_file(r.v.root / "runs/r1/_pages/page-0012.png"), "png bytes");
}

}  // namespace

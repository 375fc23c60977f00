// The import candidate scan over real folders: folder and name rules, stubs, the reading
// budget, de-duplication, ignored and ingested files, manifests, archives and link cycles.
#include "importing/import_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "db/ignored_files.h"
#include "files/export_manifest.h"
#include "files/file_ops.h"
#include "import_fake_cli.h"
#include "importing/scan_rules.h"

namespace {

namespace fs = std::filesystem;
using import_test::FakeVault;
using import_test::write_bytes;
using importing::ImportCandidate;

// Adding case_a here gives the tests that pass that id, or insert raw_files rows for it, a project
// to refer to. Tests that pass no id scan without one.
struct ScanEnv : FakeVault {
  ScanEnv() { db.add_case("case_a"); }
  fs::path f(const std::string& rel) const { return work / rel; }
  // Distinct content unless given: equal content would be de-duplicated.
  void put(const std::string& rel, std::optional<std::string> bytes = std::nullopt) const {
    // The fallback content is the file's own relative path, so put("root/05_sub/c.pdf") stores
    // that text. It is never empty either, which keeps default files clear of the empty-file rule.
    write_bytes(f(rel), bytes ? *bytes : rel);
  }
  // With the default null application archives are not unpacked. A test that needs their members
  // has to pass env.app().
  std::vector<ImportCandidate> scan(const std::vector<std::string>& paths,
                                    std::optional<std::string> case_id = std::nullopt,
                                    const state::AppState* app = nullptr) const {
    return importing::scan_import_paths_for_case(paths, db.path(), case_id, app);
  }
};

// Keeps the order of the scan, so comparing the result checks sorting as well as membership.
std::vector<std::string> names(const std::vector<ImportCandidate>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.file_name);
  return out;
}

using Names = std::vector<std::string>;

TEST(ImportScan, SkippedFoldersAndTheirFilesChosenDirectly) {
  ScanEnv env;
  // The four a.pdf files differ in content, so when none of them is offered it is the folder rule
  // at work and not de-duplication.
  for (const char* d : {"work", "_pages", "__pycache__", "Tamsard交付"})
    env.put(std::string("root/") + d + "/a.pdf");
  // The same folder name is judged by where it stands: 05_sub under 97_old is skipped and b.pdf
  // with it, while 05_sub directly under root is walked and gives c.pdf. 97_old itself is walked,
  // as d.pdf shows.
  env.put("root/97_old/05_sub/b.pdf");
  env.put("root/05_sub/c.pdf");
  env.put("root/97_old/d.pdf");
  EXPECT_EQ(names(env.scan({env.f("root").string()})), (Names{"c.pdf", "d.pdf"}));
  // Choosing a skipped folder does not lift the rule, but choosing a file inside it does: the user
  // has then named that very document.
  EXPECT_TRUE(env.scan({env.f("root/work").string()}).empty());
  EXPECT_EQ(names(env.scan({env.f("root/work/a.pdf").string()})), (Names{"a.pdf"}));
}

// Only what the program wrote is its own, by its export and filing manifests: a user's
// README.md, notes or report named like the program's old files were left out by their names.
// Office owner files and empty files are never documents, met in a folder or chosen.
TEST(ImportScan, OnlyFilesItsManifestsListAreTheProgramsAndOwnerAndEmptyFilesAreLeftOut) {
  ScanEnv env;
  env.put("d/README.md", "# the user's readme");
  env.put("d/notes_转录.md", "the user's transcript");
  env.put("d/体检报告_1.md", "a report the user wrote");
  env.put("d/report.pdf", "report");
  env.put("d/report_转录.md", "t");
  env.put("d/picture.bmp");
  env.put("d/~$report.docx", std::string(162, ' '));
  // The upper-case extension checks that owner files are recognised whatever the case of their
  // ending.
  env.put("d/~$book.XLSX", std::string(165, ' '));
  // It starts with ~$ like the two above and is still offered, so the prefix alone must not
  // decide.
  env.put("d/~$notes.txt", "a file the user named so");
  env.put("d/empty.txt", "");
  env.put("d/written.md", "written by an export");
  // The recorded digest "x" can match no real content, so written.md can be left out only through
  // its path in the manifest.
  write_bytes(env.f("d/.vantrel-manifest.json"), R"({"exports": {"written.md": {"sha256": "x"}}})");
  // The order is by bytes. 'R' comes before the lower-case letters, "report." before "report_"
  // because '.' is 0x2E and '_' is 0x5F, and '~' (0x7E) before the UTF-8 bytes of 体, which start
  // at 0xE4.
  EXPECT_EQ(names(env.scan({env.f("d").string()})),
            (Names{"README.md", "notes_转录.md", "report.pdf", "report_转录.md", "~$notes.txt",
                   "体检报告_1.md"}));
  // Chosen directly, these two stay out, unlike a file in a skipped folder, which comes in when it
  // is named.
  EXPECT_TRUE(env.scan({env.f("d/~$report.docx").string(), env.f("d/empty.txt").string()}).empty());
  auto r =
      importing::scan_import_report({env.f("d").string()}, env.db.path(), std::nullopt, nullptr);
  std::map<std::string, std::vector<std::string>> by;
  for (const auto& f : r.left_out.files) by[f.kind].push_back(f.file_name);
  EXPECT_EQ(by["office_owner_file"], (Names{"~$book.XLSX", "~$report.docx"}));
  EXPECT_EQ(by["empty_file"], (Names{"empty.txt"}));
  EXPECT_EQ(by["exported"], (Names{"written.md"}));
}

TEST(ImportScan, HiddenEntriesAreLeftOutButStubsStandForTheirFile) {
  ScanEnv env;
  env.put("d/.hidden.pdf");
  // inside.pdf has an ordinary name. It is left out because the folder above it is hidden.
  env.put("d/.git/inside.pdf");
  // A stub's name is the real one with a dot in front and .icloud behind, so this stands for
  // paper.pdf. The scan must recognise it before the rule for hidden names drops it.
  env.put("d/.paper.pdf.icloud", std::string(170, 's'));
  auto got = env.scan({env.f("d").string()});
  ASSERT_EQ(got.size(), 1u);
  const ImportCandidate& c = got[0];
  EXPECT_EQ(c.file_name, "paper.pdf");
  // The path is the one the document will have once it is downloaded, though nothing exists there
  // yet. The file that is really on disk is given in cloud_stub_path.
  EXPECT_EQ(c.path, env.f("d/paper.pdf").string());
  EXPECT_EQ(c.cloud_status, "cloud_only");
  EXPECT_EQ(c.cloud_stub_path, env.f("d/.paper.pdf.icloud").string());
  // The paper's content is not available, so the digest field carries a fingerprint made for the
  // stub's path. The size is likewise the stub's own 170 bytes and not the paper's.
  EXPECT_EQ(c.sha256, db::meta_fingerprint_for_path(env.f("d/.paper.pdf.icloud")));
  EXPECT_EQ(c.size_bytes, 170u);
  EXPECT_EQ(c.ext, "pdf");

  // With the real file beside its stub there must still be one candidate, and the local file wins:
  // the status changes and the stub path goes.
  env.put("d/paper.pdf", "now local");
  got = env.scan({env.f("d").string()});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].cloud_status, "local");
  EXPECT_FALSE(got[0].cloud_stub_path);
}

TEST(ImportScan, WithoutAProjectSmallFilesAreHashedUntilTheBudgetIsSpent) {
  ScanEnv env;
  const std::uint64_t four = importing::kSmallFileBytes;
  // Seventeen files of 4 MiB make 68 MiB against a budget of 64 MiB. f00 to f15 use it up exactly,
  // so f16 is the first one that no longer fits.
  for (int i = 0; i < 17; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.pdf", i);
    std::string bytes(four, 'a');
    // First bytes 'A' to 'Q' give the equally large files different digests. Without this they
    // would collapse into one candidate.
    bytes[0] = static_cast<char>('A' + i);
    env.put(std::string("b/") + name, bytes);
  }
  // The name sorts after f16.pdf, so this file meets a budget with nothing left and even its 14
  // bytes are not read.
  env.put("b/zz_small.txt", "late and small");
  auto got = env.scan({env.f("b").string()});
  ASSERT_EQ(got.size(), 18u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i].sha256.size(), 64u) << i;  // 16 × 4 MiB = 64 MiB
  // An empty sha256 means the content was not read. The file is still offered, so callers must not
  // take the field as always filled.
  EXPECT_EQ(got[16].sha256, "");
  EXPECT_EQ(got[17].sha256, "");
}

TEST(ImportScan, EqualLargeFilesAreResolvedAfterTheWalk) {
  ScanEnv env;
  // 10 MiB is above kSmallFileBytes, so these files are not hashed as small ones during the walk.
  std::string big(10 << 20, 'q');
  env.put("big/one.pdf", big);
  env.put("big/two.pdf", big);
  std::string other = big;
  // One changed byte keeps the size the same. three.pdf must survive, which shows that equal size
  // only raises the question and the digest answers it.
  other[5] = 'r';
  env.put("big/three.pdf", other);
  auto got = env.scan({env.f("big").string()});
  // Of two equal files the one that sorts first is kept, here one.pdf over two.pdf.
  EXPECT_EQ(names(got), (Names{"one.pdf", "three.pdf"}));
  // Both survivors carry a real digest despite their size, because files of equal size had to be
  // read to be told apart.
  EXPECT_EQ(got[0].sha256, *files::sha256_file_hex(env.f("big/one.pdf")));
  EXPECT_EQ(got[1].sha256, *files::sha256_file_hex(env.f("big/three.pdf")));
}

TEST(ImportScan, IngestedIgnoredAndAlreadyOfferedContentIsLeftOut) {
  ScanEnv env;
  // 5 MiB is above the small-file limit, so recognising the ingested content also covers files
  // that a scan without a project would not hash at once.
  std::string big(5 << 20, 'i');
  env.put("p/ingested.pdf", big);
  env.put("p/copy_of_ingested.pdf", big);
  env.put("p/ignored.pdf", "ignored content");
  env.put("p/by_path.pdf", "ignored by its path");
  env.put("p/fresh.pdf", "fresh");
  env.put("p/dup_of_fresh.pdf", "fresh");
  const std::string h = *files::sha256_file_hex(env.f("p/ingested.pdf"));
  // The row holds a digest and a size but no path. Both ingested.pdf and copy_of_ingested.pdf
  // match it, so neither name nor place matters.
  env.db.exec("INSERT INTO raw_files (id, case_id, file_hash, file_size) VALUES ('r', 'case_a', '" +
              h + "', " + std::to_string(big.size()) + ")");
  // The two entries take different routes: the first has a digest and no path, the second a path
  // and no digest.
  auto ig =
      db::ignore_case_files(env.db.path(), "case_a",
                            {{*files::sha256_file_hex(env.f("p/ignored.pdf")), "ignored.pdf", ""},
                             {"", "by_path.pdf", env.f("p/by_path.pdf").string()}});
  ASSERT_TRUE(ig.ok()) << ig.error();
  // Ignoring by path stored the content hash too; make the path the only match.
  env.put("p/by_path.pdf", "changed since");
  auto got = env.scan({env.f("p").string()}, "case_a");
  // Both big files go by the ingested digest, ignored.pdf by its digest and by_path.pdf by its
  // path. Of the two files holding "fresh", dup_of_fresh.pdf is kept because 'd' sorts before 'f'.
  EXPECT_EQ(names(got), (Names{"dup_of_fresh.pdf"}));
  // Without the project only duplicates go: the small one at once, the large one after the walk.
  EXPECT_EQ(names(env.scan({env.f("p").string()})),
            (Names{"by_path.pdf", "copy_of_ingested.pdf", "dup_of_fresh.pdf", "ignored.pdf"}));
}

TEST(ImportScan, ManifestListedFilesAreSkippedByPathInFoldersAndByHashAnywhere) {
  ScanEnv env;
  env.put("m/exported.pdf", "exported bytes");
  env.put("m/own.pdf", "own");
  env.put("other/same_as_export.pdf", "exported bytes");
  // The spaces around the digest have to be trimmed before it is compared. gone.pdf names a file
  // that is not there and has no digest, and must not spoil the reading of the other entry.
  common::Json manifest = {
      {"exports",
       {{"exported.pdf",
         {{"sha256", " " + std::string(*files::sha256_file_hex(env.f("m/exported.pdf"))) + " "}}},
        {"gone.pdf", {}}}}};
  write_bytes(env.f("m/.vantrel-manifest.json"), manifest.dump());
  EXPECT_EQ(names(env.scan({env.f("m").string()})), (Names{"own.pdf"}));
  // The manifest is merged from the file's folder even when the file is chosen directly.
  EXPECT_TRUE(env.scan({env.f("m/exported.pdf").string()}).empty());
  // same_as_export.pdf lies outside the manifest's folder and is not listed by path, so its digest
  // alone leaves it out. The manifest found in m therefore counts for the other folder of the same
  // scan too.
  EXPECT_EQ(names(env.scan({env.f("m").string(), env.f("other").string()})), (Names{"own.pdf"}));
}

TEST(ImportScan, SortedByteWiseAndEachFileOnce) {
  ScanEnv env;
  env.put("s/a.pdf", "1");
  env.put("s/B.pdf", "2");
  // The link lies outside s, so it can reach the scan only as a path chosen by itself.
  ASSERT_EQ(::symlink(env.f("s/a.pdf").c_str(), env.f("link_to_a.pdf").c_str()), 0);
  // a.pdf arrives three ways: through its folder, with trailing spaces that must be trimmed, and
  // through the link. The missing file and the blank path are passed over without failing the
  // scan.
  auto got = env.scan({env.f("s").string(), env.f("s/a.pdf").string() + "  ",
                       env.f("link_to_a.pdf").string(), env.f("missing.pdf").string(), "   "});
  // 'B' is 0x42 and 'a' is 0x61, so the capital comes first. An order that ignored case would turn
  // the two round.
  EXPECT_EQ(names(got), (Names{"B.pdf", "a.pdf"}));
}

TEST(ImportScan, FolderLinkCyclesAreWalkedOnce) {
  ScanEnv env;
  env.put("c/one.pdf", "1");
  env.put("c/sub/two.pdf", "2");
  // This link and the two below all lead back to c: one by its full path, ".." from inside c/sub
  // and "." from c itself. A walk that did not remember the folders it had visited would go down
  // through them again and again.
  ASSERT_EQ(::symlink(env.f("c").c_str(), env.f("c/sub/back_to_top").c_str()), 0);
  ASSERT_EQ(::symlink("..", env.f("c/sub/up").c_str()), 0);
  ASSERT_EQ(::symlink(".", env.f("c/self").c_str()), 0);
  auto got = env.scan({env.f("c").string()});
  EXPECT_EQ(names(got), (Names{"one.pdf", "two.pdf"}));
}

TEST(ImportScan, FilesChangedInPlaceAreHashedAgain) {
  ScanEnv env;
  env.put("h/a.txt", "first");
  auto first = importing::sha256_file_lower(env.f("h/a.txt"));
  // The new text is longer, 14 bytes after 5, so the change shows in the size even if both writes
  // get the same modification time. The first digest must not be returned again.
  env.put("h/a.txt", "second, longer");
  auto second = importing::sha256_file_lower(env.f("h/a.txt"));
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(*second, *files::sha256_file_hex(env.f("h/a.txt")));
  // A file that cannot be read gives no value, which callers must keep apart from a digest.
  EXPECT_FALSE(importing::sha256_file_lower(env.f("h/none.txt")));
}

TEST(ImportScan, SupportedTypesAreTheImportableExtensions) {
  ScanEnv env;
  // want is the extension in lower case, or nothing where the file is no importable document.
  struct Case {
    std::string name;
    std::optional<std::string> want;
  } cases[] = {{"a.PDF", "pdf"},
               {"b.Markdown", "markdown"},
               {"c.m4v", "m4v"},
               {"d.zip", std::nullopt},
               {"e.doc", std::nullopt},
               {"noext", std::nullopt},
               {".hidden.pdf", std::nullopt}};
  // The files are really created because the check looks at the disk: missing.pdf below has a good
  // extension and is refused. d.zip is refused here too, since archives are unpacked and not
  // imported themselves.
  for (const auto& c : cases) {
    env.put("t/" + c.name);
    EXPECT_EQ(importing::is_supported_evidence_file(env.f("t/" + c.name)), c.want) << c.name;
  }
  EXPECT_FALSE(importing::is_supported_evidence_file(env.f("t/missing.pdf")));
  EXPECT_FALSE(importing::is_supported_evidence_file(env.f("t")));
}

TEST(ImportScan, ArchivesAreUnpackedOnlyWithTheApplication) {
  ScanEnv env;
  import_test::make_zip(env.f("z/bundle.zip"),
                        {{"inner.pdf", "inner"}, {"skip.exe", "x"}, {"dup.txt", "same"}});
  env.put("z/dup.txt", "same");
  // Without the application the archive gives no candidates: neither its members nor the archive
  // itself.
  EXPECT_EQ(names(env.scan({env.f("z/bundle.zip").string()})), Names{});
  auto app = env.app();
  auto got = env.scan({env.f("z").string()}, std::nullopt, app.get());
  // The archive is walked first, so its dup.txt is offered and the loose copy is not.
  ASSERT_EQ(names(got), (Names{"dup.txt", "inner.pdf"}));
  const ImportCandidate& inner = got[1];
  EXPECT_EQ(inner.zip_source, "bundle.zip");
  // find returning 0 means the path starts with this folder. A scan without a project stages its
  // members under _manual.
  EXPECT_EQ(inner.path.find((env.vault / "out/vault/zip_staging/_manual").string()), 0u)
      << inner.path;
  EXPECT_EQ(inner.sha256.size(), 64u);
}

TEST(ImportScan, UnpackerDigestIsTrustedAndStagingFollowsTheProject) {
  ScanEnv env;
  // The bytes need not be an archive, as the unpacker's answer is scripted below and names a
  // member already placed on disk.
  env.put("z/a.zip", "not really a zip");
  write_bytes(env.vault / "staged/m.pdf", "member");
  env.script("unpack-zip", 0,
             common::Json{{"files",
                           {{{"path", (env.vault / "staged/m.pdf").string()},
                             {"file_name", "m.pdf"},
                             {"size_bytes", 6},
                             {"sha256", std::string(64, 'F')},
                             {"zip_source", ""}}}}}
                 .dump());
  auto app = env.app();
  auto got = env.scan({env.f("z/a.zip").string()}, "case_a", app.get());
  ASSERT_EQ(got.size(), 1u);
  // The scripted digest of 64 'F' is not that of the text "member". Getting it back in lower case
  // shows that the scan takes the unpacker's digest, folds its case and does not hash the member
  // again.
  EXPECT_EQ(got[0].sha256, std::string(64, 'f'));
  // The unpacker's empty zip_source becomes no value, so a candidate never shows an archive with a
  // blank name here.
  EXPECT_FALSE(got[0].zip_source);
  auto calls = env.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The staging folder is the last argument of the unpacker's call, which is why back() is
  // compared here and below.
  EXPECT_EQ(calls[0].back(), (env.vault / "out/vault/zip_staging/case_a").string());
  // An id that cannot be a folder name stages like a scan without a project.
  env.scan({env.f("z/a.zip").string()}, "case_../../x", app.get());
  EXPECT_EQ(env.calls().back().back(), (env.vault / "out/vault/zip_staging/_manual").string());
}

TEST(ImportScan, CloudOnlyArchiveIsOfferedWithoutReadingIt) {
  ScanEnv env;
  // No application is passed, yet the archive is offered, while a local archive in such a scan
  // gives nothing. There is no content to unpack until it is downloaded.
  env.put("c/.data.zip.icloud", "stub");
  auto got = env.scan({env.f("c").string()});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ext, "zip");
  EXPECT_EQ(got[0].file_name, "data.zip");
  EXPECT_EQ(got[0].cloud_status, "cloud_only");
  // rfind with position 0 tests the prefix: the value is a fingerprint marked meta_, not a digest
  // of content.
  EXPECT_EQ(got[0].sha256.rfind("meta_", 0), 0u);
}

TEST(ImportScan, CandidateJsonKeysInOrder) {
  // The values are given by position, so a field added or moved inside ImportCandidate shifts the
  // ones after it and this line has to follow.
  ImportCandidate c{"/a/b.pdf", "b.pdf", "pdf", 3, "", std::nullopt, "local", std::nullopt};
  // Comparing the dumped text fixes the order of the keys and shows that missing optionals are
  // written as null and not dropped.
  EXPECT_EQ(importing::to_json(c).dump(),
            R"({"path":"/a/b.pdf","file_name":"b.pdf","ext":"pdf","size_bytes":3,"sha256":"",)"
            R"("zip_source":null,"cloud_status":"local","cloud_stub_path":null})");
}

}  // namespace

namespace {

// kind -> the file names left out for it, and the count of each kind.
std::map<std::string, std::vector<std::string>> left_out_by_kind(const importing::ScanReport& r) {
  // Built from the listed files, which are bounded, so a long scan gives fewer names here than
  // left_out.counts reports.
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& f : r.left_out.files) out[f.kind].push_back(f.file_name);
  return out;
}

TEST(ImportScanLeftOut, EveryFileLeftOutIsListedWithItsReason) {
  ScanEnv env;
  for (int i = 0; i < 20; ++i) env.put("d/chapter" + std::to_string(i) + ".odt");
  env.put("d/notes");  // no extension
  env.put("d/~$draft.docx", std::string(162, ' '));
  env.put("d/empty.pdf", "");
  // The folder is reported once under its own name and the document inside it gets no entry of its
  // own.
  env.put("d/Tamsard学术交付/综述.docx");
  env.put("d/exported.docx", "written by an export");
  write_bytes(env.f("d/.vantrel-manifest.json"),
              R"({"exports": {"exported.docx": {"sha256": "x"}}})");
  env.put("d/a.txt", "same content");
  env.put("d/b.txt", "same content");
  env.put("d/held.txt", "already in the project");
  env.put("d/ignored.txt", "ignored by the user");
  env.put("d/keep.txt", "keep");
  env.put("d/.DS_Store");
  env.put(".hidden.pdf");
  const std::string held = *files::sha256_file_hex(env.f("d/held.txt"));
  // 22 is the byte length of held.txt's content, so the row agrees with the file in size as well
  // as digest.
  env.db.exec("INSERT INTO raw_files (id, case_id, file_hash, file_size) VALUES ('r', 'case_a', '" +
              held + "', 22)");
  ASSERT_TRUE(db::ignore_case_files(env.db.path(), "case_a",
                                    {{"", "ignored.txt", env.f("d/ignored.txt").string()}})
                  .ok());

  // gone.pdf and .hidden.pdf are chosen directly, and what a user chose is always answered for
  // here, even when it is missing or hidden.
  auto r = importing::scan_import_report(
      {env.f("d").string(), env.f("gone.pdf").string(), env.f(".hidden.pdf").string()},
      env.db.path(), std::string("case_a"), nullptr);
  EXPECT_EQ(names(r.candidates), (Names{"a.txt", "keep.txt"}));
  auto by = left_out_by_kind(r);
  EXPECT_EQ(by["unsupported_type"].size(), 21u);
  EXPECT_EQ(r.left_out.counts["unsupported_type"], 21u);
  EXPECT_EQ(by["office_owner_file"], (Names{"~$draft.docx"}));
  EXPECT_EQ(by["empty_file"], (Names{"empty.pdf"}));
  EXPECT_EQ(by["program_folder"], (Names{"Tamsard学术交付"}));
  EXPECT_EQ(by["exported"], (Names{"exported.docx"}));
  EXPECT_EQ(by["duplicate"], (Names{"b.txt"}));
  EXPECT_EQ(by["already_imported"], (Names{"held.txt"}));
  EXPECT_EQ(by["ignored"], (Names{"ignored.txt"}));
  EXPECT_EQ(by["not_found"], (Names{"gone.pdf"}));
  EXPECT_EQ(by["hidden"], (Names{".hidden.pdf"}));
  // The 21 unsupported files are the 20 chapters and notes. One each of owner file, empty file,
  // program folder, exported, duplicate, already imported, ignored, not found and hidden adds 9,
  // which makes 30.
  EXPECT_EQ(r.left_out.total, 30u);  // .DS_Store, hidden inside a folder, is not worth a line
  // The meaning of detail depends on the kind: the extension for an unsupported type, blank if
  // there is none, and for a duplicate the path of the file that was kept.
  for (const auto& f : r.left_out.files) {
    if (f.file_name == "chapter7.odt") {
      EXPECT_EQ(f.detail, "odt");
    } else if (f.file_name == "notes") {
      EXPECT_EQ(f.detail, "");
    } else if (f.kind == "duplicate") {
      // The expected path is made canonical because the report gives the resolved path, which
      // differs if the test folder is itself reached through a link.
      EXPECT_EQ(f.detail, fs::canonical(env.f("d/a.txt")).string());
    }
  }
  // The answer is one object with the files sorted by path and the counts by kind.
  const common::Json j = common::Json::parse(importing::to_json(r).dump());
  EXPECT_EQ(j["candidates"].size(), 2u);
  EXPECT_EQ(j["left_out_total"], 30);
  EXPECT_EQ(j["left_out_counts"]["unsupported_type"], 21);
  EXPECT_TRUE(std::is_sorted(r.left_out.files.begin(), r.left_out.files.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
}

TEST(ImportScanLeftOut, ARefusedArchiveIsLeftOutWithItsCauseAndMember) {
  ScanEnv env;
  env.put("z/climb.zip", "archive bytes");
  // A second archive with other bytes, so the later scan does not ask again about the one already
  // refused.
  env.put("z/plain.zip", "other archive bytes");
  env.script("unpack-zip", 0,
             R"({"files": [], "refused": {"cause": "parent_member", "member": "../evil.txt"}})");
  auto app = env.app();
  auto r = importing::scan_import_report({env.f("z/climb.zip").string()}, env.db.path(),
                                         std::string("case_a"), app.get());
  ASSERT_EQ(r.left_out.files.size(), 1u);
  // A refusal is reported on the archive itself: the cause goes into detail and the offending
  // member's name into member.
  EXPECT_EQ(r.left_out.files[0].kind, "archive_unreadable");
  EXPECT_EQ(r.left_out.files[0].detail, "parent_member");
  EXPECT_EQ(r.left_out.files[0].member, "../evil.txt");
  const common::Json j = common::Json::parse(importing::to_json(r).dump());
  EXPECT_EQ(j["left_out"][0]["member"], "../evil.txt");
  // An unpacking that answers nothing at all says so.
  env.script("unpack-zip", 1, "");
  r = importing::scan_import_report({env.f("z/plain.zip").string()}, env.db.path(),
                                    std::string("case_a"), app.get());
  ASSERT_EQ(r.left_out.files.size(), 1u);
  EXPECT_EQ(r.left_out.files[0].detail, "not_unpacked");
  EXPECT_FALSE(r.left_out.files[0].member);
  EXPECT_TRUE(common::Json::parse(importing::to_json(r).dump())["left_out"][0]["member"].is_null());
}

TEST(ImportScanLeftOut, WhatTheProjectsFilingStepWroteIsNotOfferedFromInsideItsTree) {
  ScanEnv env;
  env.put("filed/01_核心论文/论文甲.md", "transcript written by the filing step");
  env.put("filed/01_核心论文/新下载.pdf", "a new file the user put here");
  // The last two entries point out of their folder through ".." in the folder or the name. They
  // stand beside a good entry, which must still be honoured.
  write_bytes(env.f("filed/.vantrel_filing.json"),
              R"({"files": [{"folder": "01_核心论文", "name": "论文甲.md", "kind": "transcript"},
                            {"folder": "..", "name": "x"}, {"folder": "a", "name": "../b"}]})");
  // The manifest lies one level above the folder scanned below. The project's filing_dir names the
  // root of the tree, which lets the scan tie the chosen folder to it.
  env.db.exec("UPDATE cases SET filing_dir = '" + env.f("filed").string() +
              "' WHERE id = 'case_a'");
  // A folder inside the tree, chosen by itself.
  auto r = importing::scan_import_report({env.f("filed/01_核心论文").string()}, env.db.path(),
                                         std::string("case_a"), nullptr);
  EXPECT_EQ(names(r.candidates), (Names{"新下载.pdf"}));
  auto by = left_out_by_kind(r);
  EXPECT_EQ(by["exported"], (Names{"论文甲.md"}));
}

TEST(ImportScanLeftOut, TheListIsBoundedAndTheCountsAreWhole) {
  ScanEnv env;
  // The limit is read from the rules, so the test holds when the table changes it.
  const std::size_t max = importing::scan_rules().max_left_out_listed;
  for (std::size_t i = 0; i < max + 25; ++i) env.put("many/f" + std::to_string(i) + ".odt");
  auto r =
      importing::scan_import_report({env.f("many").string()}, env.db.path(), std::nullopt, nullptr);
  EXPECT_EQ(r.left_out.files.size(), max);
  // The total and the count per kind go on past the limit, so the 25 files without an entry can
  // still be reported as a number.
  EXPECT_EQ(r.left_out.total, max + 25);
  EXPECT_EQ(r.left_out.counts["unsupported_type"], max + 25);
}

TEST(ImportScanLeftOut, EveryKindTheScanNamesIsInTheSharedTable) {
  using K = importing::LeftOutKind;
  std::vector<std::string> named;
  // Written out by hand: a new kind has to be added here as well as to the table.
  for (K k : {K::kUnsupportedType, K::kProgramFolder, K::kExported, K::kAlreadyImported,
              K::kIgnored, K::kDuplicate, K::kUnreadable, K::kNotFound, K::kArchiveUnreadable,
              K::kHidden, K::kEmptyFile, K::kOfficeOwnerFile})
    named.emplace_back(importing::left_out_kind_name(k));
  // Vectors compare by position, so the table must list the kinds in this same order.
  EXPECT_EQ(named, importing::scan_rules().left_out_kinds);
  // The manifest the exports write is one the scans read.
  const auto& manifests = importing::scan_rules().export_manifests;
  EXPECT_NE(std::find(manifests.begin(), manifests.end(), std::string(files::kExportManifestName)),
            manifests.end());
}

}  // namespace

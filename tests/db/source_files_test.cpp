// Finding a document's original: the order of places, the permitted roots, and the checks of a
// vault-relative source path.
#include <gtest/gtest.h>

#include "../support/expect_kind.h"
#include "db/source_files.h"
#include "support/case_fixture.h"

namespace {

using db_test::CaseDb;
using db_test::write_file;
namespace fs = std::filesystem;

// 64 hex digits, of which the first twelve, "0123456789ab", name the folder of a vault copy.
const std::string kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A vault with one case whose source folder is bound, and folders beside it for the mirror and for
// files that must not be found. db has to stay the first member, because the paths below are
// initialised from it in order of declaration.
struct Project {
  CaseDb db;
  fs::path outside = db.vault.dir.path() / "elsewhere";  // not a root of the project
  fs::path source = db.vault.dir.path() / "source";
  fs::path mirror = db.vault.dir.path() / "mirror";
  fs::path dbdir = db.path().parent_path();

  explicit Project(const std::string& case_id = "case_p") {
    fs::create_directories(source);
    fs::create_directories(mirror);
    fs::create_directories(outside);
    db.add_case(case_id);
    // There is no WHERE because only one case exists at this point. Paths and names are spliced
    // into the SQL here and in raw(), so they must hold no single quote.
    db.exec("UPDATE cases SET source_dir = '" + source.string() + "'");
  }
  // Adds raw file r1 and document d1, the one find() asks for, so it can run only once per
  // Project. Without md the column becomes SQL NULL, not an empty string.
  void raw(const std::string& case_id, const std::string& name, const std::string& stored,
           const std::string& hash, const std::optional<std::string>& md = std::nullopt) {
    db.exec(
        "INSERT INTO raw_files (id, case_id, file_name, file_rel_path, file_hash) VALUES "
        "('r1', '" +
        case_id + "', '" + name + "', '" + stored + "', '" + hash + "')");
    db.exec(
        "INSERT INTO documents (id, case_id, raw_file_id, doc_title, markdown_rel_path) "
        "VALUES ('d1', '" +
        case_id + "', 'r1', '标题', " + (md ? "'" + *md + "'" : std::string("NULL")) + ")");
  }
  common::Result<db::ResolvedSourceFile> find(const std::string& case_id = "case_p") {
    return db::resolve_doc_source_file(db.path(), db.vault.root, case_id, "d1");
  }
};

// The copy on disk has another name than the record, so it can be found only by listing the hash
// folder. The path then comes from the disk, but the name shown stays the stored one.
TEST(SourceFiles, VaultCopyIsFoundThroughTheFolderListing) {
  Project p;
  p.raw("case_p", "原件.pdf", "", kHash);
  write_file(p.dbdir / "sources/case_p" / kHash.substr(0, 12) / "renamed.pdf", "%PDF");
  auto r = p.find();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->path.filename(), "renamed.pdf");
  EXPECT_EQ(r->file_name, "原件.pdf");
  EXPECT_EQ(r->ext, "pdf");
}

// The stored path lies in the source folder. Its part below that folder, a/b.pdf, is looked up
// under the mirror too, and the mirror's copy wins although both exist.
TEST(SourceFiles, MirrorTakesTheSamePlaceAsTheSourceFolder) {
  Project p;
  p.db.exec("UPDATE cases SET local_mirror_dir = '" + p.mirror.string() + "'");
  std::string stored = (p.source / "a/b.pdf").string();
  p.raw("case_p", "b.pdf", stored, "");
  write_file(p.mirror / "a/b.pdf", "mirror copy");
  write_file(p.source / "a/b.pdf", "source copy");
  auto r = p.find();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->path, fs::canonical(p.mirror / "a/b.pdf"));
}

// Two ways lead to the same outside file: the input path in a run's report and a link in the
// source folder. Neither may be answered, and the refusal names the document's file.
TEST(SourceFiles, NothingOutsideThePermittedRootsIsAnswered) {
  Project p;
  // The transcription input lies in a folder never bound to the project.
  write_file(p.outside / "x.pdf", "x");
  write_file(p.db.vault.root / "runs/r/qa_report.json",
             R"({"run_config":{"input":")" + (p.outside / "x.pdf").string() + R"("}})");
  // A link inside the source folder that leads outside every root.
  fs::create_symlink(p.outside / "x.pdf", p.source / "x.pdf");
  // The markdown path puts the document in runs/r, the folder of the report written above.
  p.raw("case_p", "x.pdf", "", "", "runs/r/doc.md");
  auto r = p.find();
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "documents.original_missing", {{"name", "x.pdf"}});
}

// The empty name is filled from the file found at the stored path. The name keeps its capitals,
// while the extension is lowered from "PDF" to "pdf".
TEST(SourceFiles, BlankStoredNameTakesTheFoundFilesName) {
  Project p;
  write_file(p.source / "Report.PDF", "r");
  p.raw("case_p", "", (p.source / "Report.PDF").string(), "");
  auto r = p.find();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->file_name, "Report.PDF");
  EXPECT_EQ(r->ext, "pdf");
}

// With no raw file the title serves as the file name to look for in the source folder. A name
// without a dot gives an empty extension.
TEST(SourceFiles, DocumentWithoutRawFileUsesItsTitle) {
  Project p;
  p.db.exec("INSERT INTO documents (id, case_id, doc_title) VALUES ('d1', 'case_p', 'notes')");
  write_file(p.source / "notes", "n");
  auto r = p.find();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->file_name, "notes");
  EXPECT_EQ(r->ext, "");

  // An unknown document is a failed lookup with its own kind, not a missing original.
  auto missing = db::resolve_doc_source_file(p.db.path(), p.db.vault.root, "case_p", "d_none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error_kind(), "db.no_rows");
  EXPECT_TRUE(missing.error().starts_with("无法查询文献原件记录:")) << missing.error();
}

TEST(SourceFiles, CaseIdNeverBecomesAPathUnchecked) {
  // "case_p/../evil" would lead the vault-copy folder to <db>/sources/evil/….
  Project p("case_p/../evil");
  p.raw("case_p/../evil", "f.pdf", "", kHash);
  write_file(p.dbdir / "sources/evil" / kHash.substr(0, 12) / "f.pdf", "x");
  // The system resolves ".." only through a folder that exists. Without case_p the planted file
  // would be out of reach anyway, and the refusal would prove nothing.
  fs::create_directories(p.dbdir / "sources/case_p");
  auto r = p.find("case_p/../evil");
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "documents.original_missing", {{"name", "f.pdf"}});
}

// Each refusal has its own kind, and the order of the checks shows: a missing file above the vault
// is "gone", an existing one "outside".
TEST(SourceFiles, VaultRelativePathChecks) {
  CaseDb db;
  const fs::path& vault = db.vault.root;
  write_file(vault / "sources/a.pdf", "a");
  // This file must exist, or the rows that lead to it would be refused as gone and not as outside.
  write_file(vault.parent_path() / "x.pdf", "x");
  // The link's own path lies inside the vault, so only resolving it reveals the target outside.
  fs::create_symlink(vault.parent_path() / "x.pdf", vault / "sources/link.pdf");
  struct Case {
    std::string rel;
    std::string want;  // the refusal's kind, or "" for success
    common::ErrorFields fields = {};
  } cases[] = {
      {"  ", "documents.no_original_path"},
      {"/etc/passwd", "documents.original_absolute"},
      {"../x.pdf", "documents.original_outside"},
      {"sources/../../x.pdf", "documents.original_outside"},
      {"sources/link.pdf", "documents.original_outside"},
      {"../gone.pdf", "documents.original_gone", {{"path", "../gone.pdf"}}},
      {" sources/a.pdf ", ""},
  };
  for (const auto& c : cases) {
    auto r = db::resolve_source_file_path(vault, c.rel);
    if (c.want.empty()) {
      ASSERT_TRUE(r.ok()) << c.rel << ": " << r.error();
      // The blanks around the last row's path are trimmed, and the answer is the canonical
      // absolute path as a string.
      EXPECT_EQ(*r, fs::canonical(vault / "sources/a.pdf").string());
    } else {
      ASSERT_FALSE(r.ok()) << c.rel;
      EXPECT_KIND(r, c.want, c.fields) << c.rel;
    }
  }
}

}  // namespace

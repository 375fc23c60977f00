/*
 * Runs the data repairs on small databases and reads the rows back to see what changed and, as
 * important, what did not. Three groups are covered: closing doubtful stamp items, correcting
 * which party submitted a document, and finding a project's filing folder. Each test builds a
 * temporary vault with a checked schema, seeds rows or marker files, calls the repair on the open
 * connection and compares columns. The repairs report nothing to the tests, so the database is the
 * only evidence. Near misses sit beside the hits, because a repair that goes too far would
 * overwrite a user's data.
 */
#include "db/repairs.h"

#include <gtest/gtest.h>

#include "db/schema.h"
#include "support/db_test_env.h"

namespace {

using namespace db_test;
namespace fs = std::filesystem;

// Compared in full with the note the repair stores, so the two texts must change together.
constexpr const char* kAutoNote = "系统自动忽略：骑缝章/边缘残章正常跨页切分，未遮挡正文";

// One project, case_a. Its name matters: the filing folder tests compare it with the name written
// in marker files. The schema check runs before the connection is opened.
struct RepairDb {
  Vault v;
  db::Connection c;
  RepairDb() {
    EXPECT_TRUE(db::ensure_schema(v.db, v.root).ok());
    c = open(v.db);
    exec(c, "INSERT INTO cases (id, name) VALUES ('case_a', '课题甲')");
  }
};

TEST(StampOverlap, NegatedPhrasesDoNotCount) {
  struct Case {
    const char* text;
    bool want;
  };
  // A negation covers only its own phrase. In the sixth text the first clause is negated, but the
  // second says that a date is covered, so the whole still counts as an overlap.
  for (const Case& k :
       {Case{"印章遮挡文字", true}, Case{"印章未遮挡文字", false}, Case{"印章并未遮挡文字", false},
        Case{"骑缝章压在正文上", true}, Case{"印章没有叠压签名", false},
        Case{"未压在正文，但遮挡日期", true}, Case{"清晰", false}}) {
    EXPECT_EQ(db::has_affirmative_stamp_overlap(k.text), k.want) << k.text;
  }
}

TEST(PerforationStampRepair, ClosesOnlyEdgeStampDoubts) {
  struct Case {
    const char* category;
    const char* section;
    const char* text;
    bool closed;
  };
  // For low_confidence the text must name a perforation stamp or edge remnant and also a doubt; a
  // possible signature, an overlap with the text or the verbatim_text section keeps the item open.
  // For stamp_overlap a negated overlap closes it, while an affirmed one or blank text does not.
  // The key_points row checks half-width brackets and a line break.
  const Case cases[] = {
      {"low_confidence", "stamp_signature", "骑缝章（存疑）；正文清晰", true},
      {"low_confidence", "stamp_signature", "骑缝章（存疑），可能为签名", false},
      {"low_confidence", "stamp_signature", "边缘残印无法辨认", true},
      {"low_confidence", "stamp_signature", "边缘无法辨认", false},
      {"low_confidence", "stamp_signature", "骑缝章压在正文上（存疑）", false},
      {"low_confidence", "stamp_signature", "骑缝章未压在正文（存疑）", true},
      {"low_confidence", "stamp_signature", "骑缝章清晰", false},
      {"low_confidence", "key_points", "骑缝章(存疑)\n侧边红印无法辨认。", true},
      {"low_confidence", "verbatim_text", "骑缝章（存疑）", false},
      {"stamp_overlap", "layout_overview", "印章未遮挡文字", true},
      {"stamp_overlap", "layout_overview", "印章遮挡文字", false},
      {"stamp_overlap", "layout_overview", "印章并未遮挡文字", true},
      {"stamp_overlap", "layout_overview", "   ", false},
  };
  RepairDb d;
  int n = 0;
  for (const Case& k : cases) {
    // The position in the table names both rows, b0 with pv0 and so on, so the second loop can
    // find each item again.
    std::string id = std::to_string(n++);
    auto st = d.c.prepare(
        "INSERT INTO blocks (id, case_id, section_key, content_text) VALUES (?1, 'case_a', ?2, "
        "?3)");
    ASSERT_TRUE(st.ok());
    st->bind_all("b" + id, k.section, k.text);
    ASSERT_TRUE(st->run().ok());
    auto pv = d.c.prepare(
        "INSERT INTO pending_verifications (id, case_id, block_id, item_category, status) "
        "VALUES (?1, 'case_a', ?2, ?3, 'pending')");
    pv->bind_all("pv" + id, "b" + id, k.category);
    ASSERT_TRUE(pv->run().ok());
  }
  db::heal_perforation_stamp_false_positives(d.c);
  // Restarted so that the second pass gives each case the same id as the first.
  n = 0;
  for (const Case& k : cases) {
    std::string id = std::to_string(n++);
    EXPECT_EQ(scalar(d.c, "SELECT status FROM pending_verifications WHERE id = 'pv" + id + "'"),
              k.closed ? "ignored" : "pending")
        << k.category << " " << k.text;
    // A closed item must also carry the automatic note and a time, as an item closed by hand would
    // have a time.
    if (k.closed) {
      EXPECT_EQ(
          scalar(d.c, "SELECT lawyer_note FROM pending_verifications WHERE id = 'pv" + id + "'"),
          kAutoNote);
      EXPECT_NE(
          scalar(d.c, "SELECT verified_at FROM pending_verifications WHERE id = 'pv" + id + "'"),
          "");
    }
  }
}

TEST(PerforationStampRepair, KeepsTheUsersNote) {
  RepairDb d;
  exec(d.c,
       "INSERT INTO blocks (id, case_id, section_key, content_text) VALUES ('b', 'case_a', "
       "'stamp_signature', '印章未遮挡文字')");
  // The item qualifies for closing but already has a note. The status changes and the note stays,
  // so the automatic note is only for items without one.
  exec(d.c,
       "INSERT INTO pending_verifications (id, case_id, block_id, item_category, status, "
       "lawyer_note) "
       "VALUES ('pv', 'case_a', 'b', 'stamp_overlap', 'pending', '已核对原件')");
  db::heal_perforation_stamp_false_positives(d.c);
  EXPECT_EQ(scalar(d.c, "SELECT status || '|' || lawyer_note FROM pending_verifications"),
            "ignored|已核对原件");
}

TEST(ProvenanceRepair, CorrectsSignatureLinesListNumbersAndInheritedParties) {
  RepairDb d;
  // Rows with the same raw_file_id come from one source file. sig and sig_kept have the same
  // signature-based reason, but sig_kept starts on page 2 and has a bundle parent. r1 has one
  // evidence list, r2 has two lists naming different parties, and r9 has a numbered pleading
  // beside a numbered contract.
  exec(d.c, R"SQL(
    INSERT INTO documents (id, case_id, raw_file_id, doc_type, page_start, submitting_party, party_reason, material_role, evidence_no, bundle_parent) VALUES
      ('sig', 'case_a', 'r0', 'contract', 1, 'plaintiff', '落款命中：甲公司', 'submitted_evidence', '', ''),
      ('sig_kept', 'case_a', 'r0', 'contract', 2, 'plaintiff', '落款命中：甲公司', 'submitted_evidence', '', 'bundle'),
      ('list_no', 'case_a', 'r9', 'pleading', 1, '', '', '', '证据3', ''),
      ('other_no', 'case_a', 'r9', 'contract', 2, '', '', '', '证据4', ''),
      ('list', 'case_a', 'r1', 'evidence_list', 1, 'defendant', '', '', '', ''),
      ('piece1', 'case_a', 'r1', 'contract', 2, '', '', '', '', ''),
      ('piece2', 'case_a', 'r1', 'receipt', 5, 'plaintiff', 'x', 'other', '', ''),
      ('list2a', 'case_a', 'r2', 'evidence_list', 1, 'plaintiff', '', '', '', ''),
      ('list2b', 'case_a', 'r2', 'pleading', 3, 'defendant', '', '', '', ''),
      ('piece3', 'case_a', 'r2', 'contract', 4, '', '', '', '', '')
  )SQL");
  db::heal_bundle_provenance_and_tail_misattribution(d.c);
  // Joins the four corrected columns with bars. COALESCE makes NULL and empty read alike, so "|||"
  // means that all four are blank.
  auto row = [&](const char* id) {
    return scalar(
        d.c,
        std::string(
            "SELECT COALESCE(submitting_party,'') || '|' || COALESCE(party_reason,'') || '|' || "
            "COALESCE(material_role,'') || '|' || COALESCE(evidence_no,'') FROM documents WHERE id "
            "= '") +
            id + "'");
  };
  EXPECT_EQ(row("sig"), "|||");
  EXPECT_EQ(row("sig_kept"), "plaintiff|落款命中：甲公司|submitted_evidence|");
  // A pleading loses its evidence number, while the contract from the same source keeps its own.
  EXPECT_EQ(row("list_no"), "|||");
  EXPECT_EQ(row("other_no"), "|||证据4");
  EXPECT_EQ(row("piece1"), "defendant|继承母包《证据目录》归属|submitted_evidence|");
  // piece2 already had another party, reason and role. The list's party replaces them, not only
  // blanks as in piece1.
  EXPECT_EQ(row("piece2"), "defendant|继承母包《证据目录》归属|submitted_evidence|");
  // A source whose lists disagree about the party gives its pieces nothing.
  EXPECT_EQ(row("piece3"), "|||");

  std::string before = scalar(d.c,
                              "SELECT group_concat(id || submitting_party || party_reason || "
                              "material_role || evidence_no) FROM documents");
  // A second run over the repaired rows must find nothing more to change, or each later run would
  // alter them again.
  db::heal_bundle_provenance_and_tail_misattribution(d.c);
  EXPECT_EQ(scalar(d.c,
                   "SELECT group_concat(id || submitting_party || party_reason || material_role || "
                   "evidence_no) FROM documents"),
            before);
}

// A project with a real source folder on disk. `source` is built from `d`, so `d` must stay
// declared first.
struct FilingCase {
  RepairDb d;
  fs::path source = d.v.dir.path() / "资料";
  FilingCase() { fs::create_directories(source); }
  // Stores the text exactly as given, with any spaces, so that a test can imitate what a user
  // typed.
  void bind_source(const std::string& text) {
    auto st = d.c.prepare("UPDATE cases SET source_dir = ?1 WHERE id = 'case_a'");
    st->bind(1, text);
    ASSERT_TRUE(st->run().ok());
  }
  // An unset folder reads as <null>, which keeps it apart from an empty string.
  std::string filing() {
    return scalar(d.c, "SELECT COALESCE(filing_dir, '<null>') FROM cases WHERE id = 'case_a'");
  }
};

TEST(FilingDirRepair, SourceFolderWithMarkerIsBoundAsTyped) {
  FilingCase f;
  write_file(f.source / ".legal-case.json", R"({"case_name": "课题甲"})");
  // The outer spaces are dropped, but the path is stored as written and not resolved, unlike the
  // subfolders found in the tests below.
  f.bind_source("  " + f.source.string() + " ");
  db::heal_legacy_filing_dir_bindings(f.d.c);
  EXPECT_EQ(f.filing(), f.source.string());
}

TEST(FilingDirRepair, MarkerNamingTheProjectBeatsTheFolderSuffix) {
  FilingCase f;
  // a has the suffix but names another project, b has the suffix but no readable JSON, and c has
  // no suffix but names this project. Only c gives positive proof, so it wins over both.
  write_file(f.source / "a_vANTREL" / ".vantrel-project.json", R"({"project_name": "别的"})");
  write_file(f.source / "b_vANTREL" / ".vantrel-project.json", "not json");
  write_file(f.source / "c" / ".vantrel-project.json", R"({"project_name": "课题甲"})");
  f.bind_source(f.source.string());
  db::heal_legacy_filing_dir_bindings(f.d.c);
  EXPECT_EQ(f.filing(), fs::canonical(f.source / "c").string());
}

TEST(FilingDirRepair, SuffixWinsWhenNoMarkerNamesTheProject) {
  FilingCase f;
  // Neither marker holds a name, so the folder suffix is all that separates x from y_pELLMOOR.
  write_file(f.source / "x" / ".legal-case.json", "{}");
  write_file(f.source / "y_pELLMOOR" / ".legal-case.json", "{}");
  f.bind_source(f.source.string());
  db::heal_single_case_filing_dir_binding(f.d.c, "case_a");
  EXPECT_EQ(f.filing(), fs::canonical(f.source / "y_pELLMOOR").string());
}

TEST(FilingDirRepair, NeverBindsAFolderWhoseMarkerNamesAnotherProject) {
  FilingCase f;
  write_file(f.source / "p1" / ".vantrel-project.json", R"({"project_name": "课题乙"})");
  // The suffix does not outweigh a marker that names another project, so with p1 ruled out as well
  // nothing is bound.
  write_file(f.source / "p2_vANTREL" / ".legal-case.json", R"({"case_name": "课题丙"})");
  f.bind_source(f.source.string());
  db::heal_legacy_filing_dir_bindings(f.d.c);
  EXPECT_EQ(f.filing(), "<null>");

  // The source folder itself marked for another project is not bound either.
  write_file(f.source / ".vantrel-project.json", R"({"project_name": "课题乙"})");
  db::heal_legacy_filing_dir_bindings(f.d.c);
  EXPECT_EQ(f.filing(), "<null>");
}

TEST(FilingDirRepair, LeavesBoundOrMissingFoldersAlone) {
  FilingCase f;
  write_file(f.source / ".legal-case.json", "{}");
  f.bind_source(f.source.string());
  // The marker would qualify the source folder, so an unchanged value shows that an existing
  // binding is never replaced.
  exec(f.d.c, "UPDATE cases SET filing_dir = '/already'");
  db::heal_legacy_filing_dir_bindings(f.d.c);
  EXPECT_EQ(f.filing(), "/already");

  // Cleared first; otherwise the binding above would hide how a missing source folder is treated.
  exec(f.d.c, "UPDATE cases SET filing_dir = NULL");
  f.bind_source((f.source / "missing").string());
  db::heal_legacy_filing_dir_bindings(f.d.c);
  EXPECT_EQ(f.filing(), "<null>");
}

}  // namespace

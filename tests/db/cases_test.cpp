// The project record: list order and counts, the single read, delete, switches, creating and
// editing with their normalisations.
#include <gtest/gtest.h>

#include <regex>

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "../support/shared_table.h"

#include "db/cases.h"
#include "support/case_fixture.h"

namespace {

using db_test::CaseDb;
using Opt = std::optional<std::string>;

// A failure is recorded and an empty record returned, so the test goes on and the checks after it
// fail as well. Use it where success is expected, not to test a refusal.
db::CaseSummary must(const common::Result<db::CaseSummary>& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : db::CaseSummary{};
}

// Fields that are not given stay empty optionals, which the code under test treats differently
// from some given words. The arguments are positional and mostly of one type, so a call that skips
// a field has to pass {} in its place.
common::Result<db::CaseSummary> create(const CaseDb& db, const std::string& name,
                                       const std::string& level = "saas", Opt number = {},
                                       Opt area = {}, Opt side = {}, Opt profile = {},
                                       Opt stage = {}, Opt stage_source = {}, Opt role = {}) {
  return db::create_case_with_stage(db.path(), {.name = name,
                                                .case_number = number,
                                                .security_level = level,
                                                .practice_area = area,
                                                .client_side = side,
                                                .filing_profile = profile,
                                                .trial_stage = stage,
                                                .trial_stage_source = stage_source,
                                                .client_party_role = role});
}

TEST(ListCases, EmptyTableListsNothing) {
  CaseDb db;
  auto r = db::list_cases(db.path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->empty());
}

// case_b and case_a share a time and are inserted in reverse, so only the second sort key can put
// case_a first.
TEST(ListCases, NewestFirstThenAscendingId) {
  CaseDb db;
  db.add_case("case_b", "2026-01-01 00:00:00");
  db.add_case("case_a", "2026-01-01 00:00:00");
  db.add_case("case_c", "2026-02-01 00:00:00");
  auto r = db::list_cases(db.path());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].id, "case_c");
  EXPECT_EQ((*r)[1].id, "case_a");
  EXPECT_EQ((*r)[2].id, "case_b");
}

TEST(ListCases, NullColumnsListAsDefaultsOrNull) {
  CaseDb db;
  // The row is written directly because creating a project would fill these columns. The explicit
  // NULL for created_at matters: leaving the column out would let a default of the table apply.
  db.exec(
      "INSERT INTO cases (id, name, security_level, mcp_enabled, created_at) "
      "VALUES ('case_n', 'n', 'byok', 1, NULL)");
  auto r = db::list_cases(db.path());
  ASSERT_TRUE(r.ok()) << r.error();
  auto j = db::to_json(r->at(0));
  // Two kinds of absent value must be kept apart: the group, the question and the role read as
  // empty text, while the number, the folder and the times read as null.
  EXPECT_EQ(j["group_name"], "");
  EXPECT_EQ(j["research_question"], "");
  EXPECT_EQ(j["client_party_role"], "");
  EXPECT_TRUE(j["case_number"].is_null());
  EXPECT_TRUE(j["source_dir"].is_null());
  EXPECT_TRUE(j["mirror_synced_at"].is_null());
  EXPECT_TRUE(j["created_at"].is_null());
  EXPECT_EQ(j["mcp_enabled"], true);
  EXPECT_EQ(j["mcp_redact"], false);
  // Keys in the record's order.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The number of keys and a few positions are pinned, so adding or moving a field of the record
  // has to be done here too.
  ASSERT_EQ(keys.size(), 32u);
  EXPECT_EQ(keys.front(), "id");
  EXPECT_EQ(keys[2], "case_number");
  EXPECT_EQ(keys[17], "security_level");
  EXPECT_EQ(keys.back(), "anomaly_count");
}

TEST(ListCases, CountsFollowTheirConditions) {
  CaseDb db;
  db.add_case("case_x");
  // The second project and its document d3 are there to show that counts are kept per project.
  db.add_case("case_other");
  db.add_document("case_x", "d1");
  db.add_document("case_x", "d2");
  db.add_document("case_other", "d3");
  // Most tables hold at least one row that must count, and several also hold one that must not: a
  // confirmed verification, an excluded person, a dismissed anomaly and a disabled redaction
  // entry.
  db.exec(R"SQL(
    INSERT INTO pages (id, case_id, doc_id, seq_page_num, image_rel_path) VALUES
      ('p1', 'case_x', 'd1', 1, 'a.png'), ('p2', 'case_x', 'd1', 2, 'b.png');
    INSERT INTO blocks (id, case_id, doc_id, page_id, content_text) VALUES
      ('b1', 'case_x', 'd1', 'p1', 't'), ('b2', 'case_x', 'd1', 'p1', 'u'), ('b3', 'case_x', 'd1', 'p2', 'v');
    INSERT INTO pending_verifications (id, case_id, item_category, status) VALUES
      ('v1', 'case_x', 'low_confidence', 'pending'),
      ('v2', 'case_x', 'stamp_overlap', 'pending'),
      ('v3', 'case_x', 'low_confidence', 'confirmed');
    INSERT INTO entities_persons (id, case_id, name, person_role) VALUES
      ('e1', 'case_x', '甲', NULL), ('e2', 'case_x', '乙', 'plaintiff'), ('e3', 'case_x', '丙', 'excluded');
    INSERT INTO entities_stamps (id, case_id, entity_name) VALUES ('s1', 'case_x', '章');
    INSERT INTO entities_finance (id, case_id, amount_cents) VALUES ('f1', 'case_x', 5), ('f2', 'case_x', 6);
    INSERT INTO entities_events (id, case_id, block_id) VALUES ('ev1', 'case_x', 'b1');
    INSERT INTO case_anomalies (id, case_id, anomaly_type, title, description, status) VALUES
      ('a1', 'case_x', 'evidence_gap', 't', 'd', 'open'),
      ('a2', 'case_x', 'evidence_gap', 't', 'd', 'dismissed');
    INSERT INTO case_redaction_entries (id, case_id, category, original_text, token, enabled) VALUES
      ('r1', 'case_x', 'person', '甲', 'T1', 1), ('r2', 'case_x', 'person', '乙', 'T2', 0);
  )SQL");
  auto r = db::list_cases(db.path());
  ASSERT_TRUE(r.ok()) << r.error();
  // The pointer refers into the list held by r, so r has to outlive each use of x.
  const db::CaseSummary* x = nullptr;
  for (const auto& c : *r) {
    if (c.id == "case_x") x = &c;
  }
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->doc_count, 2);
  EXPECT_EQ(x->page_count, 2);
  EXPECT_EQ(x->block_count, 3);
  // v1 and v2 are pending and v3 is confirmed, which gives 2. Of the pending ones only v1 has low
  // confidence, which gives 1 below.
  EXPECT_EQ(x->pending_count, 2);
  EXPECT_EQ(x->low_confidence_pending_count, 1);
  EXPECT_EQ(x->person_count, 2) << "a person without a role counts, an excluded one does not";
  EXPECT_EQ(x->stamp_count, 1);
  EXPECT_EQ(x->finance_count, 2);
  EXPECT_EQ(x->event_count, 1);
  EXPECT_EQ(x->anomaly_count, 1);
  EXPECT_EQ(x->redaction_enabled_count, 1);
  // One project read alone is the listed record.
  auto one = db::get_case(db.path(), "case_x");
  ASSERT_TRUE(one.ok()) << one.error();
  // The whole records are compared, so a count added to the list but not to the single read would
  // fail here.
  EXPECT_EQ(db::to_json(*one), db::to_json(*x));
}

TEST(GetCase, UnknownProjectAndUnreadableDatabase) {
  CaseDb db;
  db.add_case("case_a");
  auto missing = db::get_case(db.path(), "case_none");
  ASSERT_FALSE(missing.ok());
  EXPECT_KIND(missing, "cases.not_found", {{"id", "case_none"}});
  // SQLite does not create missing folders, so this database cannot be opened.
  auto unreadable =
      db::get_case(db.path().parent_path() / "no_such_folder" / "db.sqlite", "case_a");
  ASSERT_FALSE(unreadable.ok());
  // A database that cannot be read must not be reported as a missing project, or a caller could
  // take the project for deleted.
  EXPECT_NE(unreadable.error(), "研究课题不存在: case_a");
  EXPECT_FALSE(unreadable.error().empty());
}

TEST(ListCases, EveryCountUsesAnIndexNotAScan) {
  CaseDb db;
  auto c = db.conn();
  // The order clause is added by hand so that the plan is the one for a sorted list, newest first
  // and then by id.
  auto st = c.prepare("EXPLAIN QUERY PLAN " + db::case_summary_query() +
                      " ORDER BY c.created_at DESC, c.id ASC");
  ASSERT_TRUE(st.ok()) << st.error();
  std::string plan;
  while (true) {
    auto row = st->step();
    ASSERT_TRUE(row.ok());
    if (!*row) break;
    // In the rows of EXPLAIN QUERY PLAN the readable description is the fourth column, hence index
    // 3.
    plan += st->column_text(3) + "\n";
  }
  // Only the outer walk over the projects may be a scan; every counted table is searched.
  std::regex scan(R"(SCAN (\w+))");
  // The word after SCAN is the table or its alias, and "c" is the alias of cases. A count that
  // lost its index would appear here under another name, and its cost would then grow with the
  // table for each listed project.
  for (std::sregex_iterator it(plan.begin(), plan.end(), scan), end; it != end; ++it) {
    EXPECT_EQ((*it)[1].str(), "c") << plan;
  }
}

// read_case works on an open connection and passes on the plain database kind. get_case answers
// cases.not_found for the same situation, so the two are not interchangeable for code that looks
// at the kind.
TEST(ReadCase, UnknownIdGivesTheNoRowText) {
  CaseDb db;
  auto c = db.conn();
  auto r = db::read_case(c, "case_missing");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_kind(), "db.no_rows");
}

TEST(DeleteCase, RemovesTheRowAndCascadesButReportsAMissingId) {
  CaseDb db;
  db.add_case("case_d");
  db.add_document("case_d", "doc1");
  ASSERT_TRUE(db::delete_case(db.path(), "case_d").ok());
  // The document was stored only under this project and must go with it.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM documents"), "0");
  // Deleting is not idempotent for the caller: the second call finds no row and says so.
  auto again = db::delete_case(db.path(), "case_d");
  ASSERT_FALSE(again.ok());
  EXPECT_KIND(again, "cases.not_found", {{"id", "case_d"}});
}

TEST(CaseSwitches, ToggleAnswersTheValueAndRefusesUnknownIds) {
  CaseDb db;
  db.add_case("case_t");
  auto on = db::toggle_case_mcp_redact(db.path(), "case_t", true);
  ASSERT_TRUE(on.ok());
  EXPECT_TRUE(*on);
  // The call sets the value it is given and does not flip the old one. Setting true twice succeeds
  // both times, so an unchanged value is not mistaken for a missing project.
  auto same = db::toggle_case_mcp_redact(db.path(), "case_t", true);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(db.scalar("SELECT mcp_redact FROM cases WHERE id = 'case_t'"), "1");
  auto off = db::toggle_case_mcp(db.path(), "case_t", false);
  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(*off);
  auto missing = db::toggle_case_mcp(db.path(), "nope", true);
  ASSERT_FALSE(missing.ok());
  EXPECT_KIND(missing, "cases.not_found", {{"id", "nope"}});

  EXPECT_EQ(db::get_case_security_level_opt(db.path(), "case_t"), Opt("saas"));
  EXPECT_EQ(db::get_case_security_level_opt(db.path(), "nope"), std::nullopt);
  // An unknown project and an unreadable database give the same empty answer, so a caller cannot
  // tell them apart and has to handle both as an unknown level.
  EXPECT_EQ(db::get_case_security_level_opt("/proc/no/such/dir/x.db", "case_t"), std::nullopt);
}

TEST(PartyRulesCheck, OutdatedRulesOnAProjectWithDocuments) {
  struct Case {
    int version;
    bool with_doc;
    bool want;
  };
  // Version 8 is the first that needs no upgrade: 7 with a document does, 8 and 9 do not. A
  // project without documents needs none even at version 0.
  const Case cases[] = {{7, true, true}, {8, true, false}, {9, true, false}, {0, false, false}};
  for (const auto& c : cases) {
    CaseDb db;
    db.add_case("case_p");
    db.exec("UPDATE cases SET party_rules_version = " + std::to_string(c.version));
    if (c.with_doc) db.add_document("case_p", "d1");
    EXPECT_EQ(db::case_needs_party_rules_upgrade(db.path(), "case_p"), c.want) << c.version;
  }
  CaseDb db;
  // An unknown project simply answers false; this check has no way to report an error.
  EXPECT_FALSE(db::case_needs_party_rules_upgrade(db.path(), "no_such_case"));
}

TEST(CreateCase, StoresNormalisedFieldsAndAFreshId) {
  CaseDb db;
  auto c = must(create(db, "  课题一  ", "saas", "  (2024)一号  "));
  // An id is "case_" followed by 12 lower-case hex digits.
  EXPECT_TRUE(std::regex_match(c.id, std::regex("case_[0-9a-f]{12}"))) << c.id;
  EXPECT_EQ(c.name, "课题一");
  EXPECT_EQ(c.case_number, Opt("(2024)一号"));
  // A given number is marked "manual", while the practice area, which was not given, is marked
  // "auto" two checks below. Later edits rely on these marks to tell a chosen value from a
  // default.
  EXPECT_EQ(db.scalar("SELECT case_number_source FROM cases"), "manual");
  EXPECT_EQ(c.practice_area, "general");
  EXPECT_EQ(db.scalar("SELECT practice_area_source FROM cases"), "auto");
  EXPECT_EQ(c.trial_stage, "first_instance");
  EXPECT_EQ(c.trial_stage_source, "auto");
  EXPECT_EQ(c.client_side, "na");
  EXPECT_EQ(c.client_party_role, "");
  EXPECT_EQ(c.filing_profile, std::nullopt);
  EXPECT_TRUE(c.mcp_enabled);
  EXPECT_EQ(c.discipline, "general");
  // Neither the discipline nor the style was given: the discipline becomes "general", and the
  // style follows from it.
  EXPECT_EQ(c.citation_style, "gbt7714");
  EXPECT_EQ(c.group_name, "");
}

TEST(CreateCase, RejectionsStoreNothing) {
  struct Case {
    std::string name, level;
    Opt area, stage, side;
    std::string want;  // the refusal's kind
  };
  // The level is compared exactly, without trimming or folding case. The fourth row has both a
  // blank name and an unknown area and must report the area, which fixes the order of the checks.
  // U+202E reverses what follows it on screen, so "fdp.exe" would be shown as "exe.pdf".
  const Case cases[] = {
      {"a", " saas", {}, {}, {}, "cases.unknown_level"},
      {"a", "SAAS", {}, {}, {}, "cases.unknown_level"},
      {"   ", "saas", {}, {}, {}, "cases.blank_name"},
      {"   ", "saas", "family", {}, {}, "case_vocab.unknown_practice_area"},
      {"a", "saas", "civil", "appeal", {}, "case_vocab.unknown_trial_stage"},
      {"a", "saas", "civil", {}, "judge", "case_vocab.unknown_client_side"},
      {std::string(201, 'n'), "saas", {}, {}, {}, "cases.name_too_long"},
      {std::string("课题\0名", 9), "saas", {}, {}, {}, "cases.name_control"},
      {"课题\u202Efdp.exe", "saas", {}, {}, {}, "cases.name_control"},
      {"two\nlines", "saas", {}, {}, {}, "cases.name_control"},
  };
  CaseDb db;
  for (const auto& c : cases) {
    // The struct lists the stage before the side, but create takes the side first and the stage
    // after the profile, so the fields are not passed in their own order.
    auto r = create(db, c.name, c.level, {}, c.area, c.side, {}, c.stage);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error_kind(), c.want) << r.error();
  }
  // All rows share one database, so this single count covers every refusal above.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM cases"), "0");
}

TEST(CreateCase, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  check_error_kinds(
      [](db::CaseError k, const common::ErrorFields& f) { return db::case_error(k, f); }, left);
}

// Each call has to look at whether a row was found or changed, because an UPDATE or DELETE that
// matches nothing is no error in SQLite.
TEST(MissingCase, EveryReadAndWriteOfAProjectThatIsNotThereSaysSoByKind) {
  CaseDb db;
  const std::string id = "case_gone";
  EXPECT_KIND(db::get_case(db.path(), id), "cases.not_found", {{"id", id}});
  EXPECT_KIND(db::require_case(db.path(), id), "cases.not_found", {{"id", id}});
  EXPECT_KIND(db::delete_case(db.path(), id), "cases.not_found", {{"id", id}});
  EXPECT_KIND(db::toggle_case_mcp(db.path(), id, true), "cases.not_found", {{"id", id}});
  EXPECT_KIND(db::toggle_case_mcp_redact(db.path(), id, true), "cases.not_found", {{"id", id}});
  EXPECT_KIND(db::update_case_trial_stage(
                  db.path(), id, {.trial_stage = "first_instance", .trial_stage_source = "manual"}),
              "cases.not_found", {{"id", id}});
}

TEST(CreateCase, StageRolesAndProfiles) {
  CaseDb db;
  // Side, role and stage are all given, and all are overruled: a non-litigation project has no
  // party and a single stage.
  auto nl = must(
      create(db, "n", "saas", {}, "non_litigation", "plaintiff", {}, "retrial", {}, "plaintiff"));
  EXPECT_EQ(nl.client_side, "na");
  EXPECT_EQ(nl.client_party_role, "");
  EXPECT_EQ(nl.trial_stage, "non_litigation");

  // The role is blank once "na" is set aside, so the stored role is taken from the side. "MANUAL"
  // is folded to lower case on the way.
  auto na = must(create(db, "r", "saas", {}, "civil", "defendant", {}, {}, "MANUAL", " na "));
  EXPECT_EQ(na.client_party_role, "defendant") << "na counts as no role; the side is stored";
  EXPECT_EQ(na.client_side, "defendant");
  EXPECT_EQ(na.trial_stage_source, "manual");

  // Here it works the other way round: only the role is given, and the side is derived from it.
  auto role = must(create(db, "r2", "saas", {}, "civil", {}, {}, {}, {}, "appellee_def"));
  EXPECT_EQ(role.client_side, "defendant");
  EXPECT_EQ(role.client_party_role, "appellee_def");

  // Without a profile the stage picks one: "arbitration" gives the same word and "admin_review"
  // gives "administrative". A given profile wins, trimmed, as " custom " shows.
  EXPECT_EQ(must(create(db, "a", "saas", {}, {}, {}, {}, "arbitration")).filing_profile,
            Opt("arbitration"));
  EXPECT_EQ(must(create(db, "b", "saas", {}, {}, {}, {}, "admin_review")).filing_profile,
            Opt("administrative"));
  EXPECT_EQ(must(create(db, "c", "saas", {}, {}, {}, " custom ", "arbitration")).filing_profile,
            Opt("custom"));

  // The level "local_only" creates the project with MCP off, and a blank number is stored as none.
  auto local = must(create(db, "l", "local_only", " "));
  EXPECT_FALSE(local.mcp_enabled);
  EXPECT_EQ(local.case_number, std::nullopt);
}

TEST(UpdateCase, SourcesFollowWhatChanged) {
  CaseDb db;
  auto c = must(create(db, "x", "saas", "N-1", "civil"));
  // Creating the project marked the given number "manual". Both marks are set back to "auto" so
  // that the edits below show which of them they change.
  db.exec("UPDATE cases SET case_number_source = 'auto', practice_area_source = 'auto'");

  // " N-1 " trims to the stored number, so it is no change and the mark stays. Otherwise saving a
  // form untouched would turn each automatic number into a manual one.
  auto u = must(db::update_case_with_stage(
      db.path(), c.id, {.name = "y", .case_number = " N-1 ", .security_level = "saas"}));
  EXPECT_EQ(u.name, "y");
  EXPECT_EQ(u.practice_area, "civil");
  EXPECT_EQ(db.scalar("SELECT case_number_source FROM cases"), "auto") << "same number";
  EXPECT_EQ(db.scalar("SELECT practice_area_source FROM cases"), "auto") << "area not given";

  must(db::update_case_with_stage(
      db.path(), c.id,
      {.name = "y", .case_number = "N-2", .security_level = "saas", .practice_area = "criminal"}));
  EXPECT_EQ(db.scalar("SELECT case_number_source FROM cases"), "manual");
  EXPECT_EQ(db.scalar("SELECT practice_area_source FROM cases"), "manual");

  // An edit without a number clears the stored one, whereas an edit without an area keeps it. A
  // caller that wants to keep the number has to send it again. Choosing "general" puts the area
  // back to "auto", as if none had been chosen.
  auto cleared = must(db::update_case_with_stage(
      db.path(), c.id, {.name = "y", .security_level = "saas", .practice_area = "general"}));
  EXPECT_EQ(cleared.case_number, std::nullopt);
  EXPECT_EQ(db.scalar("SELECT case_number_source || practice_area_source FROM cases"), "autoauto");
}

TEST(UpdateCase, KeepsStageAndRoleUnlessGiven) {
  CaseDb db;
  auto c = must(create(db, "x", "saas", {}, "civil", {}, {}, "retrial", {}, "appellant_pl"));
  // This edit gives only the name and the level, the two fields each edit here supplies; stage and
  // role have to survive it.
  auto kept =
      must(db::update_case_with_stage(db.path(), c.id, {.name = "x", .security_level = "saas"}));
  EXPECT_EQ(kept.trial_stage, "retrial");
  EXPECT_EQ(kept.client_party_role, "appellant_pl");

  // A new side does not touch the stored role, even though "appellant_pl" was stored with the
  // project before the side changed. Only a role in the edit replaces it.
  auto side_only = must(db::update_case_with_stage(
      db.path(), c.id, {.name = "x", .security_level = "saas", .client_side = "defendant"}));
  EXPECT_EQ(side_only.client_side, "defendant");
  EXPECT_EQ(side_only.client_party_role, "appellant_pl");

  // In an edit "na" is the way to clear the role, since leaving the role out means to keep it. The
  // given side is then stored as it is.
  auto na = must(db::update_case_with_stage(db.path(), c.id,
                                            {.name = "x",
                                             .security_level = "saas",
                                             .client_side = "claimant",
                                             .client_party_role = "na"}));
  EXPECT_EQ(na.client_party_role, "");
  EXPECT_EQ(na.client_side, "claimant");

  // Moving to "non_litigation" replaces the stored "retrial" and the side "claimant", although the
  // edit mentions neither.
  auto nl = must(db::update_case_with_stage(
      db.path(), c.id, {.name = "x", .security_level = "saas", .practice_area = "non_litigation"}));
  EXPECT_EQ(nl.trial_stage, "non_litigation");
  EXPECT_EQ(nl.client_side, "na");
}

TEST(UpdateCase, LocalOnlySwitchesMcpOffForGood) {
  CaseDb db;
  auto c = must(create(db, "x", "saas"));
  ASSERT_TRUE(c.mcp_enabled);
  EXPECT_FALSE(must(db::update_case_with_stage(db.path(), c.id,
                                               {.name = "x", .security_level = "local_only"}))
                   .mcp_enabled);
  // Going back to an open level does not switch MCP on again, so access that was closed has to be
  // opened by a separate step.
  EXPECT_FALSE(
      must(db::update_case_with_stage(db.path(), c.id, {.name = "x", .security_level = "saas"}))
          .mcp_enabled);
}

TEST(McpExposure, LevelsFollowTheSharedTable) {
  // The levels come from a shared table and not from this test, so the list of open and closed
  // levels has one place to change.
  const auto table = shared_table("mcp_exposure.json");
  CaseDb db;
  // Each level is tried on three paths that must agree: the plain question, creating a project at
  // that level, and moving an open project to it.
  auto check = [&](const std::string& level, bool open) {
    EXPECT_EQ(db::level_admits_mcp(level), open) << level;
    EXPECT_EQ(must(create(db, "new " + level, level)).mcp_enabled, open) << level;
    auto c = must(create(db, "moved " + level));
    // The project has to start open, or a closed level would pass below without having closed
    // anything. A failure here leaves only the lambda, and the loops go on with the next level.
    ASSERT_TRUE(c.mcp_enabled);
    EXPECT_EQ(
        must(db::update_case_with_stage(db.path(), c.id, {.name = c.name, .security_level = level}))
            .mcp_enabled,
        open)
        << level;
  };
  for (const auto& level : table.at("open_levels")) check(level, true);
  for (const auto& level : table.at("closed_levels")) check(level, false);
}

TEST(UpdateCase, UnknownIdAndRejections) {
  CaseDb db;
  auto r =
      db::update_case_with_stage(db.path(), "case_gone", {.name = "x", .security_level = "saas"});
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "cases.not_found", {{"id", "case_gone"}});
  auto c = must(create(db, "x"));
  auto bad = db::update_case_with_stage(db.path(), c.id, {.name = "x", .security_level = "Saas"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error_kind(), "cases.unknown_level");
  auto blank = db::update_case_with_stage(db.path(), c.id, {.name = " ", .security_level = "saas"});
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error_kind(), "cases.blank_name");
  auto rlo =
      db::update_case_with_stage(db.path(), c.id, {.name = "x\u202Ey", .security_level = "saas"});
  ASSERT_FALSE(rlo.ok());
  EXPECT_EQ(rlo.error_kind(), "cases.name_control");
  // 10 << 20 is 10,485,760 characters, far past the limit, and the answer must still be the
  // ordinary refusal for a long name.
  auto huge = db::update_case_with_stage(
      db.path(), c.id, {.name = std::string(10 << 20, 'n'), .security_level = "saas"});
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error_kind(), "cases.name_too_long");
  // The first name is still there after all the refused edits, so none of them wrote part of its
  // fields.
  EXPECT_EQ(db.scalar("SELECT name FROM cases WHERE id = '" + c.id + "'"), "x");
}

// The profile is corrected only where it no longer fits the stage. "arbitration" cannot stay with
// "first_instance" and becomes "civil", while a profile that already fits is kept.
TEST(UpdateTrialStage, FilingProfileMovesWithTheStage) {
  struct Case {
    Opt profile_before;
    Opt stage;
    Opt want_profile;
    std::string want_stage;
  };
  // The last row gives no stage. This call then resets the stage to "first_instance" and moves the
  // profile along to "civil", unlike update_case_with_stage, which keeps the stored stage.
  const Case cases[] = {
      {"arbitration", "first_instance", "civil", "first_instance"},
      {"arbitration", "labor_arbitration", "labor_arbitration", "labor_arbitration"},
      {"civil", "first_instance", "civil", "first_instance"},
      {std::nullopt, "admin_review", "administrative", "admin_review"},
      {"labor_arbitration", std::nullopt, "civil", "first_instance"},
  };
  for (const auto& c : cases) {
    CaseDb db;
    auto made = must(create(db, "x", "saas", {}, "civil", {}, c.profile_before));
    auto r = must(db::update_case_trial_stage(db.path(), made.id, {.trial_stage = c.stage}));
    EXPECT_EQ(r.filing_profile, c.want_profile);
    EXPECT_EQ(r.trial_stage, c.want_stage);
    // No row gives a stage source, so it is "auto" even where the stage itself was given; a caller
    // has to say "manual" explicitly.
    EXPECT_EQ(r.trial_stage_source, "auto");
  }
}

TEST(UpdateTrialStage, NonLitigationAndUnknownIds) {
  CaseDb db;
  auto c = must(create(db, "x", "saas", {}, "non_litigation"));
  // The area stored with the project overrules the stage, the side and the role of the edit. The
  // source is kept as given, so "manual" may stand beside a stage that the area has forced.
  auto r = must(db::update_case_trial_stage(db.path(), c.id,
                                            {.trial_stage = "retrial",
                                             .trial_stage_source = "manual",
                                             .client_party_role = "plaintiff",
                                             .client_side = "plaintiff"}));
  EXPECT_EQ(r.trial_stage, "non_litigation");
  EXPECT_EQ(r.client_side, "na");
  EXPECT_EQ(r.client_party_role, "");
  EXPECT_EQ(r.trial_stage_source, "manual");
  // The edit is empty, so the missing project is the only thing left to report.
  auto gone = db::update_case_trial_stage(db.path(), "case_gone", {});
  ASSERT_FALSE(gone.ok());
  EXPECT_KIND(gone, "cases.not_found", {{"id", "case_gone"}});
}

TEST(CaseSnapshot, RestorePutsEveryWrittenFieldBack) {
  CaseDb db;
  auto c = must(create(db, "x", "saas", "N", "civil"));
  // The snapshot has to be taken before the first edit, as it holds the values that restoring
  // writes back.
  auto snap = db::snapshot_case_fields(db.path(), c.id);
  ASSERT_TRUE(snap.ok()) << snap.error();
  // "local_only" also switches MCP off. Editing the level back would leave it off, so only a
  // restore that writes the switch itself can pass the comparison below.
  must(db::update_case_with_stage(db.path(), c.id,
                                  {.name = "changed",
                                   .security_level = "local_only",
                                   .practice_area = "criminal",
                                   .filing_profile = "p",
                                   .trial_stage = "retrial"}));
  // These columns are not part of the edit above, so the snapshot has to cover more than the
  // fields one kind of edit can change.
  db.exec("UPDATE cases SET group_name = 'g', source_dir = '/x', discipline = 'bio_med'");
  ASSERT_TRUE(db::restore_case_fields(db.path(), *snap).ok());
  auto c2 = db.conn();
  auto back = must(db::read_case(c2, c.id));
  // The record read back is compared with the one answered at creation, field by field, so a
  // column that is left out of the restore shows if the record carries it.
  EXPECT_EQ(db::to_json(back), db::to_json(c));
}

}  // namespace

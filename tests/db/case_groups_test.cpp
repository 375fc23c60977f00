// Project groups: the list with names that only projects carry, creating, renaming (merging),
// deleting and putting a project into a group.
#include <gtest/gtest.h>

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "db/case_groups.h"
#include "support/case_fixture.h"

namespace {

using db_test::CaseDb;
using Names = std::vector<std::string>;

// Listing is not a pure read: it also gives a row to each name that only projects carry, so
// calling it can change case_groups.
Names list(const CaseDb& db) {
  auto c = db.conn();
  return db::query_case_groups_conn(c);
}

// A failure is recorded without stopping the test, and the empty list returned then makes the
// caller's comparison fail too.
Names must(const common::Result<Names>& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : Names{};
}

// The count is of repeated pieces, not bytes: chars(48, "字") is 48 characters but 144 bytes in
// UTF-8.
std::string chars(int n, const std::string& ch) {
  std::string s;
  for (int i = 0; i < n; ++i) s += ch;
  return s;
}

// Positions start at 0 and a new group goes to the end. Creating a name that exists succeeds and
// answers the same list, without a second row or a new position.
TEST(CaseGroups, CreateTrimsAppendsAndIgnoresRepeats) {
  CaseDb db;
  EXPECT_EQ(must(db::create_case_group(db.path(), "  甲组  ")), Names{"甲组"});
  EXPECT_EQ(must(db::create_case_group(db.path(), "乙组")), (Names{"甲组", "乙组"}));
  EXPECT_EQ(must(db::create_case_group(db.path(), "甲组")), (Names{"甲组", "乙组"}));
  EXPECT_EQ(db.scalar("SELECT group_concat(name || ':' || sort_order, ',') FROM "
                      "(SELECT * FROM case_groups ORDER BY sort_order)"),
            "甲组:0,乙组:1");
}

// The limit of 48 counts characters: 48 times "字" passes with 144 bytes, while 49 times "a" is
// refused with 49.
TEST(CaseGroups, NameChecks) {
  struct Case {
    std::string name;
    std::string want_kind;  // empty: accepted
  };
  // The name with a NUL gives its length, 3 + 1 + 3 = 7 bytes, because the constructor would
  // otherwise stop at the NUL. A tab is trimmed at the ends but refused inside. U+202E, which
  // reverses the text shown after it, is refused, while real right-to-left letters are accepted.
  const Case cases[] = {
      {"", "case_groups.blank_name"},
      {" \t ", "case_groups.blank_name"},
      {chars(48, "字"), ""},
      {chars(48, "a"), ""},
      {chars(49, "字"), "case_groups.name_too_long"},
      {chars(49, "a"), "case_groups.name_too_long"},
      {std::string("组\0名", 7), "case_groups.name_control"},
      {"组\u202E名", "case_groups.name_control"},
      {"a\tb", "case_groups.name_control"},
      {"  שלום  ", ""},
  };
  for (const auto& c : cases) {
    // A fresh database for each row makes the count of 0 below mean that this very name was not
    // stored.
    CaseDb db;
    auto r = db::create_case_group(db.path(), c.name);
    if (c.want_kind.empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      EXPECT_KIND(r, c.want_kind);
      if (c.want_kind == "case_groups.name_too_long") {
        EXPECT_KIND(r, c.want_kind, {{"limit", "48"}});
      }
      EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM case_groups"), "0");
    }
  }
}

// The stored names sort as " M", "M ", "Z". The first two trim to the same "M", which gets one row
// at position 1 after "A" at 0, and "Z" follows at 2.
TEST(CaseGroups, NamesOnlyProjectsCarryJoinTheListWithARow) {
  CaseDb db;
  must(db::create_case_group(db.path(), "A"));
  db.add_case("c1");
  db.add_case("c2");
  db.add_case("c3");
  db.exec("UPDATE cases SET group_name = 'Z' WHERE id = 'c1'");
  db.exec("UPDATE cases SET group_name = ' M' WHERE id = 'c2'");
  db.exec("UPDATE cases SET group_name = 'M ' WHERE id = 'c3'");
  // This call must come before the two queries below, since it is what writes the rows they read.
  EXPECT_EQ(list(db), (Names{"A", "M", "Z"})) << "a leading blank sorts first; one name once";
  EXPECT_EQ(db.scalar("SELECT sort_order FROM case_groups WHERE name = 'Z'"), "2");
  EXPECT_EQ(db.scalar("SELECT sort_order FROM case_groups WHERE name = 'M'"), "1");
}

TEST(CaseGroups, RenameMovesProjectsAndMergesIntoAnExistingGroup) {
  CaseDb db;
  must(db::create_case_group(db.path(), "A"));
  must(db::create_case_group(db.path(), "B"));
  db.add_case("c1");
  db.exec("UPDATE cases SET group_name = 'A'");

  // Both names trim to "A", so this is a rename to itself: it succeeds and changes nothing.
  EXPECT_EQ(must(db::rename_case_group(db.path(), " A ", "A  ")), (Names{"A", "B"}));
  // "B" already exists, so the groups merge: the project moves to "B", the row of "A" goes, and
  // "B" keeps its own position 1 instead of taking the 0 of "A".
  EXPECT_EQ(must(db::rename_case_group(db.path(), "A", "B")), Names{"B"});
  EXPECT_EQ(db.scalar("SELECT group_name FROM cases"), "B");
  EXPECT_EQ(db.scalar("SELECT sort_order FROM case_groups WHERE name = 'B'"), "1");

  EXPECT_EQ(must(db::rename_case_group(db.path(), "B", "C")), Names{"C"});
  EXPECT_EQ(db.scalar("SELECT sort_order FROM case_groups WHERE name = 'C'"), "1")
      << "the new name takes the old position";

  // A blank is refused on either side, as the new name and as the old one.
  for (auto [from, to] : {std::pair{"C", " "}, std::pair{"", "D"}}) {
    auto r = db::rename_case_group(db.path(), from, to);
    EXPECT_KIND(r, "case_groups.blank_name");
  }
  auto long_name = db::rename_case_group(db.path(), "C", chars(49, "x"));
  EXPECT_KIND(long_name, "case_groups.name_too_long", {{"limit", "48"}});
  EXPECT_KIND(db::rename_case_group(db.path(), "C", "x\u202Ey"), "case_groups.name_control");
  // None of the refused renames may have left a trace.
  EXPECT_EQ(list(db), Names{"C"});
}

TEST(CaseGroups, RenameIsAllOrNothing) {
  CaseDb db;
  must(db::create_case_group(db.path(), "A"));
  db.add_case("c1");
  // The project has to be put into the group before the trigger exists, or this update would be
  // blocked as well.
  db.exec("UPDATE cases SET group_name = 'A'");
  // A trigger makes the last step fail: the earlier inserts and deletes must not stay.
  db.exec(
      "CREATE TRIGGER no_regroup BEFORE UPDATE OF group_name ON cases "
      "BEGIN SELECT RAISE(ABORT, 'blocked'); END");
  auto r = db::rename_case_group(db.path(), "A", "B");
  ASSERT_FALSE(r.ok());
  // The trigger's own message arrives as the "detail" field, which shows that the failure came
  // from moving the projects and not from an earlier step.
  EXPECT_KIND(r, "case_groups.regroup_failed", {{"detail", "blocked"}});
  EXPECT_EQ(list(db), Names{"A"});
}

TEST(CaseGroups, DeleteUngroupsItsProjects) {
  CaseDb db;
  must(db::create_case_group(db.path(), "A"));
  db.add_case("c1");
  // The blank in front is deliberate: projects are matched by the trimmed name, so deleting "A"
  // must reach this one too.
  db.exec("UPDATE cases SET group_name = ' A'");
  // A blank name deletes nothing and still succeeds with the current list, whereas creating or
  // renaming refuses it.
  EXPECT_EQ(must(db::delete_case_group(db.path(), "  ")), Names{"A"});
  EXPECT_EQ(must(db::delete_case_group(db.path(), "A")), Names{});
  EXPECT_EQ(db.scalar("SELECT group_name FROM cases"), "");
  // Only the grouping goes; the project itself stays.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM cases"), "1");
}

// Putting a project into a group that does not exist creates it under the trimmed name. An absent
// group takes the project out, and the record then shows an empty name.
TEST(CaseGroups, SetCaseGroup) {
  CaseDb db;
  db.add_case("c1");
  auto in = db::set_case_group(db.path(), "c1", "  新组 ");
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(in->group_name, "新组");
  EXPECT_EQ(list(db), Names{"新组"});

  auto out = db::set_case_group(db.path(), "c1", std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->group_name, "");
  EXPECT_EQ(list(db), Names{"新组"}) << "an empty group stays";

  auto too_long = db::set_case_group(db.path(), "c1", chars(49, "x"));
  EXPECT_KIND(too_long, "case_groups.name_too_long", {{"limit", "48"}});

  auto missing = db::set_case_group(db.path(), "c_missing", "另一组");
  ASSERT_FALSE(missing.ok());
  EXPECT_KIND(missing, "cases.not_found", {{"id", "c_missing"}});
}

// A row is dropped only when no project carries its name: c1 keeps "used" alive, while "spare"
// goes. The existence check trims its argument.
TEST(CaseGroups, UndoHelpersOnlyDropUnusedRows) {
  CaseDb db;
  must(db::create_case_group(db.path(), "used"));
  must(db::create_case_group(db.path(), "spare"));
  db.add_case("c1");
  db.exec("UPDATE cases SET group_name = 'used'");
  EXPECT_TRUE(db::case_group_row_exists(db.path(), " spare "));
  db::drop_case_group_if_unused(db.path(), "used");
  db::drop_case_group_if_unused(db.path(), "spare");
  EXPECT_EQ(list(db), Names{"used"});
  EXPECT_FALSE(db::case_group_row_exists(db.path(), "spare"));
}

}  // namespace

// Renaming a group nobody made answered ok and created the new name.
TEST(CaseGroups, renaming_an_absent_group_is_refused_and_creates_nothing) {
  CaseDb db;
  must(db::create_case_group(db.path(), "A"));
  // The pairs cover a new target, the same absent name twice and an existing target. The second
  // must not pass as a rename to itself, and the third must not count as a merge into "A". The
  // error names the group trimmed, without the blanks of " Gone ".
  for (auto [from, to] :
       {std::pair{"Gone", "B"}, std::pair{"Gone", "Gone"}, std::pair{" Gone ", "A"}}) {
    auto r = db::rename_case_group(db.path(), from, to);
    ASSERT_FALSE(r.ok()) << from << " -> " << to;
    EXPECT_KIND(r, "case_groups.not_found", {{"name", "Gone"}}) << from << " -> " << to;
  }
  EXPECT_EQ(list(db), Names{"A"});
  // A name only a project carries is a group all the same.
  db.add_case("c1");
  // No listing happens between this update and the rename, so "Carried" has no row yet and must be
  // found through the project that carries it.
  db.exec("UPDATE cases SET group_name = ' Carried'");
  EXPECT_EQ(must(db::rename_case_group(db.path(), "Carried", "B")), (Names{"A", "B"}));
  EXPECT_EQ(db.scalar("SELECT group_name FROM cases"), "B");
}

namespace {

TEST(CaseGroups, EveryKindIsInTheSharedTableWithItsText) {
  // The shared table is the reference for kinds and texts, so a change to a group error has to be
  // made there as well.
  auto left = error_kinds_table();
  check_error_kinds(
      [](db::GroupError k, const common::ErrorFields& f) { return db::group_error(k, f); }, left);
}

}  // namespace

// Anomalies, the timeline and persons on a real database.
#include <gtest/gtest.h>

#include "../db/support/case_fixture.h"
#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "review/anomalies.h"
#include "review/persons.h"
#include "review/review_errors.h"
#include "review/timeline.h"

namespace {

// Two cases exist from the start so that tests can show that rows of one do not leak into, or get
// edited through, the other.
struct Records : db_test::CaseDb {
  Records() {
    add_case("case_a");
    add_case("case_b");
  }
};

// ---------------------------------------------------------------- anomalies

void add_anomaly(Records& r, const std::string& id, const std::string& status,
                 const std::string& severity, const std::string& mode, const std::string& created,
                 const std::string& refs = "[]", const std::string& case_id = "case_a") {
  // Values are pasted into the SQL without escaping, so arguments must not contain a single quote.
  r.exec(
      "INSERT INTO case_anomalies (id, case_id, anomaly_type, severity, title, description, "
      "evidence_refs_json, detection_mode, status, created_at) VALUES ('" +
      id + "', '" + case_id + "', 'amount_mismatch', '" + severity + "', 't', 'd', '" + refs +
      "', '" + mode + "', '" + status + "', '" + created + "')");
}

TEST(Anomalies, EvidenceReferencesAreAllOrNothing) {
  // One bad element empties the whole list: the fifth row has a good reference followed by one
  // without a quote, and yields 0, not 1. Unknown keys are ignored, and an array in field order is
  // accepted in place of an object, but a repeated key is refused. The page number must be written
  // as an integer, so 3.0 and 1e2 fail although their values are whole. It must also fit 64 signed
  // bits: 9223372036854775808 is one too large, while -9223372036854775808 is the lowest value
  // that fits.
  struct Case {
    std::string json;
    std::size_t want;
  } cases[] = {
      {"[]", 0},
      {"not json", 0},
      {R"([{"doc_id":"d","doc_title":"t","page_no":3,"quote":"q","extra":1}])", 1},
      {R"([["d","t",3,"q"]])", 1},
      {R"([{"doc_id":"d","doc_title":"t","page_no":3,"quote":"q"},{"doc_id":"d","doc_title":"t","page_no":3}])",
       0},
      {R"([{"doc_id":"d","doc_title":"t","page_no":"3","quote":"q"}])", 0},
      {R"([{"doc_id":"d","doc_title":"t","page_no":3.0,"quote":"q"}])", 0},
      {R"([{"doc_id":"d","doc_title":"t","page_no":1e2,"quote":"q"}])", 0},
      {R"([{"doc_id":"d","doc_title":"t","page_no":9223372036854775808,"quote":"q"}])", 0},
      {R"([{"doc_id":"d","doc_id":"e","doc_title":"t","page_no":3,"quote":"q"}])", 0},
      {R"([{"doc_id":"d","doc_title":"t","page_no":-9223372036854775808,"quote":"q"}])", 1},
      {R"({"doc_id":"d"})", 0},
      {R"([] x)", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(review::parse_evidence_refs(c.json).size(), c.want) << c.json;
  auto one = review::parse_evidence_refs(
      R"([{"doc_id":"d","doc_title":"t","page_no":3,"quote":"q","x":1}])");
  EXPECT_EQ(review::to_json(one[0]).dump(),
            R"({"doc_id":"d","doc_title":"t","page_no":3,"quote":"q"})");
}

TEST(Anomalies, ListingOrderFiltersAndLimit) {
  Records r;
  add_anomaly(r, "a1", "dismissed", "high", "llm", "2026-01-05");
  add_anomaly(r, "a2", "open", "low", "llm", "2026-01-04");
  add_anomaly(r, "a3", "open", "high", "rules", "2026-01-06");
  add_anomaly(r, "a4", "open", "high", "llm", "2026-01-01");
  add_anomaly(r, "a5", "confirmed", "high", "llm", "2026-01-07");
  add_anomaly(r, "a6", "open", "high", "llm", "2026-01-03", "broken");
  add_anomaly(r, "b1", "open", "high", "llm", "2026-01-03", "[]", "case_b");
  // The filters "all" and the empty string mean the same as no filter.
  auto list = review::list_anomalies(r.path(), "case_a", std::nullopt, "all", "");
  ASSERT_TRUE(list.ok()) << list.error();
  std::vector<std::string> ids;
  for (const auto& a : *list) ids.push_back(a.id);
  // Open rows come first, then severity, then detection mode, then the newest date. a3 is newer
  // than a6 but was found by rules, so it follows both llm rows; it still precedes a2 because high
  // severity outweighs the mode. a5 has the latest date of the six yet comes after the open rows.
  // a6 is listed although its evidence text is unreadable, and b1 is absent because it belongs to
  // the other case.
  EXPECT_EQ(ids, (std::vector<std::string>{"a6", "a4", "a3", "a2", "a5", "a1"}));

  auto open = review::list_anomalies(r.path(), "case_a", "open", std::nullopt, "high");
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open->size(), 3u);
  // The word is matched by exact case, so "All" is taken as a status that no row has. The result
  // is an empty list, not an error.
  auto literal = review::list_anomalies(r.path(), "case_a", "All", std::nullopt, std::nullopt);
  ASSERT_TRUE(literal.ok());
  EXPECT_TRUE(literal->empty());

  // These 250 rows join the six above, so 256 qualify and the cap of 200 must cut some. They leave
  // severity and mode to the column defaults. Although they are dated later, a6 must stay at the
  // top, which shows that the limit is applied after sorting.
  std::string many = "BEGIN;";
  for (int i = 0; i < 250; ++i)
    many +=
        "INSERT INTO case_anomalies (id, case_id, anomaly_type, title, description, status, "
        "created_at) VALUES ('m" +
        std::to_string(i) + "', 'case_a', 'evidence_gap', 't', 'd', '" +
        (i % 2 ? "open" : "confirmed") + "', '2026-02-01');";
  r.exec(many + "COMMIT;");
  auto capped =
      review::list_anomalies(r.path(), "case_a", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->size(), 200u);
  EXPECT_EQ((*capped)[0].id, "a6");
}

TEST(Anomalies, UpdateVerdictsAndFailures) {
  Records r;
  add_anomaly(r, "a1", "open", "high", "llm", "2026-01-05");
  // Both the id and the status are wrong here. The status error wins, so validation happens before
  // the row is looked up.
  auto bad = review::update_anomaly(r.path(), "nope", "Open", std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_KIND(bad, "review.bad_anomaly_status", {{"status", "Open"}});
  auto missing = review::update_anomaly(r.path(), "nope", "open", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_KIND(missing, "review.anomaly_not_found", {{"id", "nope"}});

  auto noted = review::update_anomaly(r.path(), "a1", "confirmed", std::string("核对无误"));
  ASSERT_TRUE(noted.ok()) << noted.error();
  EXPECT_EQ(noted->lawyer_note, "核对无误");
  // A missing note erases the stored one; it does not mean "leave unchanged". A caller that
  // changes just the status must send the old note again to keep it.
  auto cleared = review::update_anomaly(r.path(), "a1", "dismissed", std::nullopt);
  ASSERT_TRUE(cleared.ok());
  EXPECT_FALSE(cleared->lawyer_note.has_value());
  EXPECT_EQ(cleared->status, "dismissed");
  EXPECT_NE(cleared->updated_at, std::optional<std::string>("2026-01-05"));
  // Nineteen characters is the length of a date and time down to the second, such as "2026-01-05
  // 10:20:30", with no fraction or zone.
  EXPECT_EQ(cleared->updated_at->size(), 19u);
  // An empty note is stored as an empty string and stays distinct from no note.
  auto empty = review::update_anomaly(r.path(), "a1", "open", std::string());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->lawyer_note, std::optional<std::string>(""));

  // A numeric created_at makes the whole listing fail instead of dropping the row, and the error
  // names the column so that the bad data can be found.
  r.exec("UPDATE case_anomalies SET created_at = 5 WHERE id = 'a1'");
  auto broken =
      review::list_anomalies(r.path(), "case_a", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find("created_at"), std::string::npos) << broken.error();
}

// ---------------------------------------------------------------- timeline

void add_event(Records& r, const std::string& id, const std::string& sort, const std::string& time,
               const std::string& persons, const std::string& summary,
               const std::string& type = "meeting") {
  // The word NULL goes in bare and becomes an SQL null, while other values are quoted. Quotes
  // inside a value are not escaped, so test data must avoid them.
  auto q = [](const std::string& v) { return v == "NULL" ? v : "'" + v + "'"; };
  r.exec(
      "INSERT INTO entities_events (id, case_id, event_date_sort, event_time, involved_persons, "
      "event_title, event_summary, event_type, doc_id, page_id, block_id) VALUES ('" +
      id + "', 'case_a', " + q(sort) + ", " + q(time) + ", " + q(persons) + ", 'T', " + q(summary) +
      ", '" + type + "', 'd1', 'p1', 'b1')");
}

std::vector<std::string> timeline_ids(Records& r, std::optional<std::string> type,
                                      std::optional<std::string> person) {
  // The check is an EXPECT because gtest's ASSERT macros need a void function. After a failure the
  // helper returns an empty list, so a test that expects no rows relies on this line to tell the
  // two apart.
  auto t = review::get_case_timeline(r.path(), "case_a", type, person);
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
  std::vector<std::string> ids;
  if (t.ok())
    for (const auto& e : *t) ids.push_back(e.id);
  return ids;
}

TEST(Timeline, OrderFiltersAndLiteralMatching) {
  Records r;
  r.add_document("case_a", "d1", "合同");
  r.exec(
      "INSERT INTO pages (id, case_id, doc_id, seq_page_num, printed_page_label) VALUES "
      "('p1', 'case_a', 'd1', 7, 'vii')");
  // The four rows differ in how persons are stored: JSON names (one with an inner space), plain
  // comma-separated text, and JSON numbers. The summaries carry the characters that are special in
  // a LIKE pattern: %, _ and a backslash.
  add_event(r, "undated", "NULL", "NULL", R"(["王 五"])", "无日期");
  add_event(r, "timed", "2020-01-01", "09:00", R"(["张伟","李四"])", "50% 的份额");
  add_event(r, "untimed", "2020-01-01", "NULL", "张伟,李四", "a_b 与 c\\d", "Meeting");
  add_event(r, "early", "2019-05-01", "NULL", "[1,2]", "Zhang Wei");

  // Dates ascend, and a row without a date goes last. Within one date, the row without a time
  // precedes the one at 09:00.
  EXPECT_EQ(timeline_ids(r, std::nullopt, std::nullopt),
            (std::vector<std::string>{"early", "untimed", "timed", "undated"}));
  for (const char* all : {"all", ""}) EXPECT_EQ(timeline_ids(r, all, std::nullopt).size(), 4u);
  // The type filter is exact: "Meeting" misses the rows typed "meeting", and the leading space in
  // the next check is not trimmed.
  EXPECT_EQ(timeline_ids(r, "Meeting", std::nullopt), (std::vector<std::string>{"untimed"}));
  EXPECT_TRUE(timeline_ids(r, " meeting", std::nullopt).empty());

  // The person filter is trimmed, including the ideographic space, and a blank one filters
  // nothing. What remains is a substring searched in the stored persons text and in the summary
  // too: "zhang wei" finds "early" through its summary, regardless of letter case. Wildcards count
  // as plain characters, so "%" matches just the row with "50%"; unescaped, it would match
  // everything.
  struct Case {
    std::string person;
    std::vector<std::string> want;
  } cases[] = {
      {"\u3000张伟 ", {"untimed", "timed"}},
      {" \t", {"early", "untimed", "timed", "undated"}},
      {"%", {"timed"}},
      {"_", {"untimed"}},
      {"\\", {"untimed"}},
      {"zhang wei", {"early"}},
      {"王 五", {"undated"}},
      {"伟", {"untimed", "timed"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(timeline_ids(r, std::nullopt, c.person), c.want) << c.person;

  auto t = review::get_case_timeline(r.path(), "case_a", std::nullopt, std::nullopt);
  ASSERT_TRUE(t.ok());
  const auto& timed = (*t)[2];
  EXPECT_EQ(timed.involved_persons, (std::vector<std::string>{"张伟", "李四"}));
  // Comma-separated persons come back as an empty list, although the filter above finds the same
  // row by name, since it searches the raw text. The numbers in "[1,2]" are not names and also
  // give an empty list.
  EXPECT_TRUE((*t)[1].involved_persons.empty());
  EXPECT_TRUE((*t)[0].involved_persons.empty());
  // The insert set neither the raw date nor the precision, yet the first is null in the output and
  // the second an empty string. The title and page numbers come from the document and page rows,
  // not from the event.
  EXPECT_EQ(
      review::to_json(timed).dump(),
      R"({"id":"timed","event_date_raw":null,"event_date_sort":"2020-01-01","date_precision":"","event_time":"09:00","event_location":null,"involved_persons":["张伟","李四"],"event_title":"T","event_summary":"50% 的份额","event_type":"meeting","doc_id":"d1","doc_title":"合同","seq_page_num":7,"printed_page_label":"vii","block_id":"b1"})");

  // Removing the document must not hide its events. The event keeps its doc_id and just loses the
  // title, so the lookup has to tolerate a missing document.
  r.exec("DELETE FROM documents WHERE id = 'd1'");
  t = review::get_case_timeline(r.path(), "case_a", std::nullopt, std::nullopt);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ((*t)[0].doc_id, "d1");
  EXPECT_FALSE((*t)[0].doc_title.has_value());
}

TEST(Timeline, CappedAtFiveHundred) {
  Records r;
  auto c = r.conn();
  // One transaction on one connection avoids a commit for each of the 600 inserts.
  db_test::exec(c, "BEGIN");
  for (int i = 0; i < 600; ++i) {
    char sort[16];
    std::snprintf(sort, sizeof sort, "2020-%02d-%02d", 1 + i / 28 % 12, 1 + i % 28);
    db_test::exec(
        c, "INSERT INTO entities_events (id, case_id, event_date_sort, block_id) VALUES ('e" +
               std::to_string(i) + "', 'case_a', '" + std::to_string(2000 + i / 336) + sort +
               "', 'b')");
  }
  db_test::exec(c, "COMMIT");
  auto t = review::get_case_timeline(r.path(), "case_a", std::nullopt, std::nullopt);
  ASSERT_TRUE(t.ok());
  // The 100 rows beyond the cap are dropped without an error.
  EXPECT_EQ(t->size(), 500u);
}

// ---------------------------------------------------------------- persons

TEST(Persons, UpsertByNameByIdAndNew) {
  Records r;
  // Runs of whitespace inside the name, ideographic space included, shrink to one space and the
  // ends are trimmed. Later lookups by name depend on this normal form.
  auto p = review::upsert_manual_person(r.path(), {.case_id = "case_a",
                                                   .name = "  Zhang \u3000  Wei ",
                                                   .role = "plaintiff",
                                                   .id_card_or_code = std::string(" 1101 ")});
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->name, "Zhang Wei");
  EXPECT_TRUE(p->id.starts_with("per_"));
  // The id is the prefix "per_" plus 12 more characters, 4 + 12 = 16.
  EXPECT_EQ(p->id.size(), 16u);
  EXPECT_EQ(p->id_card_or_code, "1101");
  EXPECT_TRUE(p->role_locked);
  EXPECT_FALSE(p->is_our_client);
  EXPECT_FALSE(p->first_seen_doc_id.has_value());

  // A person_id of blanks counts as not given, so the row is found by its name and updated in
  // place; no second person is created.
  auto same = review::upsert_manual_person(r.path(), {.case_id = "case_a",
                                                      .person_id = std::string("  "),
                                                      .name = "Zhang Wei",
                                                      .role = "agent",
                                                      .contact_info = std::string("tel"),
                                                      .is_our_client = true});
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ(same->id, p->id);
  EXPECT_EQ(same->id_card_or_code, "1101");  // kept when not given
  EXPECT_EQ(same->person_role, "agent");
  EXPECT_TRUE(same->is_our_client);

  // Editing by id replaces the optional texts: a missing or blank value becomes null, where a
  // match by name would keep the old one. The client mark is the exception and survives when it is
  // left out. The id itself is trimmed before the lookup.
  auto by_id = review::upsert_manual_person(r.path(), {.case_id = "case_a",
                                                       .person_id = " " + p->id + " ",
                                                       .name = "Z W",
                                                       .role = "witness",
                                                       .contact_info = std::string(" ")});
  ASSERT_TRUE(by_id.ok()) << by_id.error();
  EXPECT_FALSE(by_id->id_card_or_code.has_value());  // cleared when editing by id
  EXPECT_FALSE(by_id->contact_info.has_value());
  EXPECT_TRUE(by_id->is_our_client);  // kept

  // An id counts just within its own case. A foreign id gives an error and does not fall back to
  // inserting a new person, which the row count below confirms.
  auto other_case = review::upsert_manual_person(
      r.path(), {.case_id = "case_b", .person_id = p->id, .name = "X", .role = "other"});
  ASSERT_FALSE(other_case.ok());
  EXPECT_KIND(other_case, "review.person_not_found", {{"id", p->id}});
  EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM entities_persons"), "1");
}

TEST(Persons, RoleChecksComeFirst) {
  Records r;
  // The first row has both a blank name and a bad role and must report the name, which fixes the
  // order of the checks. Roles are compared exactly, without trimming or case folding. "excluded"
  // is refused here even though update_person_role accepts it.
  struct Case {
    std::string name, role, kind;
    common::ErrorFields fields;
  } cases[] = {
      {" \u3000 ", "Bogus", "review.blank_person_name", {}},
      {"A", "Plaintiff", "review.unknown_role", {{"role", "Plaintiff"}}},
      {"A", " plaintiff", "review.unknown_role", {{"role", " plaintiff"}}},
      {"A", "excluded", "review.unknown_role", {{"role", "excluded"}}},
  };
  for (const auto& c : cases) {
    auto p = review::upsert_manual_person(r.path(),
                                          {.case_id = "case_a", .name = c.name, .role = c.role});
    ASSERT_FALSE(p.ok());
    EXPECT_KIND(p, c.kind, c.fields);
    EXPECT_EQ(p.failure().kind.fields, c.fields);
  }
  // The role is checked before the person is looked up, so the unknown id "nope" is not what gets
  // reported.
  auto bad = review::update_person_role(r.path(), "case_a", "nope", "Other");
  ASSERT_FALSE(bad.ok());
  EXPECT_KIND(bad, "review.unknown_role", {{"role", "Other"}});
}

TEST(Persons, ExcludeUnlockAndClientMark) {
  Records r;
  r.add_document("case_a", "d1", "访谈");
  r.exec(
      "INSERT INTO entities_persons (id, case_id, name, person_role, first_seen_doc_id, "
      "is_our_client) VALUES ('p1', 'case_a', '张伟', 'plaintiff', 'd1', 1), "
      "('p2', 'case_a', '李四', 'witness', NULL, 0)");
  EXPECT_TRUE(review::update_person_role(r.path(), "case_a", "p1", "excluded").ok());
  // The three columns are joined into one string: role "excluded", client mark 0, lock 1.
  // Excluding a person therefore also clears the client mark that was set to 1 above.
  EXPECT_EQ(r.scalar("SELECT person_role || is_our_client || role_locked FROM entities_persons "
                     "WHERE id = 'p1'"),
            "excluded01");
  auto missing = review::update_person_role(r.path(), "case_b", "p1", "other");
  ASSERT_FALSE(missing.ok());
  EXPECT_KIND(missing, "review.person_not_found", {{"id", "p1"}});

  EXPECT_TRUE(review::update_person_role(r.path(), "case_a", "p2", "agent").ok());
  // Unlocking an ordinary person leaves the role at "agent" and clears just the lock. Repeating it
  // on an unlocked row still succeeds.
  EXPECT_TRUE(review::unlock_person_role(r.path(), "case_a", "p2").ok());
  EXPECT_EQ(r.scalar("SELECT person_role || role_locked FROM entities_persons WHERE id = 'p2'"),
            "agent0");
  EXPECT_TRUE(review::unlock_person_role(r.path(), "case_a", "p2").ok());

  // For an excluded person, unlocking deletes the row, so this call is destructive and a second
  // one reports the person as not found.
  EXPECT_TRUE(review::unlock_person_role(r.path(), "case_a", "p1").ok());
  EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM entities_persons WHERE id = 'p1'"), "0");
  auto again = review::unlock_person_role(r.path(), "case_a", "p1");
  ASSERT_FALSE(again.ok());
  EXPECT_KIND(again, "review.person_not_found", {{"id", "p1"}});

  // The mark was already 0, and setting it to the same value is still a success. The result
  // carries the flag, so test ok() before reading the value.
  auto flag = review::toggle_person_client(r.path(), "case_a", "p2", false);
  ASSERT_TRUE(flag.ok());
  EXPECT_FALSE(*flag);
  auto none = review::toggle_person_client(r.path(), "case_a", "zz", true);
  ASSERT_FALSE(none.ok());
  EXPECT_KIND(none, "review.person_not_found", {{"id", "zz"}});
  expect_table_sample(
      review::review_error(review::ReviewErrorKind::kPersonNotFound, none.failure().kind.fields));
}

TEST(Persons, TombstoneComesBackThroughAnUpsertByName) {
  Records r;
  r.exec(
      "INSERT INTO entities_persons (id, case_id, name, person_role, role_locked) VALUES "
      "('p1', 'case_a', '张伟', 'excluded', 1)");
  // The name matches the excluded row even though its role is locked. The manual entry overrides
  // both: the person returns under the same id, with the new role.
  auto p = review::upsert_manual_person(r.path(),
                                        {.case_id = "case_a", .name = "张伟", .role = "defendant"});
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->id, "p1");
  EXPECT_EQ(p->person_role, "defendant");
}

TEST(ReviewErrors, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  using K = review::ReviewErrorKind;
  // The lambda's first parameter ties the check to this module's enum, and its body supplies the
  // text that is compared.
  check_error_kinds([](K k, const common::ErrorFields& f) { return review::review_error(k, f); },
                    left);
}

}  // namespace

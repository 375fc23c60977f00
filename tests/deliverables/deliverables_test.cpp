// The deliverable store on real SQLite files.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "../db/support/case_fixture.h"
#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "deliverables/deliverables.h"

namespace {

using namespace db_test;
using common::Json;

// A payload that does not parse is recorded as a failure and replaced by an empty one, so value()
// is never called on an error and the test runs on.
deliverables::SaveDeliverablePayload payload(const Json& j) {
  auto p = deliverables::read_save_deliverable_payload(j);
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
  return p.ok() ? p.value() : deliverables::SaveDeliverablePayload{};
}

// Both projects must exist before a save, which refuses an unknown one. The second serves to try a
// record's id under the wrong project.
struct DeliverablesEnv : CaseDb {
  DeliverablesEnv() {
    add_case("case_a");
    add_case("case_b");
  }
  deliverables::DeliverableRecord save(const Json& j) {
    auto r = deliverables::save_deliverable(path(), payload(j));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : deliverables::DeliverableRecord{};
  }
};

// The spaces around the title are deliberate: tests expect it to be stored trimmed.
Json base(const std::string& kind = "legal_opinion") {
  return Json{{"case_id", "case_a"}, {"doc_kind", kind}, {"title", " 意见 "}};
}

// Version numbers run separately for each kind within a project: three legal opinions get 1, 2 and
// 3, while the first complaint starts again at 1.
TEST(DeliverableStore, CreatesVersionsPerProjectAndKind) {
  DeliverablesEnv env;
  // A missing id, an empty one and one of blanks all mean a new record.
  for (const Json& id : {Json(nullptr), Json(""), Json("  ")}) {
    Json j = base();
    if (!id.is_null()) j["id"] = id;
    (void)env.save(j);
  }
  auto other = env.save(base("complaint"));
  EXPECT_EQ(other.version_no, 1);
  auto list = deliverables::list_deliverables(env.path(), "case_a");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 4u);
  // The versions are gathered in list order, so the comparison checks the sorting as well as the
  // numbers.
  std::vector<std::int64_t> versions;
  for (const auto& r : *list)
    if (r.doc_kind == "legal_opinion") versions.push_back(r.version_no);
  EXPECT_EQ(versions, (std::vector<std::int64_t>{3, 2, 1}));  // same second: higher version first
  // Which record comes last can depend on the second each was saved in, but the checks below hold
  // for all four, as they share the same title and defaults.
  const auto& rec = list->back();
  EXPECT_TRUE(std::regex_match(rec.id, std::regex("dlv_[0-9a-f]{12}")));
  EXPECT_EQ(rec.title, "意见");
  EXPECT_EQ(rec.stance, "plaintiff");
  EXPECT_EQ(rec.court_stage, "first_instance");
  EXPECT_EQ(rec.status, "draft");
  EXPECT_EQ(rec.lint, Json::array());
  EXPECT_EQ(rec.outline, nullptr);
  EXPECT_EQ(rec.total_tokens, 0);
  EXPECT_FALSE(rec.model_id.has_value());

  // Deleting the highest version frees its number. The saves may straddle a second, so the
  // record is found by kind and version rather than by its place in the list.
  auto highest =
      std::find_if(list->begin(), list->end(), [](const deliverables::DeliverableRecord& r) {
        return r.doc_kind == "legal_opinion" && r.version_no == 3;
      });
  ASSERT_NE(highest, list->end());
  ASSERT_TRUE(deliverables::delete_deliverable(env.path(), highest->id).ok());
  // The next number is the highest one left plus one: with 1 and 2 remaining it is 3 again.
  EXPECT_EQ(env.save(base()).version_no, 3);
  // Deleting an id that does not exist counts as success, so a repeated delete does no harm.
  EXPECT_TRUE(deliverables::delete_deliverable(env.path(), "dlv_unknown").ok());
}

// An update treats omitted fields in two ways. The outline and table rows keep their stored value,
// and a null outline counts as omitted, while lint, content and stance go back to their defaults.
// The kind and version are fixed at creation, so the complaint sent here is ignored.
TEST(DeliverableStore, UpdateKeepsWhatThePayloadLeavesOut) {
  DeliverablesEnv env;
  Json j = base();
  j["outline"] = "大纲";
  j["table_rows"] = Json::array({1});
  j["lint"] = Json::array({"x"});
  j["stance"] = "defendant";
  auto rec = env.save(j);
  EXPECT_EQ(rec.outline, "大纲");
  EXPECT_EQ(deliverables::to_json(rec)["outline"], "大纲");
  // The column holds JSON text, so a plain string is stored with its quotes.
  EXPECT_EQ(env.scalar("SELECT outline_json FROM case_deliverables"), "\"大纲\"");

  auto upd = env.save({{"id", rec.id},
                       {"case_id", "case_a"},
                       {"doc_kind", "complaint"},
                       {"title", "新"},
                       {"outline", nullptr}});
  EXPECT_EQ(upd.outline, "大纲");
  EXPECT_EQ(upd.table_rows, Json::array({1}));
  EXPECT_EQ(upd.lint, Json::array());
  EXPECT_EQ(upd.content_markdown, "");
  EXPECT_EQ(upd.stance, "plaintiff");
  EXPECT_EQ(upd.doc_kind, "legal_opinion");
  EXPECT_EQ(upd.version_no, 1);
  EXPECT_EQ(upd.title, "新");
}

// Kind x in the update cases is not what gets refused, because an update ignores the kind; only a
// new record has it checked. The id with a leading space shows that an id is matched exactly, not
// trimmed.
TEST(DeliverableStore, RefusalsChangeNothingAndAreWordedNeverTheDatabasesText) {
  DeliverablesEnv env;
  auto rec = env.save(base());
  const std::string kinds =
      "complaint, defense, evidence_catalog, cross_exam, attorney_opinion, trial_outline, "
      "lawyer_letter, legal_opinion";
  struct Case {
    Json payload;
    std::string kind;
    common::ErrorFields fields;
  } cases[] = {
      {{{"id", rec.id}, {"case_id", "case_b"}, {"doc_kind", "x"}, {"title", "t"}},
       "deliverables.not_found",
       {{"id", rec.id}}},
      {{{"id", " " + rec.id}, {"case_id", "case_a"}, {"doc_kind", "x"}, {"title", "t"}},
       "deliverables.not_found",
       {{"id", " " + rec.id}}},
      {{{"id", rec.id},
        {"case_id", "case_a"},
        {"doc_kind", "x"},
        {"title", "t"},
        {"status", "done"}},
       "deliverables.unknown_status",
       {{"status", "done"}, {"statuses", "outline, draft, final"}}},
      // An academic kind the table does not keep.
      {{{"case_id", "case_a"}, {"doc_kind", "literature_review"}, {"title", "t"}},
       "deliverables.unknown_kind",
       {{"kind", "literature_review"}, {"kinds", kinds}}},
      {{{"case_id", "case_a"}, {"doc_kind", "complaint"}, {"title", "t"}, {"status", "done"}},
       "deliverables.unknown_status",
       {{"status", "done"}}},
      {{{"case_id", "case_none"}, {"doc_kind", "complaint"}, {"title", "t"}},
       "cases.not_found",
       {{"id", "case_none"}}},
  };
  for (const auto& c : cases) {
    // The payload helper expects parsing to succeed, so the refusal has to come from the save
    // itself.
    auto r = deliverables::save_deliverable(env.path(), payload(c.payload));
    ASSERT_FALSE(r.ok()) << c.payload.dump();
    EXPECT_KIND(r, c.kind, c.fields);
    // SQLite's own messages for a broken CHECK or foreign key contain this word, so finding it
    // would mean that the database's text got through.
    EXPECT_EQ(r.error().find("constraint"), std::string::npos) << r.error();
  }
  // Just the record saved at the start remains: no refused creation left a row behind.
  EXPECT_EQ(env.scalar("SELECT count(*) FROM case_deliverables"), "1");
  // A record of another project is as unknown as none.
  Json theirs = {{"id", rec.id}, {"case_id", "case_b"}, {"doc_kind", "x"}, {"title", "t"}};
  auto unknown = deliverables::save_deliverable(env.path(), payload(theirs));
  EXPECT_KIND(unknown, "deliverables.not_found", {{"id", rec.id}});
  auto left = error_kinds_table();
  check_error_kinds(
      {deliverables::DeliverableError::kNotFound, deliverables::DeliverableError::kTitleNul,
       deliverables::DeliverableError::kUnknownKind, deliverables::DeliverableError::kUnknownStatus},
      [](deliverables::DeliverableError k, const common::ErrorFields& f) {
        // The lambda builds each error from its enum value, so its kind and fields can be checked
        // against the shared table without provoking it in the store.
        return deliverables::deliverable_error(k, f);
      },
      left);
  // The refused updates carried the title t and in one case the status done; neither may have
  // reached the row, not even in part.
  EXPECT_EQ(env.scalar("SELECT title || status FROM case_deliverables"), "意见draft");

  for (const Json& bad :
       {Json{{"case_id", "case_a"}, {"title", "t"}},
        Json{{"case_id", "case_a"}, {"doc_kind", 1}, {"title", "t"}}, Json::array()}) {
    // These fail earlier, in the reader: a missing kind, a kind that is a number, and an array in
    // place of an object.
    EXPECT_FALSE(deliverables::read_save_deliverable_payload(bad).ok()) << bad.dump();
  }
}

// One damaged or NULL column must not make the whole list unreadable: each falls back to the value
// a new record would have.
TEST(DeliverableStore, StoredJsonThatDoesNotParse) {
  DeliverablesEnv env;
  auto rec = env.save(base());
  env.exec(
      "UPDATE case_deliverables SET outline_json = '{bad', lint_json = NULL, total_tokens = NULL");
  auto list = deliverables::list_deliverables(env.path(), "case_a");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ((*list)[0].outline, nullptr);
  EXPECT_EQ((*list)[0].lint, Json::array());
  EXPECT_EQ((*list)[0].total_tokens, 0);
  auto j = deliverables::to_json((*list)[0]);
  std::vector<std::string> keys;
  // The expected names are not in alphabetical order, so this also pins that the JSON keeps its
  // keys in the order they were added.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "id", "case_id", "doc_kind", "title", "stance", "client_party", "opposing_party",
                "court_stage", "strategy_note", "outline", "content_markdown", "table_rows", "lint",
                "status", "model_id", "total_tokens", "version_no", "created_at", "updated_at"}));
  // Listing an unknown project gives an empty list, whereas saving to one is an error.
  auto none = deliverables::list_deliverables(env.path(), "case_none");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// The database is built by hand with nothing but a small cases table, since the usual fixture
// would run the full schema first.
TEST(DeliverableStore, CreatesItsTableWhenMissing) {
  Vault v;
  // Vault names the database's path but does not create the folder it lies in.
  fs::create_directories(v.db.parent_path());
  {
    // The inner scope closes this connection before the store opens the file.
    auto c = open(v.db);
    exec(c, "CREATE TABLE cases (id TEXT PRIMARY KEY, name TEXT)");
    exec(c, "INSERT INTO cases VALUES ('case_a', 'a')");
  }
  // A mere listing is enough to create the table; no save is needed first.
  auto list = deliverables::list_deliverables(v.db, "case_a");
  ASSERT_TRUE(list.ok()) << list.error();
  auto c = open(v.db);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_master WHERE name = 'case_deliverables'"), "1");
  // With its index, as the schema defines it.
  EXPECT_EQ(
      scalar(c, "SELECT tbl_name FROM sqlite_master WHERE name = 'idx_deliverables_case_kind'"),
      "case_deliverables");
  // A database that has the table is left as it is.
  ASSERT_TRUE(deliverables::list_deliverables(v.db, "case_a").ok());
}

}  // namespace

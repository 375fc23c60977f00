// The redaction dictionary on a real database: token format and labels, the upsert's rules,
// switching, deleting and listing.
#include "redaction/dictionary.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../db/support/case_fixture.h"
#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "redaction/redaction_errors.h"
#include "redaction/tokens.h"

namespace {

using redaction::RedactionEntry;

// Turns 32 hex digits into 16 bytes, two digits per byte: "0a1b..." gives 0x0a and then 0x1b. A
// string that is too short makes substr or stoi throw, so a mistyped constant shows up at once.
redaction::Uuid uuid_of(const std::string& hex32) {
  redaction::Uuid u{};
  for (std::size_t i = 0; i < 16; ++i)
    u[i] = static_cast<std::uint8_t>(std::stoi(hex32.substr(2 * i, 2), nullptr, 16));
  return u;
}

// Gives each test a database with two projects, so that a rule can be checked in case_a and its
// limits in case_b.
struct Dict : db_test::CaseDb {
  Dict() {
    add_case("case_a");
    add_case("case_b");
  }
  RedactionEntry add(const std::string& category, const std::string& text,
                     std::vector<std::string> aliases = {}, bool enabled = true,
                     const std::string& case_id = "case_a") {
    auto r = redaction::upsert_redaction_entry(path(), {.case_id = case_id,
                                                        .category = category,
                                                        .original_text = text,
                                                        .aliases = aliases,
                                                        .enabled = enabled});
    // A failed upsert is recorded as a test failure and answered with an empty entry, so the test
    // carries on and its later checks fail as well.
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : RedactionEntry{};
  }
};

// Rows with at least one ASCII letter get the English label, as José does, while a lone Ü does
// not. The person label is the same in Chinese and Japanese, so the org rows tell them apart: 京都大学
// gives 机构, and adding の, or the dot U+30FB between Han characters, gives 機関. Digits alone get a
// Chinese label.
TEST(RedactionTokens, LabelsFollowCategoryAndLanguage) {
  struct Case {
    std::string category, text, label;
  } cases[] = {
      {"person", "Zhang Wei", "PERSON"},
      {"person", "张伟", "人物"},
      {"person", "田中さん", "人物"},
      {"org", "京都大学", "机构"},
      {"org", "京都大学の研究室", "機関"},
      {"org", "张\u30fb伟", "機関"},
      {"phone", "13812345678", "电话"},
      {"person", "José", "PERSON"},
      {"person", "Ü", "人物"},
      {"custom", "secret", "REDACTED"},
      {"case_number", "NSFC 1", "PROJ_NO"},
      {"account_id", "メール", "ID"},
      {"id_number", "A12345", "ID"},
      {"bank_account", "6222 0000", "经费账号"},
      {"authority", "伦理委员会", "机关"},
      {"address", "京都市左京区の住所", "住所"},
      {"person", "김민수", "人物"},
      {"person", "Ｚｈａｎｇ", "人物"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redaction::token_label(c.category, redaction::text_language(c.text)), c.label)
        << c.text;
  }
}

TEST(RedactionTokens, CodeGoldenFromTheFirstFourBytes) {
  EXPECT_EQ(redaction::token_code(uuid_of("0a1b2c3d000000000000000000000000")), "CVEX");
  EXPECT_EQ(redaction::token_code(uuid_of("00011f20ffe0e1e2e3e4e5e6e7e8e9ea")), "23Z2");
  auto u = redaction::random_uuid_v4();
  // A version 4 UUID has 4 in the upper half of byte 6 and the bits 10 at the top of byte 8.
  EXPECT_EQ(u[6] >> 4, 4);
  EXPECT_EQ(u[8] >> 6, 2);
}

TEST(RedactionDictionary, NewEntryWithAnInjectedUuidSource) {
  Dict d;
  // The same value comes back for every draw, so both derived parts can be predicted: the id takes
  // the first 12 hex digits and the token code the first four bytes.
  auto fixed = [] { return uuid_of("0a1b2c3d4e5f60718293a4b5c6d7e8f9"); };
  auto r = redaction::upsert_redaction_entry(d.path(),
                                             {.case_id = "case_a",
                                              .category = "person",
                                              .original_text = " Zhang Wei\u3000",
                                              .enabled = true},
                                             fixed);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->id, "red_0a1b2c3d4e5f");
  EXPECT_EQ(r->token, "[PERSON_CVEX]");
  // Trimming also removes the ideographic space U+3000 at the end, not just the ASCII space in
  // front.
  EXPECT_EQ(r->original_text, "Zhang Wei");
  // The JSON is compared as text, so the order of the keys is checked along with their values.
  EXPECT_EQ(
      common::OJson(redaction::to_json(*r)).dump(),
      R"({"id":"red_0a1b2c3d4e5f","case_id":"case_a","category":"person","original_text":"Zhang Wei","aliases":[],"token":"[PERSON_CVEX]","enabled":true,"source":"manual","hit_count":0})");
}

TEST(RedactionDictionary, TwoHundredClashesGiveUpWithoutWriting) {
  Dict d;
  // The row is written directly, because its token has to be exactly the one that the fixed source
  // leads to.
  d.exec(
      "INSERT INTO case_redaction_entries (id, case_id, category, original_text, token) VALUES "
      "('red_x', 'case_a', 'person', 'X', '[PERSON_CVEX]')");
  int draws = 0;
  auto fixed = [&draws] {
    ++draws;
    return uuid_of("0a1b2c3d000000000000000000000000");
  };
  auto r = redaction::upsert_redaction_entry(
      d.path(),
      {.case_id = "case_a", .category = "person", .original_text = "Zhang Wei", .enabled = true},
      fixed);
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "redaction.no_unique_token");
  expect_table_sample(r.failure());
  EXPECT_EQ(draws, 1 + 200);  // the entry id, then 200 token attempts
  // Giving up has to leave the table as it was, with just the row inserted above.
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM case_redaction_entries"), "1");
  // The same code in another project is no clash.
  auto other = redaction::upsert_redaction_entry(
      d.path(),
      {.case_id = "case_b", .category = "person", .original_text = "Zhang Wei", .enabled = true},
      fixed);
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(other->token, "[PERSON_CVEX]");
}

TEST(RedactionDictionary, UpsertRules) {
  Dict d;
  // Aliases are trimmed, blank ones are dropped, and so is one equal to the original text. Repeats
  // are kept: " A  " and "A" both end up as "A" in the list.
  auto e = d.add("person", "Zhang Wei", {" A  ", "", "Zhang Wei", "A"});
  EXPECT_TRUE(std::regex_match(e.token, std::regex(R"(\[PERSON_[2-9A-HJ-NP-Z]{4}\])")));
  // The 13 characters are "[PERSON_" with 8, the code with 4 and the closing bracket.
  EXPECT_EQ(e.token.size(), 13u);
  EXPECT_EQ(e.source, "manual");
  EXPECT_EQ(e.aliases, (std::vector<std::string>{"A", "A"}));
  EXPECT_EQ(d.scalar("SELECT aliases_json FROM case_redaction_entries WHERE id = '" + e.id + "'"),
            R"(["A","A"])");
  EXPECT_TRUE(e.id.starts_with("red_"));
  // The prefix takes 4 characters and the hex digits 12.
  EXPECT_EQ(e.id.size(), 16u);

  // The category is matched exactly. Neither the capital letter nor, in the next call, the leading
  // space is tidied away, so both count as unknown and fall back to custom.
  EXPECT_EQ(d.add("Person", "secret").category, "custom");
  EXPECT_TRUE(d.add(" person", "secret").token.starts_with("[REDACTED_"));

  // The no-break space and the ideographic space count as blank too, so such a text is refused as
  // empty.
  for (std::string blank : {"", "  \t", "\u3000\u00a0"}) {
    auto r = redaction::upsert_redaction_entry(
        d.path(),
        {.case_id = "case_a", .category = "person", .original_text = blank, .enabled = true});
    ASSERT_FALSE(r.ok());
    EXPECT_KIND(r, "redaction.empty_text");
    expect_table_sample(r.failure());
  }

  // An entry id that is blank after trimming counts as no id at all. The call therefore adds an
  // entry and doesn't fail with entry_not_found.
  auto blank_id = redaction::upsert_redaction_entry(d.path(), {.case_id = "case_a",
                                                               .entry_id = std::string(" "),
                                                               .category = "org",
                                                               .original_text = "京都大学",
                                                               .enabled = false});
  ASSERT_TRUE(blank_id.ok()) << blank_id.error();
  EXPECT_FALSE(blank_id->enabled);

  auto renamed = redaction::upsert_redaction_entry(d.path(), {.case_id = "case_a",
                                                              .entry_id = e.id,
                                                              .category = "person",
                                                              .original_text = "Zhang Wei Lab",
                                                              .aliases = {"ZW"},
                                                              .enabled = true});
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_EQ(renamed->token, e.token);  // the same category keeps the token
  // The text stays the same as in the previous edit and the category changes, which the category
  // test below follows further for the token. Here the changed fields and the switched-off state
  // have to come back in the answer.
  auto edited = redaction::upsert_redaction_entry(d.path(), {.case_id = "case_a",
                                                             .entry_id = e.id,
                                                             .category = "org",
                                                             .original_text = "Zhang Wei Lab",
                                                             .aliases = {"ZW"},
                                                             .enabled = false});
  ASSERT_TRUE(edited.ok()) << edited.error();
  EXPECT_EQ(edited->category, "org");
  EXPECT_EQ(edited->original_text, "Zhang Wei Lab");
  EXPECT_FALSE(edited->enabled);

  // An id that is given but unknown is an error. It must not quietly turn into a new entry.
  auto missing = redaction::upsert_redaction_entry(d.path(), {.case_id = "case_a",
                                                              .entry_id = std::string("red_nope"),
                                                              .category = "org",
                                                              .original_text = "x",
                                                              .enabled = true});
  ASSERT_FALSE(missing.ok());
  EXPECT_KIND(missing, "redaction.entry_not_found", {{"id", "red_nope"}});
  EXPECT_TRUE(missing.error().starts_with("脱敏规则不存在: red_nope")) << missing.error();
  expect_table_sample(missing.failure());
}

TEST(RedactionDictionary, CategoryChangeGivesTheNewLabelAndKeepsTheOldTokenForRestoring) {
  Dict d;
  auto e = d.add("person", "Zhang Wei");
  ASSERT_TRUE(e.token.starts_with("[PERSON_")) << e.token;
  auto org = redaction::upsert_redaction_entry(d.path(), {.case_id = "case_a",
                                                          .entry_id = e.id,
                                                          .category = "org",
                                                          .original_text = "Zhang Wei",
                                                          .enabled = true});
  ASSERT_TRUE(org.ok()) << org.error();
  EXPECT_TRUE(std::regex_match(org->token, std::regex(R"(\[ORG_[2-9A-HJ-NP-Z]{4}\])"))) << org->token;
  // The three columns are joined into one text so that a single scalar can check them: the old
  // token is stored with the category it belonged to and with its entry.
  EXPECT_EQ(d.scalar("SELECT token || ' ' || category || ' ' || entry_id FROM "
                     "case_redaction_former_tokens WHERE case_id = 'case_a'"),
            e.token + " person " + e.id);
  // Back to a person: a third token, and both earlier ones kept.
  auto back = redaction::upsert_redaction_entry(d.path(), {.case_id = "case_a",
                                                           .entry_id = e.id,
                                                           .category = "person",
                                                           .original_text = "Zhang Wei",
                                                           .enabled = true});
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(back->token.starts_with("[PERSON_")) << back->token;
  // The first person token is now among the former ones, so going back to the old category draws a
  // new token and doesn't revive the old one.
  EXPECT_NE(back->token, e.token);
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM case_redaction_former_tokens"), "2");
  // Categories that share a label keep the token: org and authority in Japanese are both 機関.
  auto ja = d.add("org", "京都大学の研究室");
  auto authority = redaction::upsert_redaction_entry(d.path(), {.case_id = "case_a",
                                                                .entry_id = ja.id,
                                                                .category = "authority",
                                                                .original_text = "京都大学の研究室",
                                                                .enabled = true});
  ASSERT_TRUE(authority.ok()) << authority.error();
  EXPECT_EQ(authority->token, ja.token);
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM case_redaction_former_tokens"), "2");
  // Deleting the entry frees its former tokens with it.
  ASSERT_TRUE(redaction::delete_redaction_entry(d.path(), e.id).ok());
  // The Japanese entry never lost a token and so has no row here. Removing the two rows of the
  // deleted entry empties the table.
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM case_redaction_former_tokens"), "0");
}

TEST(RedactionDictionary, NoNewEntryDrawsAnotherEntrysFormerToken) {
  Dict d;
  auto fixed = [] { return uuid_of("0a1b2c3d4e5f60718293a4b5c6d7e8f9"); };
  auto first = redaction::upsert_redaction_entry(
      d.path(),
      {.case_id = "case_a", .category = "person", .original_text = "Zhang Wei", .enabled = true},
      fixed);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first->token, "[PERSON_CVEX]");
  int draws = 0;
  // Both values lead to an ORG token, which can't clash with the PERSON token whatever code it
  // carries.
  auto second_code = [&draws] {
    ++draws;
    return uuid_of(draws <= 1 ? "11111111000000000000000000000000"
                              : "22222222000000000000000000000000");
  };
  auto org = redaction::upsert_redaction_entry(d.path(),
                                               {.case_id = "case_a",
                                                .entry_id = first->id,
                                                .category = "org",
                                                .original_text = "Zhang Wei",
                                                .enabled = true},
                                               second_code);
  ASSERT_TRUE(org.ok()) << org.error();
  // "[PERSON_CVEX]" is now a former token: a new person entry drawing its code draws again.
  int tries = 0;
  // The first two draws repeat the bytes behind CVEX, and the third gives 0x33, position 19, so
  // its code is MMMM. The first draw becomes the id red_0a1b2c3d0000, which differs from the first
  // entry's id in its last four digits, so only the token clashes.
  auto clashing = [&tries] {
    ++tries;
    return uuid_of(tries <= 2 ? "0a1b2c3d000000000000000000000000"
                              : "33333333000000000000000000000000");
  };
  auto other = redaction::upsert_redaction_entry(
      d.path(),
      {.case_id = "case_a", .category = "person", .original_text = "Li Na", .enabled = true},
      clashing);
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_NE(other->token, "[PERSON_CVEX]");
  EXPECT_EQ(tries, 3);  // the entry id, the clashing draw, the free one
}

TEST(RedactionDictionary, EditNamingAnotherProjectsEntryNeitherWritesNorReveals) {
  Dict d;
  auto theirs = d.add("person", "Their Secret", {}, true, "case_b");
  auto r = redaction::upsert_redaction_entry(d.path(), {.case_id = "case_a",
                                                        .entry_id = theirs.id,
                                                        .category = "person",
                                                        .original_text = "Mine",
                                                        .enabled = true});
  ASSERT_FALSE(r.ok());
  // The answer is the same as for an id that doesn't exist, so the caller can't learn from it that
  // another project has such an entry.
  EXPECT_KIND(r, "redaction.entry_not_found", {{"id", theirs.id}});
  EXPECT_TRUE(r.error().starts_with("脱敏规则不存在: " + theirs.id)) << r.error();
  EXPECT_EQ(r.error().find("Their Secret"), std::string::npos);
  EXPECT_EQ(
      d.scalar("SELECT original_text FROM case_redaction_entries WHERE id = '" + theirs.id + "'"),
      "Their Secret");
}

TEST(RedactionDictionary, SwitchDeleteAndList) {
  Dict d;
  auto a = d.add("person", "Zhang Wei");
  auto b = d.add("phone", "13812345678", {}, false);
  auto c = d.add("person", "张伟明");
  d.add("person", "Other", {}, true, "case_b");
  // The switched-off phone entry gets the highest hit count on purpose. It is still expected last,
  // which shows that enabled entries come before disabled ones whatever their hits.
  d.exec("UPDATE case_redaction_entries SET hit_count = 50 WHERE id = '" + b.id + "'");
  // The stored value is valid JSON but an object, not a list. Listing has to go on and answer an
  // empty alias list for that entry.
  d.exec("UPDATE case_redaction_entries SET aliases_json = '{\"x\":1}' WHERE id = '" + c.id + "'");

  auto list = redaction::list_redaction_entries(d.path(), "case_a");
  ASSERT_TRUE(list.ok()) << list.error();
  std::vector<std::string> order;
  for (const auto& e : *list) order.push_back(e.original_text);
  EXPECT_EQ(order, (std::vector<std::string>{"Zhang Wei", "张伟明", "13812345678"}));
  EXPECT_TRUE((*list)[1].aliases.empty());

  auto t = redaction::toggle_redaction_entry(d.path(), b.id, true);
  ASSERT_TRUE(t.ok());
  // The answer is the new state of the switch, not whether something changed.
  EXPECT_TRUE(*t);
  auto none = redaction::toggle_redaction_entry(d.path(), "red_nope", true);
  ASSERT_FALSE(none.ok());
  EXPECT_KIND(none, "redaction.entry_not_found", {{"id", "red_nope"}});
  expect_table_sample(none.failure());

  // No category, an empty one and "all" cover the whole project. "ALL" is taken as a category name
  // and matches nothing. The count is of entries matched, not changed: the second and third rows
  // still give 3 although the first has already switched everything off.
  struct Case {
    std::optional<std::string> category;
    std::uint64_t want;
  } cases[] = {{std::nullopt, 3}, {"", 3}, {"all", 3}, {"ALL", 0}, {"nonsense", 0}, {"person", 2}};
  for (const auto& cs : cases) {
    auto n = redaction::toggle_all_redaction_entries(d.path(), "case_a", false, cs.category);
    ASSERT_TRUE(n.ok()) << n.error();
    EXPECT_EQ(*n, cs.want) << cs.category.value_or("(none)");
  }
  // The one entry still enabled belongs to case_b, so switching a whole project off stays within
  // that project.
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM case_redaction_entries WHERE enabled = 1"), "1");

  EXPECT_TRUE(redaction::delete_redaction_entry(d.path(), a.id).ok());
  // Deleting an entry that is already gone succeeds, so a repeated request does no harm and the
  // count below falls by just one.
  EXPECT_TRUE(redaction::delete_redaction_entry(d.path(), a.id).ok());
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM case_redaction_entries WHERE case_id = 'case_a'"), "2");
}

}  // namespace

namespace {

// The clients race between looking for the name and inserting it. Whoever comes second has to find
// the first one's entry and answer its token, neither adding a row nor failing.
TEST(RedactionDictionary, TheSameNameAddedFromManyClientsAtOnceIsOneEntryWithOneToken) {
  Dict d;
  constexpr int kClients = 8;
  // The vectors have their full size before the threads start and each thread writes its own
  // index, so no lock is needed. Reading them is fine once every thread has been joined.
  std::vector<std::string> tokens(kClients), errors(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      auto r = redaction::upsert_redaction_entry(
          d.path(),
          {.case_id = "case_a", .category = "person", .original_text = "Li Lei", .enabled = true});
      if (r.ok())
        tokens[i] = r->token;
      else
        errors[i] = r.error();
    });
  }
  for (auto& t : clients) t.join();
  for (int i = 0; i < kClients; ++i) {
    // An empty text means success here. A client that ran into the others' writes must not report
    // that as an error either.
    EXPECT_EQ(errors[i], "") << i;
    EXPECT_EQ(tokens[i], tokens[0]) << i;
  }
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM case_redaction_entries WHERE original_text = 'Li Lei'"),
            "1");
  // Another project keeps its own entry of the same name.
  d.add("person", "Li Lei", {}, true, "case_b");
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM case_redaction_entries WHERE original_text = 'Li Lei'"),
            "2");
}

TEST(RedactionDictionary, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  using K = redaction::RedactionErrorKind;
  // The lambda passes on redaction_error, so the errors checked are built by the same function
  // that the module offers its callers.
  check_error_kinds(
      [](K k, const common::ErrorFields& f) { return redaction::redaction_error(k, f); }, left);
}

}  // namespace

/*
 * Checks how JSON becomes a settings change, before any stored setting is involved. Input passes
 * through the payload reader, which yields either optional fields or one refusal text; the two
 * helpers below unwrap these outcomes for most tests. Objects are read by key and arrays by
 * position, and the nested card has its own reader with looser length rules. The last test covers
 * the opposite direction, where the card is written as JSON in two key orders.
 */
#include <gtest/gtest.h>

#include "state/settings.h"

namespace {

using common::Json;

// An unexpected refusal is recorded with the input and its reason, then an empty payload is
// returned, so the caller's later checks still run.
state::UpdateSettingsPayload read_ok(const std::string& text) {
  auto r = state::read_update_settings_payload(Json::parse(text));
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? *r : state::UpdateSettingsPayload{};
}

// The reverse of read_ok: an unexpected acceptance fails here and returns "", which then cannot
// match an expected reason either.
std::string refusal(const std::string& text) {
  auto r = state::read_update_settings_payload(Json::parse(text));
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? "" : r.error();
}

// A null counts the same as a missing key, so a caller may send every key and fill in only those
// it wants changed.
TEST(UpdatePayload, EmptyObjectAndNullsGiveNothing) {
  auto p = read_ok("{}");
  // These test whether each optional is set, not its value: a dpi of 0 or an advanced_mode of
  // false would count as present.
  EXPECT_FALSE(p.ui_lang || p.dpi || p.advanced_mode || p.lawyer_profile || p.api_key);
  p = read_ok(R"({"ui_lang": null, "lawyer_profile": null, "dpi": null})");
  EXPECT_FALSE(p.ui_lang || p.dpi || p.lawyer_profile);
}

TEST(UpdatePayload, AcceptedValues) {
  // The reader checks type and width, not sense: 4294967295 is the largest 32-bit unsigned value,
  // and 0 tokens passes although update_settings later raises it to 512. The integer 1 is accepted
  // where a floating-point number is wanted.
  auto p = read_ok(R"({"dpi": 300, "workers": 4294967295, "max_tokens": 0,
                      "tile_overlap": 1, "advanced_mode": true, "api_key": "",
                      "ui_lang": " EN ", "lawyer_profile": {}})");
  EXPECT_EQ(p.dpi, 300u);
  EXPECT_EQ(p.workers, 4294967295u);
  EXPECT_EQ(p.max_tokens, 0u);
  ASSERT_TRUE(p.tile_overlap);
  EXPECT_DOUBLE_EQ(*p.tile_overlap, 1.0);
  EXPECT_EQ(p.advanced_mode, true);
  // Set but empty differs from unset. The reader keeps that difference, and update_settings
  // decides what an empty text means for each field.
  ASSERT_TRUE(p.api_key);
  EXPECT_EQ(*p.api_key, "");
  EXPECT_EQ(p.ui_lang, " EN ");  // the reader neither trims nor folds
  ASSERT_TRUE(p.lawyer_profile);
  EXPECT_EQ(*p.lawyer_profile, state::LawyerProfile{});
  EXPECT_DOUBLE_EQ(*read_ok(R"({"tile_overlap": 0})").tile_overlap, 0.0);
}

TEST(UpdatePayload, UnknownKeysAreSkippedWhateverTheirValue) {
  // Key matching is case-sensitive. Were "UI_LANG" taken for ui_lang, its 5 would be refused as a
  // non-string.
  auto p = read_ok(R"({"caseId": {"a": [1, 2]}, "other": [true], "UI_LANG": 5, "ui_lang": "ja"})");
  EXPECT_EQ(p.ui_lang, "ja");
}

// The wording depends on the JSON form of the number. 300.0 and 3e2 are whole but written as
// floating point, so they are an "invalid type"; -1 and 4294967296 are integers outside 0 to
// 4294967295, so they are an "invalid value".
TEST(UpdatePayload, RefusedValuesNameTheKeyAndTheTypes) {
  struct Case {
    const char* payload;
    const char* reason;
  } cases[] = {
      {R"({"dpi": 300.5})", "invalid type: floating point `300.5`, expected u32 at key `dpi`"},
      {R"({"dpi": 300.0})", "invalid type: floating point `300.0`, expected u32 at key `dpi`"},
      {R"({"dpi": 3e2})", "invalid type: floating point `300.0`, expected u32 at key `dpi`"},
      {R"({"dpi": -1})", "invalid value: integer `-1`, expected u32 at key `dpi`"},
      {R"({"dpi": 4294967296})", "invalid value: integer `4294967296`, expected u32 at key `dpi`"},
      {R"({"dpi": "300"})", "invalid type: string \"300\", expected u32 at key `dpi`"},
      {R"({"dpi": true})", "invalid type: boolean `true`, expected u32 at key `dpi`"},
      {R"({"advanced_mode": 1})",
       "invalid type: integer `1`, expected a boolean at key `advanced_mode`"},
      {R"({"advanced_mode": "true"})",
       "invalid type: string \"true\", expected a boolean at key `advanced_mode`"},
      {R"({"ui_lang": 5})", "invalid type: integer `5`, expected a string at key `ui_lang`"},
      {R"({"tile_overlap": "0.1"})",
       "invalid type: string \"0.1\", expected f64 at key `tile_overlap`"},
      {R"({"lawyer_profile": {"lawyer_name": null}})",
       "invalid type: null, expected a string at key `lawyer_name` in `lawyer_profile`"},
      {R"({"lawyer_profile": "me"})",
       "invalid type: string \"me\", expected struct LawyerProfile at key `lawyer_profile`"},
      // Keys are visited in ascending byte order: "dpi" before "workers".
      {R"({"workers": "4", "dpi": "300"})",
       "invalid type: string \"300\", expected u32 at key `dpi`"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.payload), c.reason) << c.payload;
}

// The good ui_lang is visited before workers, yet it is not handed back: the result is an error
// without a partial payload.
TEST(UpdatePayload, OneBadValueRefusesTheWholePayload) {
  auto r = state::read_update_settings_payload(Json::parse(R"({"ui_lang": "en", "workers": "4"})"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("`workers`"), std::string::npos);
}

TEST(UpdatePayload, OtherShapesAreRefused) {
  EXPECT_EQ(refusal("null"), "invalid type: null, expected struct UpdateSettingsPayload");
  EXPECT_EQ(refusal("5"), "invalid type: integer `5`, expected struct UpdateSettingsPayload");
  EXPECT_EQ(refusal("\"x\""), "invalid type: string \"x\", expected struct UpdateSettingsPayload");
  // An array is a permitted shape, so an empty one fails on its length, not on its type.
  EXPECT_EQ(refusal("[]"),
            "invalid length 0, expected struct UpdateSettingsPayload with 28 elements");
}

TEST(UpdatePayload, PositionalArrayForm) {
  Json nulls = Json::array();
  // The positional form needs exactly 28 slots, one per field, with null for those left alone.
  for (int i = 0; i < 28; ++i) nulls.push_back(nullptr);
  auto all_null = state::read_update_settings_payload(nulls);
  ASSERT_TRUE(all_null.ok());
  EXPECT_FALSE(all_null->ui_lang || all_null->lawyer_profile);

  Json full = nulls;
  // Slots follow the field order: 0 is ui_lang, 11 dpi, 21 advanced_mode and 27 the card, itself
  // given by position here. A field inserted in the middle would shift these numbers.
  full[0] = "en";
  full[11] = 150;
  full[21] = true;
  full[27] = Json::array({"大学", "University"});
  auto r = state::read_update_settings_payload(full);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->ui_lang, "en");
  EXPECT_EQ(r->dpi, 150u);
  EXPECT_EQ(r->advanced_mode, true);
  ASSERT_TRUE(r->lawyer_profile);
  EXPECT_EQ(r->lawyer_profile->law_firm_cn, "大学");
  EXPECT_EQ(r->lawyer_profile->law_firm_en, "University");

  Json short_one = nulls;
  short_one.erase(short_one.size() - 1);
  auto s = state::read_update_settings_payload(short_one);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "invalid length 27, expected struct UpdateSettingsPayload with 28 elements");

  // Too many elements gets a different text from too few: 27 names the expected 28, while 29 only
  // asks for fewer.
  Json long_one = nulls;
  long_one.push_back(nullptr);
  auto l = state::read_update_settings_payload(long_one);
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error(), "invalid length 29, expected fewer elements in array");

  Json bad = nulls;
  bad[11] = "300";
  EXPECT_FALSE(state::read_update_settings_payload(bad).ok());
}

TEST(LawyerProfileReader, Shapes) {
  auto card = state::read_lawyer_profile(Json::parse(R"({"lawyer_name": "林一", "extra": 5})"));
  ASSERT_TRUE(card.ok());
  state::LawyerProfile want;
  want.lawyer_name = "林一";
  EXPECT_EQ(*card, want);

  // Unlike the settings payload, a card array may be short: two elements fill the first two fields
  // and the rest stay empty. Nine are refused because the card has eight fields.
  auto arr = state::read_lawyer_profile(Json::array({"a", "b"}));
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->law_firm_cn, "a");
  EXPECT_EQ(arr->law_firm_en, "b");
  EXPECT_EQ(arr->lawyer_title, "");

  Json nine = Json::array();
  for (int i = 0; i < 9; ++i) nine.push_back("x");
  EXPECT_FALSE(state::read_lawyer_profile(nine).ok());
  EXPECT_FALSE(state::read_lawyer_profile(Json::array({"a", 1})).ok());
  EXPECT_FALSE(state::read_lawyer_profile(Json::parse(R"({"lawyer_title": 3})")).ok());
  EXPECT_FALSE(state::read_lawyer_profile(Json(nullptr)).ok());

  // A repeated key keeps the last value (the JSON layer keeps one value per key).
  auto twice =
      state::read_lawyer_profile(Json::parse(R"({"lawyer_name": "甲", "lawyer_name": "乙"})"));
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->lawyer_name, "乙");
}

// The dumped strings are compared whole, so key order counts as well as content. The empty title
// also shows that the writers fill in no default.
TEST(LawyerProfileWriters, SortedForTheFileDeclarationOrderForTheView) {
  state::LawyerProfile card;
  card.lawyer_name = "山田";
  EXPECT_EQ(state::lawyer_profile_to_json(card).dump(),
            R"({"law_firm_address":"","law_firm_cn":"","law_firm_en":"","law_firm_phone":"",)"
            R"("lawyer_license_no":"","lawyer_name":"山田","lawyer_phone":"","lawyer_title":""})");
  EXPECT_EQ(state::lawyer_profile_to_public_json(card).dump(),
            R"({"law_firm_cn":"","law_firm_en":"","law_firm_address":"","law_firm_phone":"",)"
            R"("lawyer_name":"山田","lawyer_title":"","lawyer_license_no":"","lawyer_phone":""})");
}

}  // namespace

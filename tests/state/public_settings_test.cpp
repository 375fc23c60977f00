/*
 * Checks how settings are shown outside the state layer: keys are masked, and the JSON view has a
 * fixed shape that carries no raw key. The JSON tests build a VlmSettings in memory, hand it to an
 * AppState together with paths, then pass public_settings() through to_json(). No settings file is
 * read here. Edits to the settings, including the sync of the active plan into the flat fields,
 * have to be done before the AppState is built, since the tests pass them in through its
 * constructor.
 */
#include "state/public_settings.h"

#include <gtest/gtest.h>

#include "state/app_state.h"
#include "state/catalogue.h"
#include "state_test_util.h"

namespace {

const std::string B4 = "\u2022\u2022\u2022\u2022";

// The key is trimmed first, Unicode spaces included, and then measured in characters rather than
// bytes. Up to eight characters give eight bullets whatever the length, so a short key does not
// reveal its size. From nine on, the first and last four show around four bullets: "123456789"
// hides only the 5. The Chinese and emoji rows would be cut inside a character if bytes were
// counted.
TEST(MaskKey, HidesLengthAndMiddle) {
  struct Case {
    std::string key, want;
  } cases[] = {
      {"", ""},
      {"   \t\n", ""},
      {"\u3000\u00a0", ""},
      {"a", B4 + B4},
      {"12345678", B4 + B4},
      {"  12345678  ", B4 + B4},
      {"123456789", "1234" + B4 + "6789"},
      {"sk-abcdefghijklmnop", "sk-a" + B4 + "mnop"},
      {" \u2003sk-abcdefghijklmnop\u3000", "sk-a" + B4 + "mnop"},
      {"密钥一二三四五六七", "密钥一二" + B4 + "四五六七"},
      {"密钥一二三四五六", B4 + B4},
      {"😀😀😀😀x😀😀😀😀", "😀😀😀😀" + B4 + "😀😀😀😀"},
  };
  for (const auto& c : cases) EXPECT_EQ(state::mask_key(c.key), c.want) << c.key;
}

TEST(PublicSettings, JsonHasTheFixedMembersInOrderAndNoKeys) {
  state_test::TempDir dir;
  state::VlmSettings s = state::VlmSettings::defaults();
  s.profiles[0].api_key = "sk-primary-secret-123";
  s.asr_api_key = "asr-secret-456789";
  // A plan that is broken on purpose: its URL has no host, and its key is a single space, which
  // must count as no key. Being pushed last, it is found again below as the final element.
  s.profiles.push_back({"prof_bad", "坏", "byok", "custom", "http:///v1", " ", "m", "", true});
  // Copies the active plan into the flat fields. Without it the top-level api_key would not follow
  // the key just set on profiles[0], and the masked value expected below would not appear.
  state::sync_legacy_fields_from_active(s);
  state::AppState app(dir.path(), dir.path() / "x.db", "python3", s);

  const common::OJson j = state::to_json(app.public_settings());
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // OJson keeps insertion order, so this comparison pins the order of the members as well as their
  // names. A member added to to_json() needs an entry here and a new count in the test without
  // plans.
  const std::vector<std::string> want = {"edition",
                                         "bundle_id",
                                         "mcp_server_name",
                                         "ui_lang",
                                         "chat_send_key",
                                         "compute_routing_mode",
                                         "llm_profile_id",
                                         "vault_root",
                                         "db_path",
                                         "python_path",
                                         "provider",
                                         "model",
                                         "llm_model",
                                         "base_url",
                                         "has_api_key",
                                         "api_key_masked",
                                         "dpi",
                                         "local_ocr",
                                         "tile_grid",
                                         "tile_overlap",
                                         "thinking",
                                         "workers",
                                         "max_tokens",
                                         "active_profile_id",
                                         "auto_route_by_security",
                                         "cn_compliance_lock",
                                         "telemetry_enabled",
                                         "advanced_mode",
                                         "onboarding_completed",
                                         "profiles",
                                         "asr_provider",
                                         "asr_base_url",
                                         "asr_model",
                                         "has_asr_api_key",
                                         "asr_api_key_masked",
                                         "lawyer_profile"};
  EXPECT_EQ(keys, want);
  EXPECT_EQ(j["edition"], "vantrel");
  EXPECT_EQ(j["bundle_id"], "dev.korvath.vantrel");
  EXPECT_EQ(j["mcp_server_name"], "vantrel-academic");
  EXPECT_EQ(j["has_api_key"], true);
  EXPECT_EQ(j["api_key_masked"], "sk-p" + B4 + "-123");
  EXPECT_EQ(j["has_asr_api_key"], true);
  EXPECT_EQ(j["db_path"], (dir.path() / "x.db").string());

  // Searching the whole dump catches a raw key under any member, nested plans included, which
  // checks on single fields would miss.
  const std::string text = j.dump();
  EXPECT_EQ(text.find("sk-primary-secret-123"), std::string::npos);
  EXPECT_EQ(text.find("asr-secret-456789"), std::string::npos);

  const auto& plans = j["profiles"];
  // Fatal on mismatch, because the lines below index the first and last plan.
  ASSERT_EQ(plans.size(), s.profiles.size());
  std::vector<std::string> plan_keys;
  for (const auto& [k, v] : plans[0].items()) plan_keys.push_back(k);
  EXPECT_EQ(plan_keys,
            (std::vector<std::string>{"id", "name", "mode", "provider", "base_url", "has_api_key",
                                      "api_key_masked", "vlm_model", "llm_model",
                                      "requires_api_key", "network_scope"}));
  EXPECT_EQ(plans[0]["network_scope"], "public");
  const auto& bad = plans[plans.size() - 1];
  EXPECT_EQ(bad["id"], "prof_bad");
  EXPECT_EQ(bad["network_scope"], "invalid");
  EXPECT_EQ(bad["has_api_key"], false);
  EXPECT_EQ(bad["api_key_masked"], "");

  std::vector<std::string> card_keys;
  for (const auto& [k, v] : j["lawyer_profile"].items()) card_keys.push_back(k);
  EXPECT_EQ(card_keys, (std::vector<std::string>{"law_firm_cn", "law_firm_en", "law_firm_address",
                                                 "law_firm_phone", "lawyer_name", "lawyer_title",
                                                 "lawyer_license_no", "lawyer_phone"}));
}

TEST(PublicSettings, NoPlansStillAnswersEveryMember) {
  state_test::TempDir dir;
  state::VlmSettings s = state::VlmSettings::defaults();
  // The flat fields are not synced after the clear. The view must still have its 36 members, with
  // profiles as an empty array rather than null or absent.
  s.profiles.clear();
  state::AppState app(dir.path(), "db", "python3", s);
  const common::OJson j = state::to_json(app.public_settings());
  EXPECT_EQ(j.size(), 36u);
  EXPECT_TRUE(j["profiles"].is_array());
  EXPECT_TRUE(j["profiles"].empty());
}

TEST(PublicSettings, PathsWithInvalidUtf8BecomeReplacementCharacters) {
  // The byte 0xFF never occurs in UTF-8, and the JSON library throws on such text by default when
  // dumping. The replacement therefore has to happen before dump(), already in public_settings().
  state::AppState app(std::string("/tmp/v\xff"), "db", "python3", state::VlmSettings::defaults());
  EXPECT_EQ(app.public_settings().vault_root, "/tmp/v\uFFFD");
  EXPECT_NO_THROW((void)state::to_json(app.public_settings()).dump());
}

}  // namespace

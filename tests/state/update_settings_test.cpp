/*
 * Checks what update_settings does with a payload that was read successfully: texts are trimmed,
 * numbers clamped, unknown choices ignored, and unacceptable values refused before anything
 * changes. Most tests send JSON through the fixture, which runs the reader and then the
 * application state, and compare the returned view with the record in memory or the settings file.
 * A refusal leaves both as they were, whereas a failed save keeps the change in memory. The last
 * test runs updates from several threads and expects file and memory to agree.
 */
#include <gtest/gtest.h>

#include <thread>

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "state/app_state.h"
#include "state/field_rules.h"
#include "state/settings_file.h"
#include "state/text_util.h"
#include "state_test_util.h"

namespace {

using common::Json;
using state_test::read_file;
using state_test::TempDir;

// Four bullet characters, which stand for the hidden middle of a key in the masked view.
const std::string kMask4 = "\u2022\u2022\u2022\u2022";

// Member order matters: app is built from dir's path, so dir must come first. Destruction runs in
// reverse, so the folder outlives the state that saves into it.
struct Fixture {
  TempDir dir;
  state::AppState app{dir.path(), dir.path() / "start.db", "python3",
                      state::VlmSettings::defaults()};

  // Takes the same two steps as a JSON request, reader then update. Tests that expect a refusal
  // call app directly, since a failure here fails the test.
  state::PublicSettings update(const std::string& json) {
    auto payload = state::read_update_settings_payload(Json::parse(json));
    EXPECT_TRUE(payload.ok()) << json;
    auto r = app.update_settings(*payload);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : state::PublicSettings{};
  }
  // Parses the file afresh on each call, so a check through it proves that the change was saved
  // and not just held in memory.
  Json file() const { return Json::parse(read_file(dir.path() / state::kSettingsFileName)); }
};

TEST(UpdateSettings, EmptyUpdateRewritesTheFileAndAnswersTheView) {
  Fixture f;
  auto v = f.update("{}");
  EXPECT_EQ(v.ui_lang, "zh");
  EXPECT_EQ(v.profiles.size(), 5u);
  EXPECT_EQ(f.file()["active_profile_id"], "prof_primary");
}

// Out-of-range numbers are moved to the nearest limit, not refused: dpi to 72–400, workers to
// 1–12, max_tokens to 512–32768. Rows sit on or just past a limit, so 401 gives 400 while 72 stays
// 72.
TEST(UpdateSettings, NumbersAreClamped) {
  struct Case {
    const char* key;
    std::uint32_t in, want;
  } cases[] = {{"dpi", 0, 72},
               {"dpi", 72, 72},
               {"dpi", 401, 400},
               {"workers", 0, 1},
               {"workers", 12, 12},
               {"workers", 13, 12},
               {"max_tokens", 0, 512},
               {"max_tokens", 32768, 32768},
               {"max_tokens", 100000, 32768}};
  Fixture f;
  for (const auto& c : cases) {
    // Builds a one-key payload such as {"dpi": 401}. The rows share one fixture, so each starts
    // from the values the earlier ones left.
    auto v = f.update(std::string("{\"") + c.key + "\": " + std::to_string(c.in) + "}");
    const std::uint32_t got = std::string(c.key) == "dpi"       ? v.dpi
                              : std::string(c.key) == "workers" ? v.workers
                                                                : v.max_tokens;
    EXPECT_EQ(got, c.want) << c.key << " " << c.in;
  }
  EXPECT_DOUBLE_EQ(f.update(R"({"tile_overlap": -0.5})").tile_overlap, 0.0);
  EXPECT_DOUBLE_EQ(f.update(R"({"tile_overlap": 0.1})").tile_overlap, 0.1);
  // The reader lets 1 through; the upper limit of 0.25 is applied here.
  EXPECT_DOUBLE_EQ(f.update(R"({"tile_overlap": 1})").tile_overlap, 0.25);
}

TEST(UpdateSettings, WordsAndTexts) {
  Fixture f;
  // Words from a fixed set are trimmed and lowercased, so " EN " becomes "en". For thinking and
  // asr_model an empty text is a real value and is stored.
  auto v = f.update(R"({"ui_lang": " EN ", "chat_send_key": "Mod_Enter",
      "compute_routing_mode": " Split", "local_ocr": "RapidOCR", "tile_grid": " 3x3 ",
      "thinking": "", "asr_provider": " siliconflow ", "asr_model": ""})");
  EXPECT_EQ(v.ui_lang, "en");
  EXPECT_EQ(v.chat_send_key, "mod_enter");
  EXPECT_EQ(v.compute_routing_mode, "split");
  EXPECT_EQ(v.local_ocr, "rapidocr");
  EXPECT_EQ(v.tile_grid, "3x3");
  EXPECT_EQ(v.thinking, "");
  EXPECT_EQ(v.asr_provider, "siliconflow");
  EXPECT_EQ(v.asr_model, "");

  // Unknown or empty words are skipped without an error, so the values set by the previous update
  // must still be there.
  v = f.update(R"({"ui_lang": "fr", "chat_send_key": "", "local_ocr": "tesseract"})");
  EXPECT_EQ(v.ui_lang, "en");
  EXPECT_EQ(v.chat_send_key, "mod_enter");
  EXPECT_EQ(v.local_ocr, "rapidocr");

  // Trimming covers Unicode spaces too: U+3000 is the wide ideographic space and U+00A0 the
  // no-break space.
  v = f.update(R"({"ui_lang": "\u3000ja\u00a0", "advanced_mode": true, "onboarding_completed": true,
                   "telemetry_enabled": false})");
  EXPECT_EQ(v.ui_lang, "ja");
  EXPECT_TRUE(v.advanced_mode);
  EXPECT_TRUE(v.onboarding_completed);
  EXPECT_FALSE(v.telemetry_enabled);
}

TEST(UpdateSettings, PlanSelectionAndSingleProviderEdits) {
  Fixture f;
  // Unknown plan: the edits go to the plan that was already active.
  auto v = f.update(R"({"active_profile_id": "nope", "provider": " openai ", "model": "gpt-v",
      "llm_model": "", "base_url": " https://api.openai.com/v1 ", "api_key": " sk-abcdefghij "})");
  EXPECT_EQ(v.active_profile_id, "prof_primary");
  EXPECT_EQ(v.provider, "openai");
  EXPECT_EQ(v.model, "gpt-v");
  EXPECT_EQ(v.llm_model, "");
  EXPECT_EQ(v.base_url, "https://api.openai.com/v1");
  // The mask keeps the first and last four characters of the trimmed key: "sk-abcdefghij" shows
  // "sk-a", the bullets, then "ghij".
  EXPECT_EQ(v.api_key_masked, "sk-a" + kMask4 + "ghij");
  auto s = f.app.get_settings();
  EXPECT_EQ(s.profiles[0].api_key, "sk-abcdefghij");
  EXPECT_EQ(s.profiles[0].provider, "openai");

  // The masked key sent back, or a blank one, leaves the stored key alone.
  for (const std::string& k : {v.api_key_masked, std::string("  "), std::string("")}) {
    // A settings form may send back the masked key it was shown. Storing that would replace the
    // real key with bullets, so it must count as unchanged.
    f.update(Json{{"api_key", k}}.dump());
    EXPECT_EQ(f.app.get_settings().profiles[0].api_key, "sk-abcdefghij") << k;
  }

  // Selection comes first: the key goes to the newly selected plan.
  v = f.update(R"({"active_profile_id": " prof_deepseek_byok ", "api_key": "sk-deepseek-1"})");
  EXPECT_EQ(v.active_profile_id, "prof_deepseek_byok");
  s = f.app.get_settings();
  EXPECT_EQ(s.profiles[1].api_key, "sk-deepseek-1");
  EXPECT_EQ(s.profiles[0].api_key, "sk-abcdefghij");
  // The top-level api_key follows the active plan, so it must change together with the selection.
  EXPECT_EQ(s.api_key, "sk-deepseek-1");

  // An empty provider is a value.
  v = f.update(R"({"provider": ""})");
  EXPECT_EQ(v.provider, "");
  EXPECT_EQ(f.app.get_settings().profiles[1].provider, "");
}

// An unknown id keeps the current choice, but a blank one clears it. Blank therefore means "none"
// here, not "unchanged" as it does for the keys.
TEST(UpdateSettings, LlmProfileId) {
  Fixture f;
  EXPECT_EQ(f.update(R"({"llm_profile_id": "prof_ollama"})").llm_profile_id, "prof_ollama");
  EXPECT_EQ(f.update(R"({"llm_profile_id": "nope"})").llm_profile_id, "prof_ollama");
  EXPECT_EQ(f.update(R"({"llm_profile_id": "   "})").llm_profile_id, "");
}

TEST(UpdateSettings, NoActivePlanIgnoresSingleProviderKeys) {
  TempDir dir;
  auto s = state::VlmSettings::defaults();
  // With no plans and an active id that matches nothing, there is no plan to receive the edits.
  // The update still succeeds, and the view keeps the provider from the defaults.
  s.profiles.clear();
  s.active_profile_id = "gone";
  state::AppState app(dir.path(), "db", "python3", s);
  auto r = app.update_settings(*state::read_update_settings_payload(
      Json::parse(R"({"provider": "x", "api_key": "sk-zzzzzzzzzz"})")));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->provider, "qwen_dashscope");
  EXPECT_FALSE(r->has_api_key);
}

TEST(UpdateSettings, AsrKeyAndScholarCard) {
  Fixture f;
  auto v = f.update(R"({"asr_api_key": " asr-123456789 "})");
  EXPECT_TRUE(v.has_asr_api_key);
  // As with the plan keys, neither the masked form nor an empty text replaces the stored key.
  f.update(Json{{"asr_api_key", v.asr_api_key_masked}}.dump());
  f.update(R"({"asr_api_key": ""})");
  EXPECT_EQ(f.app.get_settings().asr_api_key, "asr-123456789");

  // A card without a title gets the default one, while an empty name stays empty.
  v = f.update(R"({"lawyer_profile": {}})");
  EXPECT_EQ(v.lawyer_profile.lawyer_title, "学者 / 研究生");
  EXPECT_EQ(v.lawyer_profile.lawyer_name, "");
  v = f.update(R"({"lawyer_profile": {"lawyer_title": "  教授 ", "lawyer_name": " 林一 "}})");
  EXPECT_EQ(v.lawyer_profile.lawyer_title, "教授");
  EXPECT_EQ(v.lawyer_profile.lawyer_name, "林一");
  EXPECT_EQ(f.file()["lawyer_profile"]["lawyer_name"], "林一");
}

// A blank path is ignored and a given one is trimmed and used at once, but it is not written to
// the settings file.
TEST(UpdateSettings, DbPathLastsForTheProcessOnly) {
  Fixture f;
  auto v = f.update(R"({"db_path": "   "})");
  EXPECT_EQ(f.app.get_db_path(), f.dir.path() / "start.db");
  v = f.update(R"({"db_path": " /tmp/other.db "})");
  EXPECT_EQ(v.db_path, "/tmp/other.db");
  EXPECT_EQ(f.app.get_db_path(), "/tmp/other.db");
  EXPECT_EQ(read_file(f.dir.path() / state::kSettingsFileName).find("other.db"), std::string::npos);
}

TEST(UpdateSettings, RelativeDbPathIsRefusedAndNothingChanges) {
  Fixture f;
  const auto before_path = f.app.get_db_path();
  (void)f.update(R"({"ui_lang": "zh"})");
  // The update just above makes sure that the file exists, so the comparison is against real
  // content.
  const std::string before_file = read_file(f.dir.path() / state::kSettingsFileName);
  // None of these starts with a slash once trimmed, including the file URL and the "~" form, which
  // is not expanded. The reported path is the trimmed one.
  for (const char* bad : {"zz", "file:///etc/passwd", "./x.db", "~/x.db", " out/vault/x.db "}) {
    // A valid ui_lang travels with the bad path, so the test would catch a refusal that came after
    // other fields had been applied.
    auto payload = state::read_update_settings_payload(Json{{"db_path", bad}, {"ui_lang", "en"}});
    ASSERT_TRUE(payload.ok());
    auto r = f.app.update_settings(*payload);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.failure().kind.name, "settings.relative_db_path") << bad;
    EXPECT_EQ(r.failure().kind.fields, (common::ErrorFields{{"path", state::trim_ws(bad)}})) << bad;
    EXPECT_EQ(f.app.get_db_path(), before_path) << bad;
    EXPECT_EQ(f.app.get_settings().ui_lang, "zh") << bad;
    EXPECT_EQ(read_file(f.dir.path() / state::kSettingsFileName), before_file) << bad;
  }
  // The first bad path is a bare name, which would otherwise have created a file in the working
  // directory.
  EXPECT_FALSE(std::filesystem::exists("zz"));
}

// All these payloads pass the reader, so the refusal comes from update_settings. Too long means
// refused, not cut: 300 characters against a limit of 256, or 3000 against 2048. U+202E, which
// reverses text direction, counts as a control character. A fault inside the card is reported
// under "lawyer_profile", not under the inner field.
TEST(UpdateSettings, OversizedTextsAndControlCharactersAreRefused) {
  Fixture f;
  (void)f.update("{}");
  const std::string before_file = read_file(f.dir.path() / state::kSettingsFileName);
  struct Case {
    Json payload;
    std::string kind;
    common::ErrorFields fields;
  } cases[] = {
      {{{"model", std::string(10 << 20, 'm')}},
       "settings.field_too_long",
       {{"field", "model"}, {"limit", "256"}}},
      {{{"api_key", "sk\nX: 1"}}, "settings.field_control", {{"field", "api_key"}}},
      {{{"asr_base_url", std::string(3000, 'u')}},
       "settings.field_too_long",
       {{"field", "asr_base_url"}, {"limit", "2048"}}},
      {{{"thinking", "on\u202E"}}, "settings.field_control", {{"field", "thinking"}}},
      {{{"lawyer_profile", {{"lawyer_name", std::string(300, 'x')}}}},
       "settings.field_too_long",
       {{"field", "lawyer_profile"}, {"limit", "256"}}},
      {{{"db_path", "/tmp/a\nb.db"}}, "settings.field_control", {{"field", "db_path"}}},
      {{{"asr_base_url", "ftp://127.0.0.1/asr"}},
       "settings.not_http_address",
       {{"field", "asr_base_url"}, {"url", "ftp://127.0.0.1/asr"}}},
      {{{"base_url", "file:///etc/passwd"}},
       "settings.not_http_address",
       {{"field", "base_url"}, {"url", "file:///etc/passwd"}}},
  };
  for (const auto& c : cases) {
    auto payload = state::read_update_settings_payload(c.payload);
    ASSERT_TRUE(payload.ok()) << c.kind;
    auto r = f.app.update_settings(*payload);
    ASSERT_FALSE(r.ok()) << c.kind;
    EXPECT_EQ(r.failure().kind.name, c.kind);
    EXPECT_EQ(r.failure().kind.fields, c.fields) << c.kind;
    EXPECT_EQ(read_file(f.dir.path() / state::kSettingsFileName), before_file) << c.kind;
  }
}

TEST(UpdateSettings, EveryRefusalKindIsInTheSharedTableWithItsText) {
  auto table = error_kinds_table();
  using K = state::SettingsError;
  // The lambda gives the shared check a way to build a failure from a kind and its fields, so this
  // test need not list the kinds itself.
  check_error_kinds(
      [](K k, const common::ErrorFields& fields) { return state::settings_error(k, fields); },
      table);
}

TEST(UpdateSettings, FailedSaveKeepsTheChangeInMemory) {
  TempDir dir;
  // The folder "missing" is not created, so the save fails when the file is opened for writing. An
  // error of this kind does not mean that nothing changed: the new value stays in force in memory.
  state::AppState app(dir.path() / "missing", "db", "python3", state::VlmSettings::defaults());
  auto r = app.update_settings(
      *state::read_update_settings_payload(Json::parse(R"({"advanced_mode": true})")));
  EXPECT_KIND(r, "settings.save_failed", {{"detail", "No such file or directory"}});
  EXPECT_TRUE(app.get_settings().advanced_mode);
}

// Which thread finishes last varies, so the test compares the file with memory instead of a fixed
// name. It would fail if one thread's change were the last in memory while another's were the last
// on disk.
TEST(UpdateSettings, RacingUpdatesLeaveTheLatestRecordOnDisk) {
  Fixture f;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      state::UpdateSettingsPayload p;
      p.asr_model = "model-" + std::to_string(t);
      (void)f.app.update_settings(p);
    });
  // The threads use f by reference, so all must finish before it is read or destroyed.
  for (auto& th : threads) th.join();
  EXPECT_EQ(f.file()["asr"]["model"], f.app.get_settings().asr_model);
}

}  // namespace

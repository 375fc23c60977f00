/*
 * Covers the life of the settings file on disk: loading with repair and migration, saving, setting
 * an unusable file aside, and clearing leftovers of interrupted saves. Most tests write raw text
 * into a fresh temporary directory, call load_settings() and look at the record. The round-trip
 * tests then pass that record to AppState::persist_settings() and load it again. Loading is
 * tolerant, so a bad value costs as little as possible, while saving writes a fixed set of members
 * through a temporary file. The tests rely on POSIX calls for permissions and process ids.
 */
#include "state/settings_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "../support/expect_kind.h"
#include "state/app_state.h"
#include "state/catalogue.h"
#include "state_test_util.h"

namespace {

using common::Json;
using state_test::read_file;
using state_test::TempDir;
using state_test::write_file;

// Goes through a real file, so each call also covers reading. Calls that share a TempDir write to
// the same file name, and the later text is the one loaded.
state::VlmSettings load_text(const TempDir& dir, const std::string& text) {
  write_file(dir.path() / state::kSettingsFileName, text);
  return state::load_settings(dir.path());
}

// Matches on the start of the name only, since the rest differs from copy to copy. Directory order
// is unspecified, so callers should index the result only when they expect a single copy.
std::vector<std::filesystem::path> corrupt_copies(const TempDir& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind(".vantrel.secret.json.corrupt-", 0) == 0)
      out.push_back(e.path());
  return out;
}

TEST(SettingsLoad, NoFileGivesDefaultsAndCreatesNothing) {
  TempDir dir;
  const auto s = state::load_settings(dir.path());
  EXPECT_EQ(s.profiles.size(), 5u);
  EXPECT_EQ(s.active_profile_id, "prof_primary");
  EXPECT_EQ(s.ui_lang, "zh");
  EXPECT_EQ(s.lawyer_profile.lawyer_title, "学者 / 研究生");
  EXPECT_EQ(s.base_url, state::kDashscopeBaseUrl);
  // Loading must not write the defaults out. The file first appears with a save.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Words from a fixed set are trimmed and lower-cased before they are checked, so " EN " becomes
// en. A word outside the set, such as fr or tesseract, gives the default instead of an error.
TEST(SettingsLoad, WordsAreTrimmedFoldedAndChecked) {
  TempDir dir;
  auto s = load_text(dir, R"({"ui_lang": " EN ", "chat_send_key": "Mod_Enter",
      "compute_routing_mode": "SPLIT", "llm_profile_id": "  prof_x ",
      "options": {"local_ocr": " Apple_Vision "}})");
  EXPECT_EQ(s.ui_lang, "en");
  EXPECT_EQ(s.chat_send_key, "mod_enter");
  EXPECT_EQ(s.compute_routing_mode, "split");
  EXPECT_EQ(s.llm_profile_id, "prof_x");
  EXPECT_EQ(s.local_ocr, "apple_vision");

  s = load_text(dir, R"({"ui_lang": "fr", "options": {"local_ocr": "tesseract"}})");
  EXPECT_EQ(s.ui_lang, "zh");
  EXPECT_EQ(s.local_ocr, "auto");
}

// A stored dpi of 200 counts as an old default and is raised to 300, unless dpi_upgraded_v031 is
// the boolean true; the string "true" does not count. Other usable values such as 150 stay as they
// are. Negative numbers, 4294967296 (one more than 32 bits can hold) and 250.0 all end at 300.
TEST(SettingsLoad, DpiUpgradeAndNumericOptions) {
  TempDir dir;
  struct Case {
    const char* options;
    std::uint32_t dpi;
  } cases[] = {
      {R"({"dpi": 200})", 300},
      {R"({"dpi": 200, "dpi_upgraded_v031": false})", 300},
      {R"({"dpi": 200, "dpi_upgraded_v031": "true"})", 300},
      {R"({"dpi": 200, "dpi_upgraded_v031": true})", 200},
      {R"({"dpi": 150})", 150},
      {R"({"dpi": 150, "dpi_upgraded_v031": true})", 150},
      {R"({"dpi": -5})", 300},
      {R"({"dpi": 4294967296})", 300},
      {R"({"dpi": 250.0})", 300},
  };
  for (const auto& c : cases) {
    auto s = load_text(dir, std::string(R"({"options": )") + c.options + "}");
    EXPECT_EQ(s.dpi, c.dpi) << c.options;
    // The mark is set after each load, whether or not the value changed. Once saved, it lets a
    // user choose 200 later without having it raised again.
    EXPECT_TRUE(s.dpi_upgraded_v031);
  }
  // Zero, an empty string and an overlap of 1 or below 0 are kept as given. Loading does not treat
  // them as missing or clamp them, so code that uses these options has to cope with them.
  auto s = load_text(dir, R"({"options": {"workers": 0, "max_tokens": 100, "tile_overlap": 1,
                                          "tile_grid": "", "thinking": "enabled"}})");
  EXPECT_EQ(s.workers, 0u);
  EXPECT_EQ(s.max_tokens, 100u);
  EXPECT_DOUBLE_EQ(s.tile_overlap, 1.0);
  EXPECT_EQ(s.tile_grid, "");
  EXPECT_EQ(s.thinking, "enabled");
  s = load_text(dir, R"({"options": {"workers": 5.0, "tile_overlap": -0.5}})");
  EXPECT_EQ(s.workers, 5u);
  EXPECT_DOUBLE_EQ(s.tile_overlap, -0.5);
}

// Types are not converted: 1 is not true, and the string "false" does not switch telemetry off. A
// section of the wrong type is ignored as a whole, but inside a proper section each field stands
// alone, so the asr provider is taken although the model beside it is a number.
TEST(SettingsLoad, BadValuesKeepTheirDefaults) {
  TempDir dir;
  auto s = load_text(dir, R"({"advanced_mode": 1, "telemetry_enabled": "false",
      "cn_compliance_lock": true, "ui_lang": 3, "vlm": "x", "options": [1],
      "asr": {"model": 5, "provider": "sherpa"}})");
  EXPECT_FALSE(s.advanced_mode);
  EXPECT_TRUE(s.telemetry_enabled);
  EXPECT_TRUE(s.cn_compliance_lock);
  EXPECT_EQ(s.ui_lang, "zh");
  EXPECT_EQ(s.asr_model, "FunAudioLLM/SenseVoiceSmall");
  EXPECT_EQ(s.asr_provider, "sherpa");
  EXPECT_EQ(s.dpi, 300u);
}

// The sample text in the vlm key is read as no key, both in the flat field and in the plan built
// from it. The asr key does not get this treatment and keeps its text.
TEST(SettingsLoad, PlaceholderKeyIsNotAKey) {
  TempDir dir;
  auto s = load_text(dir, R"({"vlm": {"provider": "custom", "base_url": "https://x.example/v1",
      "api_key": "sk-请替换为你的key"}, "asr": {"api_key": "请替换"}})");
  EXPECT_EQ(s.api_key, "");
  EXPECT_EQ(s.profiles[0].api_key, "");
  EXPECT_EQ(s.asr_api_key, "请替换");
}

// The rejected lists are empty, not an array, made of an entry without vlm_model, made of an entry
// whose vlm_model is a number, or absent. In each case the plans are rebuilt and the first one
// takes its values from the vlm section. The stored active id then names no plan, so it is
// replaced by prof_primary.
TEST(SettingsLoad, UnusablePlanListsGiveTheCatalogueFromTheVlmSection) {
  TempDir dir;
  const std::string vlm = R"("vlm": {"provider": "vllm", "model": "m", "llm_model": "l",
      "base_url": "http://10.0.0.9:8000/v1", "api_key": "k"}, "active_profile_id": "prof_other")";
  for (const char* plans :
       {R"("profiles": [])", R"("profiles": {"id": "x"})",
        R"("profiles": [{"id": "a", "name": "A", "mode": "byok", "provider": "p",
            "base_url": "https://a.example", "api_key": ""}])",
        R"("profiles": [{"id": "a", "name": "A", "mode": "byok", "provider": "p",
            "base_url": "https://a.example", "api_key": "", "vlm_model": 3}])",
        R"("absent": 1)"}) {
    auto s = load_text(dir, "{" + vlm + ", " + plans + "}");
    EXPECT_EQ(s.active_profile_id, "prof_primary") << plans;
    ASSERT_FALSE(s.profiles.empty());
    EXPECT_EQ(s.profiles[0].name, "默认方案（vllm）");
    EXPECT_EQ(s.profiles[0].mode, "on_premise");
    EXPECT_EQ(s.profiles[0].api_key, "k");
    EXPECT_EQ(s.base_url, "http://10.0.0.9:8000/v1");
  }
}

// Three plans go in and four come out. The plan with id "old" already stands for the managed
// service, so only the other built-in plan is appended, and its address becomes the current
// gateway constant. Members missing from p1 get defaults: an empty llm_model, and a key is
// required.
TEST(SettingsLoad, PlanListMigrations) {
  TempDir dir;
  auto s = load_text(dir, R"({
    "vlm": {"provider": "ignored", "model": "ignored", "base_url": "ignored"},
    "active_profile_id": "p2",
    "profiles": [
      {"id": "p1", "name": "One", "mode": "byok", "provider": "openai",
       "base_url": "https://api.openai.com/v1", "api_key": "k1", "vlm_model": "v1"},
      {"id": "p2", "name": "Two", "mode": "local", "provider": "ollama",
       "base_url": "http://127.0.0.1:11434/v1", "api_key": "", "vlm_model": "v2",
       "llm_model": "l2", "requires_api_key": false, "unknown": 1},
      {"id": "old", "name": "Old", "mode": "saas", "provider": "saas",
       "base_url": "https://gateway.pellmoor.dev/v1/llm", "api_key": "", "vlm_model": "v"}
    ]})");
  ASSERT_EQ(s.profiles.size(), 4u);
  EXPECT_EQ(s.profiles[0].llm_model, "");
  EXPECT_TRUE(s.profiles[0].requires_api_key);
  EXPECT_EQ(s.profiles[2].base_url, state::kManagedGatewayUrl);
  EXPECT_EQ(s.profiles[3].id, "prof_dashscope_qwen3vl");
  EXPECT_EQ(s.active_profile_id, "p2");
  // The vlm section is overwritten by the active plan.
  EXPECT_EQ(s.provider, "ollama");
  EXPECT_EQ(s.model, "v2");
  EXPECT_EQ(s.llm_model, "l2");
  EXPECT_EQ(s.base_url, "http://127.0.0.1:11434/v1");

  // An active id that matches no plan falls back to the first one, and the flat fields follow it,
  // hence k1. With only an openai plan stored, both built-in plans are appended after it.
  s = load_text(dir, R"({"active_profile_id": "missing", "profiles": [
      {"id": "p1", "name": "One", "mode": "byok", "provider": "openai",
       "base_url": "https://api.openai.com/v1", "api_key": "k1", "vlm_model": "v1"}]})");
  ASSERT_EQ(s.profiles.size(), 3u);
  EXPECT_EQ(s.profiles[1].id, "prof_dashscope_qwen3vl");
  EXPECT_EQ(s.profiles[2].id, "prof_vantrel_saas");
  EXPECT_EQ(s.active_profile_id, "p1");
  EXPECT_EQ(s.api_key, "k1");
}

TEST(SettingsLoad, BuiltInPlansTheUserDeletedAreNotAddedAgain) {
  // Neither built-in plan is represented by this one, so what gets appended depends on the
  // deletion record alone.
  const std::string deepseek_plan =
      R"({"id": "p1", "name": "One", "mode": "byok", "provider": "deepseek",
          "base_url": "https://api.deepseek.com", "api_key": "k1", "vlm_model": "v1"})";
  struct Case {
    const char* name;
    std::string record;  // the file's "deleted_builtin_profiles", verbatim; empty: no key
    std::vector<std::string> want_ids;
    // The record after cleaning: entries that are not strings are dropped and repeats collapse to
    // one. A record that is not a list counts as empty, so both built-in plans return.
    std::vector<std::string> want_record;
  };
  const Case cases[] = {
      {"an older file without the record",
       "",
       {"p1", "prof_dashscope_qwen3vl", "prof_vantrel_saas"},
       {}},
      {"the managed plan deleted",
       R"(["prof_vantrel_saas"])",
       {"p1", "prof_dashscope_qwen3vl"},
       {"prof_vantrel_saas"}},
      {"both deleted",
       R"(["prof_dashscope_qwen3vl", "prof_vantrel_saas"])",
       {"p1"},
       {"prof_dashscope_qwen3vl", "prof_vantrel_saas"}},
      {"entries that are not texts, and repeats",
       R"([1, null, "prof_vantrel_saas", "prof_vantrel_saas", {}])",
       {"p1", "prof_dashscope_qwen3vl"},
       {"prof_vantrel_saas"}},
      {"a record that is not a list",
       R"("prof_vantrel_saas")",
       {"p1", "prof_dashscope_qwen3vl", "prof_vantrel_saas"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string text = R"({"active_profile_id": "p1", "profiles": [)" + deepseek_plan + "]";
    if (!c.record.empty()) text += R"(, "deleted_builtin_profiles": )" + c.record;
    const auto s = load_text(dir, text + "}");
    std::vector<std::string> ids;
    for (const auto& p : s.profiles) ids.push_back(p.id);
    EXPECT_EQ(ids, c.want_ids);
    EXPECT_EQ(s.deleted_builtin_profiles, c.want_record);
    // Saved and loaded again, the record and the list stay as they are.
    ASSERT_TRUE(state::AppState::persist_settings(dir.path(), s).ok());
    const Json doc = Json::parse(read_file(dir.path() / state::kSettingsFileName));
    // An empty record is left out of the file rather than written as an empty list.
    EXPECT_EQ(doc.contains("deleted_builtin_profiles"), !c.want_record.empty());
    const auto again = state::load_settings(dir.path());
    EXPECT_EQ(again.profiles, s.profiles);
    EXPECT_EQ(again.deleted_builtin_profiles, c.want_record);
  }
}

TEST(SettingsLoad, ScholarCard) {
  TempDir dir;
  auto s = load_text(dir, R"({"lawyer_profile": {"lawyer_name": "林一"}, "ui_lang": "ja"})");
  // Fields absent from a stored card take the values of a default-constructed LawyerProfile, so
  // the expected card is built the same way.
  state::LawyerProfile want;
  want.lawyer_name = "林一";
  EXPECT_EQ(s.lawyer_profile, want);
  EXPECT_EQ(s.ui_lang, "ja");

  // A name of the wrong type leaves the card at its defaults, and the settings outside the card
  // still load.
  s = load_text(dir, R"({"lawyer_profile": {"lawyer_name": 5}, "ui_lang": "ja"})");
  EXPECT_EQ(s.lawyer_profile.lawyer_title, "学者 / 研究生");
  EXPECT_EQ(s.lawyer_profile.lawyer_name, "");
  EXPECT_EQ(s.ui_lang, "ja");
}

// The inputs are cut-off JSON, an array at the root, invalid UTF-8 and an empty file. Each one is
// moved aside byte for byte, which leaves the normal name free. The next save can then write
// defaults without destroying what the user might still recover.
TEST(SettingsFile, UnusableFileIsKeptAsideAndNeverOverwritten) {
  for (const std::string& bad : {std::string("{\"ui_lang\": \"en\", "), std::string("[1, 2]"),
                                 std::string("{\"ui_lang\": \"\xff\"}"), std::string("")}) {
    TempDir dir;
    auto s = load_text(dir, bad);
    EXPECT_EQ(s.ui_lang, "zh");
    auto copies = corrupt_copies(dir);
    ASSERT_EQ(copies.size(), 1u) << bad;
    EXPECT_EQ(read_file(copies[0]), bad);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / state::kSettingsFileName));

    ASSERT_TRUE(state::AppState::persist_settings(dir.path(), s).ok());
    EXPECT_EQ(read_file(copies[0]), bad);
    // A second bad start keeps both copies.
    write_file(dir.path() / state::kSettingsFileName, bad);
    (void)state::load_settings(dir.path());
    // Both bad starts can fall within the same moment, so the name of a copy must be unique and
    // must not rest on a coarse time alone.
    EXPECT_EQ(corrupt_copies(dir).size(), 2u);
  }
}

TEST(SettingsFile, SaveFormat) {
  TempDir dir;
  // Starts from an old file, so the save also shows migration: the dpi of 200 is written back as
  // 300 together with its mark, and the unknown legacy_key disappears because a save does not
  // merge with the old content.
  write_file(
      dir.path() / state::kSettingsFileName,
      R"({"legacy_key": 1, "options": {"dpi": 200}, "lawyer_profile": {"lawyer_name": "A"}})");
  auto s = state::load_settings(dir.path());
  ASSERT_TRUE(state::AppState::persist_settings(dir.path(), s).ok());
  const auto file = dir.path() / state::kSettingsFileName;
  const std::string text = read_file(file);

  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // The character before the final newline must differ from it, so there is exactly one newline at
  // the end.
  EXPECT_NE(text.back(), text[text.size() - 2]);
  EXPECT_EQ(text.rfind("{\n  \"active_profile_id\": ", 0), 0u);

  const Json doc = Json::parse(text);
  EXPECT_EQ(text, doc.dump(2) + "\n");  // sorted keys at every level, two-space indent
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "active_profile_id", "advanced_mode", "asr", "auto_route_by_security",
                      "chat_send_key", "cn_compliance_lock", "compute_routing_mode",
                      "lawyer_profile", "llm_profile_id", "onboarding_completed", "options",
                      "profiles", "security_level", "telemetry_enabled", "ui_lang", "vlm"}));
  EXPECT_EQ(doc["security_level"], "byok");
  EXPECT_EQ(doc["options"]["dpi_upgraded_v031"], true);
  EXPECT_EQ(doc["options"]["dpi"], 300);
  EXPECT_EQ(doc["options"]["tile_overlap"], 0.06);
  // Looks at the raw text, comma included, so a value printed with rounding digits after 0.06
  // would fail.
  EXPECT_NE(text.find("\"tile_overlap\": 0.06,"), std::string::npos);
  EXPECT_EQ(doc["lawyer_profile"].size(), 8u);
  // The file holds the nine stored members of a plan, with the real key among them. The public
  // view differs: it replaces the key with a flag and a mask and adds network_scope.
  EXPECT_EQ(doc["profiles"][0].size(), 9u);
  EXPECT_FALSE(doc.contains("legacy_key"));
  EXPECT_EQ(doc["options"].size(), 8u);
  EXPECT_EQ(doc["vlm"].size(), 5u);
  EXPECT_EQ(doc["asr"].size(), 4u);

  // What was saved loads back to the same record.
  auto again = state::load_settings(dir.path());
  EXPECT_EQ(again.profiles, s.profiles);
  EXPECT_EQ(again.lawyer_profile, s.lawyer_profile);
  EXPECT_EQ(again.dpi, s.dpi);
  // No temporary file is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// The new file must not take over the mode of the one it replaces. It holds keys, so 0644 has to
// become 0600 on the first save.
TEST(SettingsFile, SaveReplacesAWorldReadableFileWithAnOwnerOnlyOne) {
  TempDir dir;
  const auto file = dir.path() / state::kSettingsFileName;
  write_file(file, "{}");
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(state::AppState::persist_settings(dir.path(), state::VlmSettings::defaults()).ok());
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

// A save does not create the vault directory. The failure comes back as a result whose detail is
// the system's text for the error.
TEST(SettingsFile, SaveIntoAMissingVaultFails) {
  TempDir dir;
  auto r =
      state::AppState::persist_settings(dir.path() / "missing", state::VlmSettings::defaults());
  EXPECT_KIND(r, "settings.save_failed", {{"detail", "No such file or directory"}});
}

// Eight threads save twenty times each to one path. Any of them may win, but the file must be one
// complete document, and no temporary file may remain. This needs temporary names that differ
// between threads, not just between processes.
TEST(SettingsFile, ConcurrentSavesLeaveOneWholeDocument) {
  TempDir dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      auto s = state::VlmSettings::defaults();
      // Each thread writes its own letter at its own length, from 2000 to 2700 characters. If
      // writes shared a file, a shorter document over a longer one would leave a tail that breaks
      // the parse.
      s.lawyer_profile.lawyer_name = std::string(2000 + t * 100, 'a' + t);
      for (int i = 0; i < 20; ++i) (void)state::AppState::persist_settings(dir.path(), s);
    });
  for (auto& th : threads) th.join();
  // Parsing without exceptions returns a discarded value on bad text, so the is_object() check
  // reports the failure instead of a throw.
  const Json doc = Json::parse(read_file(dir.path() / state::kSettingsFileName), nullptr, false);
  ASSERT_TRUE(doc.is_object());
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(SettingsFile, StartUpRemovesTheTempFilesOfSavesThatNeverFinished) {
  TempDir dir;
  namespace fs = std::filesystem;
  // A process id that is not running: a child that has been reaped.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string base = state::kSettingsFileName;
  const std::string dead = base + ".tmp-" + std::to_string(gone) + "-3";
  // The parent process is certainly another process and is normally still running, so these two
  // names stand for saves by a live owner. They differ in age only.
  const std::string live_fresh = base + ".tmp-" + std::to_string(::getppid()) + "-0";
  const std::string live_old = base + ".tmp-" + std::to_string(::getppid()) + "-1";
  // Besides the three real temporary names, this list has near misses that must survive: the
  // settings file itself, a process part that is not a number, a set-aside copy, and a temporary
  // name with another base.
  for (const auto& name : {dead, live_fresh, live_old, base, base + ".tmp-x-1",
                           base + ".corrupt-20250101T000000Z", std::string("notes.tmp-1-1")})
    write_file(dir.path() / name, "{\"api_key\": \"sk-secret\"}");
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  // Age overrides a live owner: at five minutes the file is removed, which also covers a process
  // id that was given to a new process. The fresh file of the same owner stays.
  fs::last_write_time(dir.path() / live_old, old);

  EXPECT_EQ(state::remove_stale_settings_temps(dir.path()), 2u);
  EXPECT_FALSE(fs::exists(dir.path() / dead));
  EXPECT_FALSE(fs::exists(dir.path() / live_old));
  EXPECT_TRUE(fs::exists(dir.path() / live_fresh)) << "a running save may still need it";
  for (const auto& kept :
       {base, base + ".tmp-x-1", base + ".corrupt-20250101T000000Z", std::string("notes.tmp-1-1")})
    EXPECT_TRUE(fs::exists(dir.path() / kept)) << kept;
  // A directory that does not exist gives a count of zero and no exception, so start-up can call
  // this before the vault has been created.
  EXPECT_EQ(state::remove_stale_settings_temps(dir.path() / "missing"), 0u);
}

}  // namespace

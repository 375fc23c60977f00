// Compute-plan operations against a real settings file in a temporary vault.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "state/app_state.h"
#include "state/catalogue.h"
#include "state/field_rules.h"
#include "state/public_settings.h"
#include "state/settings.h"
#include "state/settings_file.h"

namespace fs = std::filesystem;
using common::Json;
using state::AppState;
using state::ModelProfile;
using state::UpsertProfilePayload;
using state::VlmSettings;

namespace {

const char* const kBadUrl = "plans.bad_base_url";
const std::string kMask = "\u2022\u2022\u2022\u2022";

ModelProfile saved_plan(std::string id, std::string base_url, std::string key = "",
                        std::string mode = "byok") {
  return ModelProfile{id,          "方案 " + id,        std::move(mode),
                      "custom",    std::move(base_url), std::move(key),
                      "vlm-" + id, "llm-" + id,         true};
}

UpsertProfilePayload payload(std::string name, std::string base_url, std::string vlm = "vl") {
  UpsertProfilePayload p;
  p.name = std::move(name);
  p.mode = "byok";
  p.provider = "deepseek";
  p.base_url = std::move(base_url);
  p.vlm_model = std::move(vlm);
  return p;
}

class ProfileOps : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vt_profile_ops_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    setenv("HOME", dir_.c_str(), 1);
    setenv("VANTREL_VAULT_ROOT", dir_.c_str(), 1);
    VlmSettings s = VlmSettings::defaults();
    s.profiles = {saved_plan("p_cloud", "https://api.deepseek.com", "sk-old-key-123456"),
                  saved_plan("p_local", "http://127.0.0.1:11434/v1", "", "local"),
                  saved_plan("p_lab", "http://10.0.0.8:8000/v1", "lab-key", "on_premise")};
    s.active_profile_id = "p_cloud";
    s.llm_profile_id = "p_lab";
    start(s);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void start(VlmSettings s) {
    ASSERT_TRUE(AppState::persist_settings(dir_, s).ok());
    app_ = std::make_unique<AppState>(dir_, dir_ / "vantrel.db", "", std::move(s));
  }

  fs::path file() const { return dir_ / ".vantrel.secret.json"; }
  std::string file_text() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The file holds exactly what is in memory: every plan, the active id and its mirror.
  void expect_file_matches_memory() {
    Json doc = Json::parse(file_text());
    VlmSettings s = app_->get_settings();
    ASSERT_EQ(doc["profiles"].size(), s.profiles.size());
    for (size_t i = 0; i < s.profiles.size(); ++i)
      EXPECT_EQ(doc["profiles"][i], state::model_profile_to_json(s.profiles[i]));
    EXPECT_EQ(doc["active_profile_id"], s.active_profile_id);
    EXPECT_EQ(doc["llm_profile_id"], s.llm_profile_id);
    EXPECT_EQ(doc["vlm"]["base_url"], s.base_url);
    EXPECT_EQ(doc["vlm"]["api_key"], s.api_key);
    EXPECT_EQ(doc["vlm"]["model"], s.model);
  }

  // The mirror invariant after every plan command.
  void expect_legacy_mirror(const VlmSettings& s) {
    const ModelProfile* active = nullptr;
    for (const auto& p : s.profiles)
      if (p.id == s.active_profile_id) active = &p;
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(s.provider, active->provider);
    EXPECT_EQ(s.base_url, active->base_url);
    EXPECT_EQ(s.api_key, active->api_key);
    EXPECT_EQ(s.model, active->vlm_model);
    EXPECT_EQ(s.llm_model, active->llm_model);
  }

  const ModelProfile& find(const std::string& id) {
    static ModelProfile none;
    held_ = app_->get_settings();
    for (const auto& p : held_.profiles)
      if (p.id == id) return p;
    ADD_FAILURE() << "no plan " << id;
    return none;
  }

  fs::path dir_;
  std::unique_ptr<AppState> app_;
  VlmSettings held_;
};

TEST_F(ProfileOps, UpsertWithoutIdAppendsAFreshActivePlan) {
  for (std::optional<std::string> id :
       {std::optional<std::string>(), std::optional<std::string>("   ")}) {
    auto p = payload("  新方案  ", "  https://api.example.com/v1 ", "  qwen-vl ");
    p.id = id;
    p.api_key = "  sk-new-secret-9876  ";
    auto r = app_->upsert_model_profile(p);
    ASSERT_TRUE(r.ok()) << r.error();
    VlmSettings s = app_->get_settings();
    const ModelProfile& made = s.profiles.back();
    EXPECT_TRUE(std::regex_match(made.id, std::regex("prof_[0-9a-f]{8}"))) << made.id;
    EXPECT_EQ(r->active_profile_id, made.id);
    EXPECT_EQ(made.name, "新方案");
    EXPECT_EQ(made.base_url, "https://api.example.com/v1");
    EXPECT_EQ(made.vlm_model, "qwen-vl");
    EXPECT_EQ(made.llm_model, "");
    EXPECT_EQ(made.api_key, "sk-new-secret-9876");
    EXPECT_TRUE(made.requires_api_key);
    expect_legacy_mirror(s);
    expect_file_matches_memory();
    // The answer shows that a key is stored, never the key.
    std::string answer = state::to_json(*r).dump();
    EXPECT_EQ(answer.find("sk-new-secret-9876"), std::string::npos);
    EXPECT_EQ(answer.find("sk-old-key-123456"), std::string::npos);
    EXPECT_EQ(r->profiles.back().api_key_masked, "sk-n" + kMask + "9876");
  }
  EXPECT_EQ(app_->get_settings().profiles.size(), 5u);
  EXPECT_NE(app_->get_settings().profiles[3].id, app_->get_settings().profiles[4].id);
}

TEST_F(ProfileOps, UpsertWithAnUnknownIdCreatesThatId) {
  auto p = payload("Mine", "http://127.0.0.1:1234/v1");
  p.id = "  my_plan ";
  ASSERT_TRUE(app_->upsert_model_profile(p).ok());
  EXPECT_EQ(app_->get_settings().profiles.back().id, "my_plan");
  EXPECT_EQ(app_->get_settings().active_profile_id, "my_plan");
  expect_file_matches_memory();
}

TEST_F(ProfileOps, EditInPlaceKeepsPositionAndHonoursActivateFalse) {
  auto p = payload("Lab renamed", "http://10.0.0.9:8000/v1", "vl2");
  p.id = "p_lab";
  p.mode = "on_premise";
  p.llm_model = "  chat2 ";
  p.activate = false;
  ASSERT_TRUE(app_->upsert_model_profile(p).ok());
  VlmSettings s = app_->get_settings();
  EXPECT_EQ(s.profiles[2].id, "p_lab");
  EXPECT_EQ(s.profiles[2].name, "Lab renamed");
  EXPECT_EQ(s.profiles[2].llm_model, "chat2");
  EXPECT_EQ(s.profiles[2].api_key, "lab-key");
  EXPECT_EQ(s.active_profile_id, "p_cloud");
  expect_file_matches_memory();

  // Editing the active plan without activating still refreshes the mirror.
  auto q = payload("Cloud", "https://api.other.example/v1", "new-vl");
  q.id = "p_cloud";
  q.activate = false;
  ASSERT_TRUE(app_->upsert_model_profile(q).ok());
  s = app_->get_settings();
  EXPECT_EQ(s.base_url, "https://api.other.example/v1");
  EXPECT_EQ(s.model, "new-vl");
  expect_legacy_mirror(s);
  expect_file_matches_memory();
}

TEST_F(ProfileOps, KeyRulesOnEdit) {
  struct Case {
    std::optional<std::string> api_key;
    std::optional<bool> clear;
    std::string want;
  } cases[] = {
      {std::nullopt, std::nullopt, "sk-old-key-123456"},
      {"sk-o" + kMask + "3456", std::nullopt, "sk-old-key-123456"},
      {"abc" + kMask, std::nullopt, "sk-old-key-123456"},
      {"   ", std::nullopt, "sk-old-key-123456"},
      {"", false, "sk-old-key-123456"},
      {"  sk-replaced  ", std::nullopt, "sk-replaced"},
      {"sk-replaced-again", true, ""},
      {std::nullopt, true, ""},
  };
  for (const auto& c : cases) {
    VlmSettings fresh = app_->get_settings();
    fresh.profiles[0].api_key = "sk-old-key-123456";
    start(fresh);
    auto p = payload("Cloud", "https://api.deepseek.com");
    p.id = "p_cloud";
    p.api_key = c.api_key;
    p.clear_api_key = c.clear;
    ASSERT_TRUE(app_->upsert_model_profile(p).ok());
    EXPECT_EQ(find("p_cloud").api_key, c.want) << c.api_key.value_or("<absent>");
    expect_legacy_mirror(app_->get_settings());
    expect_file_matches_memory();
  }
}

TEST_F(ProfileOps, NewPlanNeverTakesAMaskedKey) {
  auto p = payload("Masked", "https://api.example.com");
  p.id = "p_new";
  p.api_key = "sk-o" + kMask + "3456";
  p.clear_api_key = false;
  ASSERT_TRUE(app_->upsert_model_profile(p).ok());
  EXPECT_EQ(find("p_new").api_key, "");
  EXPECT_EQ(file_text().find(kMask), std::string::npos);
}

TEST_F(ProfileOps, ModeProviderAndKeyRequirementFollowTheHost) {
  struct Case {
    std::string mode, base_url;
    std::optional<bool> requires_key;
    std::string want_mode;
    bool want_requires;
  } cases[] = {
      {"BYOK", "http://127.0.0.1:11434/v1", std::nullopt, "local", false},
      {"cloud", "http://192.168.1.20:8000/v1", std::nullopt, "on_premise", false},
      {"", "https://api.example.com/v1", std::nullopt, "byok", true},
      {" saas ", "https://api.example.com/v1", std::nullopt, "saas", true},
      {"local", "https://api.example.com/v1", false, "local", false},
      {"byok", "http://[fd00::2]:9000/v1", true, "byok", true},
      {"x", "gpu.lab.internal:8000/v1", std::nullopt, "on_premise", false},
      {"x", "HTTP://LocalHost:11434/v1", std::nullopt, "local", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto p = payload("M", c.base_url);
    p.id = "m" + std::to_string(n++);
    p.mode = c.mode;
    p.provider = "   ";
    p.requires_api_key = c.requires_key;
    ASSERT_TRUE(app_->upsert_model_profile(p).ok()) << c.base_url;
    const ModelProfile& got = find(*p.id);
    EXPECT_EQ(got.mode, c.want_mode) << c.base_url;
    EXPECT_EQ(got.requires_api_key, c.want_requires) << c.base_url;
    EXPECT_EQ(got.provider, "custom");
  }
  expect_file_matches_memory();
}

TEST_F(ProfileOps, RejectedUpsertsChangeNothing) {
  struct Case {
    std::string name, base_url, vlm, want;
  } cases[] = {
      {"  ", "https://api.example.com", "vl", "plans.empty_name"},
      {"", "", "", "plans.empty_name"},
      {"n", "   ", "vl", kBadUrl},
      {"n", "", "", kBadUrl},
      {"n", "http://", "vl", kBadUrl},
      {"n", "https:///v1", "vl", kBadUrl},
      {"n", "file:///etc/passwd", "vl", kBadUrl},
      {"n", "file://localhost/etc/passwd", "vl", kBadUrl},
      {"n", "ftp://models.example.com/v1", "vl", kBadUrl},
      {"n", "http://evil.example.com\\@127.0.0.1/v1", "vl", kBadUrl},
      {"n", "http://127.0.0.1:11434/v1\r\nX-Injected: 1", "vl", kBadUrl},
      {"n", "https://api.example.com", " \t ", "plans.empty_vision_model"},
  };
  const std::string before = file_text();
  const VlmSettings mem_before = app_->get_settings();
  for (const auto& c : cases) {
    auto p = payload(c.name, c.base_url, c.vlm);
    p.id = "p_cloud";
    p.api_key = "sk-should-not-land";
    auto r = app_->upsert_model_profile(p);
    ASSERT_FALSE(r.ok()) << c.base_url;
    EXPECT_EQ(r.error_kind(), c.want) << c.base_url;
    EXPECT_EQ(file_text(), before) << c.base_url;
    EXPECT_EQ(app_->get_settings().profiles, mem_before.profiles) << c.base_url;
  }
}

// Oversized fields and control or bidirectional-override characters are refused: nothing is
// stored, and the file is not rewritten.
TEST_F(ProfileOps, OversizedFieldsAndControlCharactersAreRefused) {
  // The kind, the request's key the refusal names and, for a long one, the bound.
  struct Case {
    std::string field, value, kind;
    common::ErrorFields fields;
  } cases[] = {
      {"name",
       std::string(10 << 20, 'n'),
       "plans.field_too_long",
       {{"field", "name"}, {"limit", "100"}}},
      {"name",
       std::string(101, 'n'),
       "plans.field_too_long",
       {{"field", "name"}, {"limit", "100"}}},
      {"name", "方案\u202Egnp.exe", "plans.field_control", {{"field", "name"}}},
      {"name", std::string("na\0me", 5), "plans.field_control", {{"field", "name"}}},
      {"name", "two\nlines", "plans.field_control", {{"field", "name"}}},
      {"provider",
       std::string(65, 'p'),
       "plans.field_too_long",
       {{"field", "provider"}, {"limit", "64"}}},
      {"vlm",
       std::string(257, 'v'),
       "plans.field_too_long",
       {{"field", "vlm_model"}, {"limit", "256"}}},
      {"llm", "llm\u2066x", "plans.field_control", {{"field", "llm_model"}}},
      {"base_url",
       "https://api.example.com/" + std::string(2048, 'a'),
       "plans.field_too_long",
       {{"field", "base_url"}, {"limit", "2048"}}},
      {"api_key", "sk-abc\r\nX-Injected: 1", "plans.field_control", {{"field", "api_key"}}},
      {"api_key",
       std::string(4097, 'k'),
       "plans.field_too_long",
       {{"field", "api_key"}, {"limit", "4096"}}},
  };
  const std::string before = file_text();
  const VlmSettings mem_before = app_->get_settings();
  for (const auto& c : cases) {
    auto p = payload("Fine", "https://api.example.com", "vl");
    p.id = "p_cloud";
    if (c.field == "name") p.name = c.value;
    if (c.field == "provider") p.provider = c.value;
    if (c.field == "vlm") p.vlm_model = c.value;
    if (c.field == "llm") p.llm_model = c.value;
    if (c.field == "base_url") p.base_url = c.value;
    if (c.field == "api_key") p.api_key = c.value;
    auto r = app_->upsert_model_profile(p);
    ASSERT_FALSE(r.ok()) << c.field;
    EXPECT_EQ(r.error_kind(), c.kind) << c.field;
    EXPECT_EQ(r.failure().kind.fields, c.fields) << c.field;
    EXPECT_EQ(file_text(), before) << c.field;
    EXPECT_EQ(app_->get_settings().profiles, mem_before.profiles) << c.field;
  }
  // At the bound, and with right-to-left letters, the edit goes through.
  auto p = payload(std::string(100, 'n'), "https://api.example.com", "vl");
  p.name = "שלום " + std::string(95, 'n');
  EXPECT_TRUE(app_->upsert_model_profile(p).ok());
}

TEST_F(ProfileOps, BaseUrlWithoutSchemeIsAccepted) {
  auto p = payload("Bare", "localhost:11434/v1");
  p.mode = "";
  ASSERT_TRUE(app_->upsert_model_profile(p).ok());
  EXPECT_EQ(app_->get_settings().profiles.back().mode, "local");
}

TEST_F(ProfileOps, SelectMakesAPlanActiveAndRewritesTheFile) {
  auto r = app_->select_model_profile("p_local");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->active_profile_id, "p_local");
  EXPECT_EQ(r->base_url, "http://127.0.0.1:11434/v1");
  EXPECT_EQ(r->llm_profile_id, "p_lab");  // untouched
  expect_legacy_mirror(app_->get_settings());
  expect_file_matches_memory();

  // Selecting the active plan again succeeds and writes the file again.
  fs::remove(file());
  ASSERT_TRUE(app_->select_model_profile("p_local").ok());
  EXPECT_TRUE(fs::exists(file()));
  expect_file_matches_memory();
}

TEST_F(ProfileOps, SelectOfAnUnknownIdChangesAndWritesNothing) {
  fs::remove(file());
  for (std::string id : {"nope", "P_LOCAL", " p_local", "p_local ", ""}) {
    auto r = app_->select_model_profile(id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error_kind(), "plans.not_found");
    EXPECT_EQ(common::error_field(r.failure().kind.fields, "id"), id);
    EXPECT_EQ(app_->get_settings().active_profile_id, "p_cloud");
    EXPECT_FALSE(fs::exists(file()));
  }
}

TEST_F(ProfileOps, DeletingTheActivePlanActivatesTheFirstRemaining) {
  auto r = app_->delete_model_profile("p_cloud");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->active_profile_id, "p_local");
  ASSERT_EQ(r->profiles.size(), 2u);
  EXPECT_EQ(r->llm_profile_id, "p_lab");
  expect_legacy_mirror(app_->get_settings());
  expect_file_matches_memory();
}

TEST_F(ProfileOps, DeletingTheSplitTextPlanClearsIt) {
  ASSERT_TRUE(app_->delete_model_profile("p_lab").ok());
  EXPECT_EQ(app_->get_settings().llm_profile_id, "");
  EXPECT_EQ(app_->get_settings().active_profile_id, "p_cloud");
  expect_file_matches_memory();
}

TEST_F(ProfileOps, ADeletedBuiltInPlanStaysDeletedAtTheNextStart) {
  // The list as a start loads it: the built-in plans added to the stored one.
  app_ = std::make_unique<AppState>(dir_, dir_ / "vantrel.db", "", state::load_settings(dir_));
  ASSERT_EQ(app_->get_settings().profiles.size(), 5u);
  struct Case {
    const char* id;
    std::vector<std::string> want_record;
  };
  const Case cases[] = {
      {"p_lab", {}},  // not built in: no record
      {"prof_vantrel_saas", {"prof_vantrel_saas"}},
      {"prof_dashscope_qwen3vl", {"prof_vantrel_saas", "prof_dashscope_qwen3vl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(app_->delete_model_profile(c.id).ok());
    EXPECT_EQ(app_->get_settings().deleted_builtin_profiles, c.want_record);
    expect_file_matches_memory();
    // The next start loads the list as it was left.
    const VlmSettings next = state::load_settings(dir_);
    EXPECT_EQ(next.profiles, app_->get_settings().profiles);
    EXPECT_EQ(next.deleted_builtin_profiles, c.want_record);
  }
  // A change made by another core on the same vault builds on the file: the plan stays away.
  VlmSettings other = state::load_settings(dir_);
  other.ui_lang = "en";
  ASSERT_TRUE(AppState::persist_settings(dir_, other).ok());
  ASSERT_TRUE(app_->delete_model_profile("p_local").ok());
  std::vector<std::string> ids;
  for (const auto& p : app_->get_settings().profiles) ids.push_back(p.id);
  EXPECT_EQ(ids, std::vector<std::string>{"p_cloud"});
  EXPECT_EQ(app_->get_settings().ui_lang, "en");
}

TEST_F(ProfileOps, DeletingOneOfTwoManagedPlansKeepsNoRecord) {
  VlmSettings s = app_->get_settings();
  s.profiles.push_back(saved_plan("own_saas", "https://compute.example/v1/llm", "", "saas"));
  s.profiles.push_back(state::managed_plan());
  start(s);
  ASSERT_TRUE(app_->delete_model_profile("prof_vantrel_saas").ok());
  EXPECT_TRUE(app_->get_settings().deleted_builtin_profiles.empty());
  EXPECT_EQ(Json::parse(file_text()).contains("deleted_builtin_profiles"), false);
  ASSERT_TRUE(app_->delete_model_profile("own_saas").ok());
  EXPECT_EQ(app_->get_settings().deleted_builtin_profiles,
            std::vector<std::string>{"prof_vantrel_saas"});
  // No managed plan comes back (the seeded list never had the DashScope plan: that one is added).
  const VlmSettings next = state::load_settings(dir_);
  EXPECT_TRUE(std::none_of(next.profiles.begin(), next.profiles.end(),
                           [](const ModelProfile& p) { return p.mode == "saas"; }));
}

TEST_F(ProfileOps, DeleteRefusalsChangeNothing) {
  const std::string before = file_text();
  auto r = app_->delete_model_profile("P_CLOUD");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_kind(), "plans.not_found");
  EXPECT_EQ(common::error_field(r.failure().kind.fields, "id"), "P_CLOUD");
  EXPECT_EQ(file_text(), before);

  ASSERT_TRUE(app_->delete_model_profile("p_cloud").ok());
  ASSERT_TRUE(app_->delete_model_profile("p_local").ok());
  const std::string one = file_text();
  for (std::string id : {"p_lab", "nope"}) {
    auto last = app_->delete_model_profile(id);
    ASSERT_FALSE(last.ok());
    EXPECT_EQ(last.error_kind(), "plans.keep_one");
    EXPECT_EQ(app_->get_settings().profiles.size(), 1u);
    EXPECT_EQ(file_text(), one);
  }
}

TEST_F(ProfileOps, DeleteNeverLeavesAnEmptyPlanListWhenIdsRepeat) {
  VlmSettings s = app_->get_settings();
  s.profiles = {saved_plan("dup", "https://a.example"), saved_plan("dup", "https://b.example")};
  s.active_profile_id = "dup";
  start(s);
  const std::string before = file_text();
  auto r = app_->delete_model_profile("dup");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_kind(), "plans.keep_one");
  EXPECT_EQ(app_->get_settings().profiles.size(), 2u);
  EXPECT_EQ(file_text(), before);
}

TEST_F(ProfileOps, FailedSaveReportsAndKeepsTheChangeInMemory) {
  VlmSettings s = app_->get_settings();
  app_ = std::make_unique<AppState>(dir_ / "missing" / "vault", dir_ / "db", "", s);
  auto r = app_->select_model_profile("p_lab");
  EXPECT_KIND(r, "settings.save_failed", {{"detail", "No such file or directory"}});
  EXPECT_EQ(app_->get_settings().active_profile_id, "p_lab");
  EXPECT_EQ(app_->public_settings().active_profile_id, "p_lab");

  auto u = app_->upsert_model_profile(payload("X", "https://x.example"));
  EXPECT_KIND(u, "settings.save_failed", {{"detail", "No such file or directory"}});
  EXPECT_EQ(app_->get_settings().profiles.size(), 4u);
}

TEST_F(ProfileOps, ConcurrentCommandsLeaveTheFileEqualToMemory) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        auto p = payload("T", "http://127.0.0.1:11434/v1");
        p.id = "t" + std::to_string(t) + "_" + std::to_string(i);
        p.activate = (i % 2 == 0);
        EXPECT_TRUE(app_->upsert_model_profile(p).ok());
        EXPECT_TRUE(app_->select_model_profile("p_lab").ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(app_->get_settings().profiles.size(), 83u);
  expect_legacy_mirror(app_->get_settings());
  expect_file_matches_memory();
}

// Reads that meet a change half-way (the file rewritten, the record not yet marked as its copy)
// never put an older file's record back over a change made since.
TEST_F(ProfileOps, ReadsDuringChangesNeverUndoAChange) {
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([this, &done] {
      while (!done.load()) (void)app_->get_settings();
    });
  }
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        auto p = payload("W", "http://127.0.0.1:11434/v1");
        p.id = "w" + std::to_string(t) + "_" + std::to_string(i);
        p.activate = false;
        EXPECT_TRUE(app_->upsert_model_profile(p).ok());
      }
    });
  }
  for (auto& th : writers) th.join();
  done.store(true);
  for (auto& th : readers) th.join();
  const VlmSettings s = app_->get_settings();
  std::set<std::string> ids;
  for (const auto& p : s.profiles) ids.insert(p.id);
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i)
      EXPECT_EQ(ids.count("w" + std::to_string(t) + "_" + std::to_string(i)), 1u) << t << " " << i;
  // Exactly the file's plans: a read never adds what the file lacks (its built-in plans).
  EXPECT_EQ(s.profiles.size(), 103u);
  expect_file_matches_memory();
}

// ---- reading the request ------------------------------------------------------------------

TEST(UpsertPayloadReader, ObjectWithOnlyTheRequiredKeys) {
  Json v = {{"name", "n"},        {"mode", "local"},  {"provider", ""},
            {"base_url", "u"},    {"vlm_model", "m"}, {"network_scope", "public"},
            {"activate", nullptr}};
  auto r = state::read_upsert_profile_payload(v);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->id || r->api_key || r->llm_model || r->clear_api_key || r->requires_api_key ||
               r->activate);
  EXPECT_EQ(r->provider, "");
  v["activate"] = false;
  v["api_key"] = "";
  v["id"] = nullptr;
  r = state::read_upsert_profile_payload(v);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->activate, std::optional<bool>(false));
  EXPECT_EQ(r->api_key, std::optional<std::string>(""));
  EXPECT_FALSE(r->id);
}

TEST(UpsertPayloadReader, RefusalsNameTheProblem) {
  Json base = {
      {"name", "n"}, {"mode", "local"}, {"provider", "p"}, {"base_url", "u"}, {"vlm_model", "m"}};
  struct Case {
    Json value;
    std::string want_prefix;
  } cases[] = {
      {[&] {
         Json v = base;
         v.erase("provider");
         return v;
       }(),
       "missing field `provider`"},
      {[&] {
         Json v = base;
         v.erase("name");
         v.erase("base_url");
         return v;
       }(),
       "missing field `name`"},
      {[&] {
         Json v = base;
         v["provider"] = nullptr;
         return v;
       }(),
       "invalid type: null"},
      {[&] {
         Json v = base;
         v["name"] = 5;
         return v;
       }(),
       "invalid type: integer `5`"},
      {[&] {
         Json v = base;
         v["activate"] = "yes";
         return v;
       }(),
       "invalid type: string"},
      {[&] {
         Json v = base;
         v["clear_api_key"] = 1;
         return v;
       }(),
       "invalid type: integer"},
      {[&] {
         Json v = base;
         v["api_key"] = Json::array();
         return v;
       }(),
       "invalid type: sequence"},
      {Json(nullptr), "invalid type: null"},
      {Json("payload"), "invalid type: string"},
      {Json(7), "invalid type: integer"},
      {Json(true), "invalid type: boolean"},
      {Json::array({nullptr, "n", "m", "p", "u", nullptr, nullptr, "v", nullptr, nullptr}),
       "invalid length 10"},
      {Json::array({nullptr, "n", "m", "p", "u", nullptr, nullptr, "v", nullptr, nullptr, nullptr,
                    nullptr}),
       "invalid length 12"},
      {Json::array(
           {nullptr, nullptr, "m", "p", "u", nullptr, nullptr, "v", nullptr, nullptr, nullptr}),
       "invalid type: null"},
  };
  for (const auto& c : cases) {
    auto r = state::read_upsert_profile_payload(c.value);
    ASSERT_FALSE(r.ok()) << c.value.dump();
    EXPECT_EQ(r.error().rfind(c.want_prefix, 0), 0u) << r.error();
  }
}

TEST(UpsertPayloadReader, PositionalArrayOfEleven) {
  Json v = Json::array(
      {nullptr, "n", "local", "", "u", nullptr, nullptr, "m", nullptr, nullptr, nullptr});
  auto r = state::read_upsert_profile_payload(v);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->name, "n");
  EXPECT_EQ(r->vlm_model, "m");
  EXPECT_FALSE(r->activate);
  v[10] = false;
  v[0] = "id1";
  r = state::read_upsert_profile_payload(v);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->id, std::optional<std::string>("id1"));
  EXPECT_EQ(r->activate, std::optional<bool>(false));
}

TEST(PlanErrors, EveryKindIsInTheSharedTableWithItsText) {
  auto table = error_kinds_table();
  using K = state::PlanError;
  check_error_kinds([](K k, const common::ErrorFields& f) { return state::plan_error(k, f); },
                    table);
}

}  // namespace

// Two application states on one vault, as two cores hold them: settings changed field by field on
// the file's current content, each seeing the other's saves, and cancels passed on to the core that
// runs a job. (tests/app/two_cores_*_test.sh run the same with two real processes.)
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "state/app_state.h"
#include "state/settings_file.h"
#include "state/vault_cores.h"
#include "state_test_util.h"

namespace {

namespace fs = std::filesystem;
using state_test::TempDir;

std::unique_ptr<state::AppState> state_on(const fs::path& vault) {
  return std::make_unique<state::AppState>(vault, vault / "v.db", "python3",
                                           state::load_settings(vault));
}

state::UpsertProfilePayload lab_plan() {
  state::UpsertProfilePayload p;
  p.name = "Lab server";
  p.mode = "on_premise";
  p.provider = "custom";
  p.base_url = "http://127.0.0.1:9/v1";
  p.vlm_model = "lab-vl";
  p.api_key = "sk-lab-0123456789";
  p.activate = false;
  return p;
}

// The language alone (what a search reads to word its refusals) follows the other core's save as
// the whole record does.
TEST(SharedVault, the_language_read_alone_follows_the_other_cores_save) {
  TempDir vault;
  auto a = state_on(vault.path());
  auto b = state_on(vault.path());
  EXPECT_EQ(b->ui_lang(), b->get_settings().ui_lang);
  for (const char* lang : {"en", "ja", "zh"}) {
    state::UpdateSettingsPayload change;
    change.ui_lang = lang;
    ASSERT_TRUE(a->update_settings(change).ok());
    EXPECT_EQ(b->ui_lang(), lang);
    EXPECT_EQ(a->ui_lang(), lang);
  }
}

TEST(SharedVault, two_cores_change_settings_field_by_field_and_see_each_others_saves) {
  TempDir vault;
  auto a = state_on(vault.path());
  auto b = state_on(vault.path());
  state::UpdateSettingsPayload lang;
  lang.ui_lang = "en";
  ASSERT_TRUE(a->update_settings(lang).ok());
  auto plan = a->upsert_model_profile(lab_plan());
  ASSERT_TRUE(plan.ok()) << plan.error();
  state::UpdateSettingsPayload other;
  other.telemetry_enabled = false;
  other.asr_api_key = "asr-0123456789";
  ASSERT_TRUE(b->update_settings(other).ok());

  for (const auto* s : {a.get(), b.get()}) {
    const state::VlmSettings now = s->get_settings();
    EXPECT_EQ(now.ui_lang, "en");
    EXPECT_FALSE(now.telemetry_enabled);
    EXPECT_EQ(now.asr_api_key, "asr-0123456789");
    std::string lab_id;
    for (const auto& p : now.profiles)
      if (p.name == "Lab server") lab_id = p.id;
    ASSERT_FALSE(lab_id.empty());
    EXPECT_EQ(s->get_profile_api_key(lab_id), "sk-lab-0123456789");
  }
  const state::VlmSettings stored = state::load_settings(vault.path());
  EXPECT_EQ(stored.ui_lang, "en");
  EXPECT_FALSE(stored.telemetry_enabled);

  // A plan deleted in one stays deleted when the other changes something else.
  std::string lab_id;
  for (const auto& p : stored.profiles)
    if (p.name == "Lab server") lab_id = p.id;
  ASSERT_TRUE(b->delete_model_profile(lab_id).ok());
  state::UpdateSettingsPayload dpi;
  dpi.dpi = 200;
  ASSERT_TRUE(a->update_settings(dpi).ok());
  for (const auto& p : state::load_settings(vault.path()).profiles) EXPECT_NE(p.id, lab_id);
  // A refusal leaves the file alone and the other core's change in place.
  EXPECT_FALSE(a->select_model_profile(lab_id).ok());
  EXPECT_EQ(state::load_settings(vault.path()).dpi, 200u);
}

TEST(SharedVault, a_cancel_for_another_cores_job_reaches_it) {
  TempDir vault;
  auto a = state_on(vault.path());
  auto b = state_on(vault.path());
  a->join_vault("serve");
  b->join_vault("window");
  ASSERT_EQ(b->vault_cores().size(), 2u);
  auto job = a->register_job("chat_0123");
  EXPECT_TRUE(b->cancel_job("chat_0123"));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!job->cancelled() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(job->cancelled());
  EXPECT_TRUE(a->has_job("chat_0123")) << "the owner removes its entry itself";
  a->remove_job("chat_0123");
  EXPECT_FALSE(b->cancel_job("chat_0123"));
  EXPECT_FALSE(b->cancel_job("never_started"));

  // A core that is gone: its publication is stale, and a cancel is not passed on to nobody.
  auto c = a->register_job("import_42");
  a.reset();
  EXPECT_FALSE(b->cancel_job("import_42"));
  ASSERT_EQ(b->vault_cores().size(), 1u);
  EXPECT_TRUE(b->vault_cores()[0].self);
}

}  // namespace

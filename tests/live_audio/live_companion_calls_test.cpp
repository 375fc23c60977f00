// The companion's sidecar calls: command lines, standard-input documents and failures, against
// a stand-in sidecar that answers what it was given.
#include "live_audio/live_companion.h"
#include "study/academic_call.h"
#include "study/study_aids.h"

#include <gtest/gtest.h>

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "live_env.h"

namespace {

using testing_support::LiveHandle;
using testing_support::StandInVault;

struct Calls : ::testing::Test {
  StandInVault vault;
  LiveHandle app{vault.vault};
  static common::Json stdin_of(const common::Json& reply) {
    return common::Json::parse(reply["stdin"].get<std::string>());
  }
};

TEST_F(Calls, match_sends_the_text_unchanged_and_the_limit) {
  auto r = live_audio::match_live_companion_utterance(app.app_state(), "case_a", "  原话 ",
                                                      std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["argv"], (common::Json{"--case-id=case_a", "--limit=3", "--config-stdin"}));
  EXPECT_EQ((*r)["heard"], "  原话 ");
  EXPECT_EQ((*r)["ui_lang"], "zh");
  r = live_audio::match_live_companion_utterance(app.app_state(), "case_a", "x", -2);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["argv"][1], "--limit=-2");
}

TEST_F(Calls, quick_explain_sends_page_text_and_endpoint_only_when_asked) {
  auto r = live_audio::generate_live_feynman_quick_explain(app.app_state(), "case_a", "doc_1", 12,
                                                           std::nullopt, false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["argv"], (common::Json{"live-companion-quick-explain", "--case-id=case_a",
                                        "--doc-id=doc_1", "--page-no=12", "--config-stdin"}));
  EXPECT_EQ(stdin_of(*r),
            (common::Json{{"utterance_text", ""}, {"llm", nullptr}, {"ui_lang", "zh"}}));

  r = live_audio::generate_live_feynman_quick_explain(app.app_state(), "case_a", "doc_1", -1,
                                                      "为什么", true);
  ASSERT_TRUE(r.ok()) << r.error();
  const common::Json in = stdin_of(*r);
  EXPECT_EQ(in["utterance_text"], "为什么");
  EXPECT_EQ((*r)["argv"][3], "--page-no=-1");
  const common::Json want = study::resolve_optional_case_llm_json(app.app_state(), "case_a");
  EXPECT_EQ(in["llm"], want);
  if (want.is_object()) {
    for (const char* key : {"provider", "model", "llm_model", "base_url", "api_key"})
      EXPECT_TRUE(want.contains(key));
    EXPECT_EQ(want["llm_model"], want["model"]);
  }
}

TEST_F(Calls, finalize_sends_segments_exactly_and_the_switches) {
  const common::Json segments = common::Json::parse(
      R"([{"id":"lseg_1","text":"t","flagged_blindspot":true,"x":[1,{"y":null}]}])");
  auto r = live_audio::finalize_live_companion_session(app.app_state(), "case_a", std::nullopt,
                                                       segments, true, false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["argv"],
            (common::Json{"live-companion-finalize", "--case-id=case_a", "--config-stdin"}));
  EXPECT_EQ(stdin_of(*r), (common::Json{{"session_title", ""},
                                        {"segments", segments},
                                        {"save_to_reading_notes", true},
                                        {"auto_create_flashcards", false},
                                        {"ui_lang", "zh"}}));
  r = live_audio::finalize_live_companion_session(app.app_state(), "case_a", "第三讲", "not a list",
                                                  false, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(stdin_of(*r)["session_title"], "第三讲");
  EXPECT_EQ(stdin_of(*r)["segments"], "not a list");
}

TEST_F(Calls, every_call_passes_the_interface_language) {
  for (std::string lang : {"en", "ja", "zh"}) {
    state::UpdateSettingsPayload change;
    change.ui_lang = lang;
    ASSERT_TRUE(app.app_state().update_settings(change).ok());
    auto m = live_audio::match_live_companion_utterance(app.app_state(), "case_a", "x", 3);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ((*m)["ui_lang"], lang);
    auto q = live_audio::generate_live_feynman_quick_explain(app.app_state(), "case_a", "doc_1", 1,
                                                             std::nullopt, false);
    ASSERT_TRUE(q.ok()) << q.error();
    EXPECT_EQ(stdin_of(*q)["ui_lang"], lang);
    auto f = live_audio::finalize_live_companion_session(app.app_state(), "case_a", std::nullopt,
                                                         common::Json::array(), true, true);
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(stdin_of(*f)["ui_lang"], lang);
  }
}

TEST(LiveCompanionErrors, EveryKindIsInTheSharedTableWithItsText) {
  // The kind is given to the call's failure as written: its sample text gives back its fields.
  const auto table = error_kinds_table();
  const auto& sample = table.at("live_audio.match_failed");
  const common::Error e = study::labelled_failure(live_audio::LiveCompanionError::kMatchFailed,
                                                  live_audio::kLiveMatchLabel, {sample.zh});
  expect_table_sample(e);
  EXPECT_EQ(e.kind.name, "live_audio.match_failed");
}

TEST_F(Calls, failures_carry_the_label) {
  auto r = live_audio::match_live_companion_utterance(app.app_state(), "case_z", "FAIL", 3);
  EXPECT_KIND(r, "live_audio.match_failed", {{"detail", "研究课题不存在: case_z"}});
  r = live_audio::match_live_companion_utterance(app.app_state(), "case_z", "EMPTY", 3);
  // An answer the core could not read is that, under the step's words.
  ASSERT_KIND(r, "engine.unreadable_reply", {{"step", "匹配课堂教材页码失败"}});
  EXPECT_EQ(r.error().rfind("匹配课堂教材页码失败 JSON 解析失败: ", 0), 0u) << r.error();
  EXPECT_EQ(common::error_field(r.failure().kind.fields, "detail").rfind("[json.exception", 0), 0u);
}

}  // namespace

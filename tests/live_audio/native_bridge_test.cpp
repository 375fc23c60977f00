// The core's side of the speech bridge, with a scripted bridge in place of the recognizer:
// locales, hints, the utterance and error callbacks and their events.
#include "live_audio/native_bridge.h"
#include "../support/error_kinds_table.h"
#include "live_audio/asr_endpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "live_env.h"

namespace {

namespace bridge = live_audio::native_speech_bridge;
using testing_support::LiveHandle;
using testing_support::StandInVault;

// The scripted bridge: records its calls; the stop may deliver a last utterance first.
struct Script {
  std::mutex mu;
  std::vector<std::string> calls;
  std::int32_t start_result = 0;
  std::string last_words;  // flushed by the next stop
  std::thread::id error_thread;
  std::thread::id stop_thread;
  void (*on_utterance)(const char*, std::uint64_t) = nullptr;
  void (*on_error)(const char*) = nullptr;
};
Script* script = nullptr;

std::int32_t fake_start(const char* locale, bool on_device, void (*u)(const char*, std::uint64_t),
                        void (*e)(const char*)) {
  std::lock_guard lock(script->mu);
  script->calls.push_back(std::string("start ") + locale + (on_device ? " on-device" : " network"));
  script->on_utterance = u;
  script->on_error = e;
  return script->start_result;
}

void fake_stop() {
  std::string words;
  void (*u)(const char*, std::uint64_t) = nullptr;
  {
    std::lock_guard lock(script->mu);
    script->calls.push_back("stop");
    script->stop_thread = std::this_thread::get_id();
    words = std::exchange(script->last_words, "");
    u = script->on_utterance;
  }
  if (!words.empty() && u != nullptr) u(words.c_str(), 77);
}

struct NativeBridge : ::testing::Test {
  Script s;
  StandInVault vault;
  LiveHandle app{vault.vault};
  void SetUp() override {
    script = &s;
    bridge::set_bridge_functions({&fake_start, &fake_stop});
  }
  void TearDown() override {
    bridge::stop();
    LiveHandle::wait_quiet();
    bridge::set_bridge_functions(bridge::default_bridge_functions());
    script = nullptr;
  }
  live_audio::LiveAudioStatus start(const std::string& case_id = "case_a") {
    auto r = live_audio::start_native_speech(app, app.live_audio(), case_id, "saas", "en");
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : live_audio::LiveAudioStatus{};
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(s.mu);
    return s.calls;
  }
};

TEST(NativeBridgeRules, recognizer_locale_from_the_interface_language) {
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, "zh-CN"}, {"", "zh-CN"},      {"z", "zh-CN"},       {"fr", "zh-CN"},
      {"zh-TW", "zh-CN"},      {"JA", "ja-JP"},    {" ja ", "ja-JP"},    {"japanese", "ja-JP"},
      {"EN", "en-US"},         {"en-GB", "en-US"}, {"english", "en-US"}, {" e ", "zh-CN"},
  };
  for (const auto& [lang, want] : cases)
    EXPECT_EQ(live_audio::recognizer_locale_for(lang), want) << lang.value_or("(absent)");
}

TEST(NativeBridgeRules, on_device_for_the_closed_levels_only) {
  EXPECT_TRUE(live_audio::requires_on_device(" Local_Only "));
  EXPECT_TRUE(live_audio::requires_on_device("ON_PREMISE"));
  EXPECT_FALSE(live_audio::requires_on_device("saas"));
  EXPECT_FALSE(live_audio::requires_on_device("byok"));
  EXPECT_FALSE(live_audio::requires_on_device(""));
}

TEST(NativeBridgeRules, every_speech_error_kind_is_in_the_shared_table_with_its_text) {
  auto table = error_kinds_table();
  using K = live_audio::NativeSpeechError;
  check_error_kinds(
      [](K k, const common::ErrorFields& f) { return live_audio::native_speech_error(k, f); },
      table);
}

TEST(NativeBridgeRules, a_speech_endpoint_refused_by_level_is_in_the_shared_table) {
  auto table = error_kinds_table();
  using K = live_audio::AsrEndpointError;
  check_error_kinds(
      {K::kLevelRefused},
      [](K, const common::ErrorFields& f) {
        return live_audio::asr_level_refusal(common::error_field(f, "level"));
      },
      table);
}

TEST(NativeBridgeRules, codes_choose_kinds_whose_hints_name_linux_settings) {
  struct Case {
    const char* code;
    const char* kind;
    common::ErrorFields fields;
  } cases[] = {
      {" SPEECH_RECOGNIZER_UNAVAILABLE\n", "live_audio.recognizer_unavailable", {}},
      {"AUDIO_INPUT_DEVICE_UNAVAILABLE", "live_audio.no_input_device", {}},
      {"MIC_PERMISSION_DENIED", "live_audio.mic_permission_denied", {}},
      {"SPEECH_PERMISSION_DENIED", "live_audio.speech_permission_denied", {}},
      {"ON_DEVICE_SPEECH_UNAVAILABLE", "live_audio.on_device_speech_unavailable", {}},
      // Another code is kept as it came, trimmed.
      {" AUDIO_ENGINE_START_FAILED: Connection refused ",
       "live_audio.speech_error",
       {{"code", "AUDIO_ENGINE_START_FAILED: Connection refused"}}},
  };
  for (const auto& c : cases) {
    const common::Error e = live_audio::native_error_of(c.code);
    EXPECT_EQ(e.kind.name, c.kind) << c.code;
    EXPECT_EQ(e.kind.fields, c.fields) << c.code;
    EXPECT_EQ(live_audio::native_error_hint(c.code), e.text) << c.code;
    EXPECT_EQ(e.text.find("macOS"), std::string::npos) << c.code;
    if (c.fields.empty()) {
      EXPECT_EQ(e.text.find("语音识别提示"), std::string::npos) << c.code;
    }
  }
  EXPECT_EQ(live_audio::native_start_failed_text(-3), "启动原生语音引擎失败 (code=-3)");
}

TEST_F(NativeBridge, start_opens_a_session_and_the_bridge_with_locale_and_level) {
  auto st = live_audio::start_native_speech(app, app.live_audio(), "case_a", " Local_Only ", "ja");
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->active);
  EXPECT_EQ(st->case_id, "case_a");
  st = live_audio::start_native_speech(app, app.live_audio(), "case_b", "saas", std::nullopt);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(calls(), (std::vector<std::string>{"start ja-JP on-device", "start zh-CN network"}));
}

TEST_F(NativeBridge, a_refused_start_is_an_error_and_leaves_session_and_context_set) {
  s.start_result = -3;
  auto st = live_audio::start_native_speech(app, app.live_audio(), "case_a", "saas", "en");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error_kind(), "live_audio.start_failed");
  EXPECT_EQ(st.failure().kind.fields, (common::ErrorFields{{"code", "-3"}}));
  EXPECT_TRUE(app.live_audio().status().active);
  bridge::handle_native_utterance("still heard", 5);
  auto events = app.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["case_id"], "case_a");
}

TEST_F(NativeBridge, an_utterance_is_matched_counted_and_sent_to_every_window) {
  start("case_a");
  bridge::handle_native_utterance("  the second page  \n", 8192);
  auto events = app.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "live-companion-native-utterance");
  const auto& p = events[0].payload;
  EXPECT_EQ(p["case_id"], "case_a");
  EXPECT_EQ(p["text"], "the second page");  // replaces the sidecar's own `text`
  EXPECT_EQ(p["heard"], "the second page");
  EXPECT_EQ(p["primary_anchor"]["display_badge"], "《Book》 p.2");
  EXPECT_EQ(p["matches"].size(), 1u);
  EXPECT_EQ(p["argv"], (common::Json{"--case-id=case_a", "--limit=3", "--config-stdin"}));
  EXPECT_EQ(p["audio_status"]["processed_frames"], 1);
  EXPECT_EQ(p["audio_status"]["zeroized_frames"], 1);
  EXPECT_EQ(p["audio_status"]["zeroized_bytes"], 8192);
  EXPECT_EQ(p["audio_status"]["active"], true);
}

TEST_F(NativeBridge, blank_or_late_utterances_and_errors_are_dropped) {
  start("case_a");
  bridge::handle_native_utterance(" \n\t ", 100);
  bridge::handle_native_utterance(nullptr, 100);
  bridge::handle_native_error(nullptr);
  LiveHandle::wait_quiet();
  EXPECT_EQ(app.live_audio().status().processed_frames, 0u);  // its bytes are not counted
  app.live_audio().stop_session();
  bridge::handle_native_utterance("after the stop", 100);
  bridge::handle_native_error("MIC_PERMISSION_DENIED");
  LiveHandle::wait_quiet();
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(app.live_audio().status().processed_frames, 0u);
}

TEST_F(NativeBridge, a_failed_match_still_sends_the_sentence) {
  start("case_a");
  bridge::handle_native_utterance("FAIL here", 1);
  auto events = app.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  const auto& p = events[0].payload;
  EXPECT_TRUE(p["primary_anchor"].is_null());
  EXPECT_EQ(p["matches"], common::Json::array());
  EXPECT_EQ(p["text"], "FAIL here");
  EXPECT_EQ(p["case_id"], "case_a");
}

TEST_F(NativeBridge, an_error_stops_the_session_off_the_bridge_thread_then_tells_the_windows) {
  start("case_a");
  // Called as the bridge would: from its own worker, which the stop must not wait on.
  std::thread worker([&] {
    s.error_thread = std::this_thread::get_id();
    bridge::handle_native_error(" MIC_PERMISSION_DENIED ");
  });
  worker.join();
  auto events = app.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "live-companion-native-error");
  const auto& p = events[0].payload;
  EXPECT_EQ(p["code"], " MIC_PERMISSION_DENIED ");
  EXPECT_EQ(p["message"], live_audio::native_error_hint("MIC_PERMISSION_DENIED"));
  EXPECT_EQ(p["error_kind"], "live_audio.mic_permission_denied");
  EXPECT_EQ(p["error_fields"], common::OJson::object());
  EXPECT_EQ(p["case_id"], "case_a");
  EXPECT_EQ(p["audio_status"]["active"], false);
  EXPECT_EQ(calls().back(), "stop");
  EXPECT_NE(s.stop_thread, s.error_thread);
  // The context went with the stop: a second error is not reported.
  bridge::handle_native_error("MIC_PERMISSION_DENIED");
  LiveHandle::wait_quiet();
  EXPECT_EQ(app.events().size(), 1u);
}

TEST_F(NativeBridge, stopping_delivers_the_last_words_to_the_project) {
  start("case_a");
  s.last_words = "last words";
  auto st = app.live_audio().stop_session();
  EXPECT_FALSE(st.active);
  auto events = app.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["text"], "last words");
  EXPECT_EQ(events[0].payload["case_id"], "case_a");
  EXPECT_EQ(events[0].payload["audio_status"]["zeroized_bytes"], 77);
}

}  // namespace

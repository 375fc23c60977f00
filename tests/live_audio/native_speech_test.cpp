// Native recognition end to end: PocketSphinx listening to a private PulseAudio server whose
// null sink plays recorded speech, through the bridge and the core's callbacks to the events.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "live_audio/native_bridge.h"
#include "live_env.h"
#include "pulse_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::LiveHandle;
using testing_support::PulseServer;
using testing_support::StandInVault;

const char* kSpeech = "/usr/share/pocketsphinx/test/data/goforward.raw";  // "go forward ten meters"

template <class F>
bool wait_for(F done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

std::string joined_text(const std::vector<testing_support::Emitted>& events) {
  std::string out;
  for (const auto& e : events)
    if (e.event == live_audio::kNativeUtteranceEvent) out += e.payload["text"].get<std::string>() + " ";
  return out;
}

TEST(NativeSpeech, speech_played_into_the_default_source_arrives_as_utterance_events) {
  PulseServer pulse;
  setenv("PULSE_SERVER", pulse.server().c_str(), 1);
  setenv("PULSE_SOURCE", pulse.monitor(), 1);
  StandInVault vault;
  LiveHandle app(vault.vault);

  auto st = live_audio::start_native_speech(app, app.live_audio(), "case_a", "local_only", "en");
  ASSERT_TRUE(st.ok()) << st.error();
  ASSERT_TRUE(wait_for([&] { return pulse.recording_streams() == 1; }, 90s)) << "no recording stream";
  ASSERT_TRUE(pulse.play_raw(kSpeech));
  ASSERT_TRUE(wait_for([&] { return joined_text(app.events()).find("meters") != std::string::npos; }, 90s))
      << "heard: " << joined_text(app.events());
  auto events = app.events();
  const std::string heard = joined_text(events);
  EXPECT_NE(heard.find("go forward"), std::string::npos) << heard;
  const auto& p = events.back().payload;
  EXPECT_EQ(events.back().event, "live-companion-native-utterance");
  EXPECT_EQ(p["case_id"], "case_a");
  EXPECT_EQ(p["primary_anchor"]["seq_page_num"], 2);
  EXPECT_GT(p["audio_status"]["zeroized_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_GE(p["audio_status"]["processed_frames"].get<std::uint64_t>(), 1u);

  // Pause: the recording stream is gone once the stop returns.
  auto stopped = app.live_audio().stop_session();
  EXPECT_FALSE(stopped.active);
  EXPECT_TRUE(wait_for([&] { return pulse.recording_streams() == 0; }, 5s));
  LiveHandle::wait_quiet();
  EXPECT_EQ(pulse.recording_streams(), 0);
  const auto all = app.events();
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const auto& e) { return e.event == live_audio::kNativeErrorEvent; }),
            0);
}

TEST(NativeSpeech, without_a_sound_server_the_error_event_names_the_missing_input) {
  TempDir nowhere;
  setenv("PULSE_SERVER", ("unix:" + (nowhere.path() / "no.sock").string()).c_str(), 1);
  StandInVault vault;
  LiveHandle app(vault.vault);
  auto st = live_audio::start_native_speech(app, app.live_audio(), "case_b", "saas", "en");
  ASSERT_TRUE(st.ok()) << st.error();
  auto events = app.wait_events(1, 90s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "live-companion-native-error");
  EXPECT_EQ(events[0].payload["code"], "AUDIO_INPUT_DEVICE_UNAVAILABLE");
  EXPECT_EQ(events[0].payload["case_id"], "case_b");
  EXPECT_EQ(events[0].payload["error_kind"], "live_audio.no_input_device");
  EXPECT_EQ(events[0].payload["audio_status"]["active"], false);
  EXPECT_FALSE(app.live_audio().status().active);
}

TEST(NativeSpeech, a_language_without_a_model_is_reported_not_guessed) {
  StandInVault vault;
  LiveHandle app(vault.vault);
  // Chinese asked for, only the English model installed: no English words for a Chinese lecture.
  auto st = live_audio::start_native_speech(app, app.live_audio(), "case_c", "saas", "zh");
  ASSERT_TRUE(st.ok());
  auto events = app.wait_events(1, 60s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["code"], "SPEECH_RECOGNIZER_UNAVAILABLE");
}

}  // namespace

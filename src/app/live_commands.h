// Handlers of the live lecture companion: sessions and their scrub status, in-memory
// transcription of PCM frames, native recognition and the companion's sidecar calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "command_args.h"
#include "common/json.h"
#include "common/result.h"
#include "live_audio/live_audio_manager.h"
#include "shell/app_handle.h"
#include "state/app_state.h"

namespace app::live {

inline constexpr const char* kTranscribeJoinPrefix = "后台内存语音转写任务失败: ";

// Synchronous. Starting refuses a project that does not exist ("研究课题不存在: {id}").
common::Result<live_audio::LiveAudioStatus> start_live_audio_session(
    state::AppState& state, live_audio::LiveAudioManager& manager,
    const StartLiveAudioSessionArgs& args);
live_audio::LiveAudioStatus stop_live_audio_session(live_audio::LiveAudioManager& manager);
live_audio::LiveAudioStatus get_live_audio_status(live_audio::LiveAudioManager& manager);
common::Result<live_audio::LiveAudioStatus> start_native_live_speech(
    shell::AppHandle& app, live_audio::LiveAudioManager& manager,
    const StartNativeLiveSpeechArgs& args);

// The project's confidentiality level; "saas" when the list cannot be read or has no such id.
std::string case_security_level(const state::AppState& state, const std::string& case_id);

// Blocking pool: the whole step (transcription, then the match) runs there.
std::function<common::Result<common::OJson>()> transcribe_and_match_live_audio_frame(
    shell::AppHandle& app, const TranscribeAndMatchLiveAudioFrameArgs& args);

// Blocking pool; the sidecar's reply unchanged.
common::Result<common::Json> match_live_companion_utterance(
    state::AppState& state, const MatchLiveCompanionUtteranceArgs& args);
common::Result<common::Json> generate_live_feynman_quick_explain(
    state::AppState& state, const GenerateLiveFeynmanQuickExplainArgs& args);
common::Result<common::Json> finalize_live_companion_session(
    state::AppState& state, const FinalizeLiveCompanionSessionArgs& args);

}  // namespace app::live

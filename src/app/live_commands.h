// Handlers of the live lecture companion: sessions and their scrub status, in-memory
// transcription of PCM frames, native recognition and the companion's sidecar calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "live_audio/live_audio_manager.h"
#include "shell/app_handle.h"
#include "state/app_state.h"

namespace app::live {

inline constexpr const char* kTranscribeJoinPrefix = "后台内存语音转写任务失败: ";

// Synchronous. Starting refuses a project that does not exist ("研究课题不存在: {id}").
common::Result<live_audio::LiveAudioStatus> start_live_audio_session(
    state::AppState& state, live_audio::LiveAudioManager& manager, const std::string& case_id);
live_audio::LiveAudioStatus stop_live_audio_session(live_audio::LiveAudioManager& manager);
live_audio::LiveAudioStatus get_live_audio_status(live_audio::LiveAudioManager& manager);
common::Result<live_audio::LiveAudioStatus> start_native_live_speech(
    shell::AppHandle& app, live_audio::LiveAudioManager& manager, const std::string& case_id,
    const std::optional<std::string>& language);

// The project's confidentiality level; "saas" when the list cannot be read or has no such id.
std::string case_security_level(const state::AppState& state, const std::string& case_id);

// Blocking pool: the whole step (transcription, then the match) runs there.
std::function<common::Result<common::OJson>()> transcribe_and_match_live_audio_frame(
    shell::AppHandle& app, std::string case_id, std::string pcm16_base64,
    std::uint32_t sample_rate, std::optional<std::uint16_t> channels, std::string asr_endpoint_url,
    std::optional<std::string> asr_api_key, std::optional<std::string> asr_model,
    std::optional<std::string> language);

// Blocking pool; the sidecar's reply unchanged.
common::Result<common::Json> match_live_companion_utterance(state::AppState& state,
                                                            const std::string& case_id,
                                                            const std::string& utterance_text,
                                                            const std::optional<std::int64_t>& limit);
common::Result<common::Json> generate_live_feynman_quick_explain(
    state::AppState& state, const std::string& case_id, const std::string& doc_id,
    std::int64_t page_no, const std::optional<std::string>& utterance_text,
    const std::optional<bool>& use_llm);
common::Result<common::Json> finalize_live_companion_session(
    state::AppState& state, const std::string& case_id,
    const std::optional<std::string>& session_title, const common::Json& segments,
    const std::optional<bool>& save_to_reading_notes,
    const std::optional<bool>& auto_create_flashcards);

}  // namespace app::live

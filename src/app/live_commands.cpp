/*
 * Connects the live lecture commands to the audio manager, the speech engines and the companion's
 * matching. Starting a session or native recognition first checks that the project exists. An
 * audio frame is handled in one deferred step: the project's level is looked up, the audio becomes
 * text, the text is matched against the project, and the reply carries the text and the audio
 * status beside the match. The remaining companion calls are passed on with defaults for the
 * switches left out.
 */
#include "app/live_commands.h"
#include "common/json_parse.h"

#include <utility>

#include "common/utf8.h"
#include "db/cases.h"
#include "live_audio/live_companion.h"
#include "live_audio/native_bridge.h"
#include "live_audio/pcm_transcribe.h"

namespace app::live {

common::Result<live_audio::LiveAudioStatus> start_live_audio_session(
    state::AppState& state, live_audio::LiveAudioManager& manager,
    const StartLiveAudioSessionArgs& args) {
  // Checked before the manager is called, so a request for an unknown project leaves a session
  // already running as it is.
  if (auto known = db::require_case(state.get_db_path(), args.case_id); !known) {
    return known.failure();
  }
  return manager.start_session(args.case_id);
}

live_audio::LiveAudioStatus stop_live_audio_session(live_audio::LiveAudioManager& manager) {
  return manager.stop_session();
}

live_audio::LiveAudioStatus get_live_audio_status(live_audio::LiveAudioManager& manager) {
  return manager.status();
}

std::string case_security_level(const state::AppState& state, const std::string& case_id) {
  return db::get_case_security_level_opt(state.get_db_path(), case_id).value_or("saas");
}

common::Result<live_audio::LiveAudioStatus> start_native_live_speech(
    shell::AppHandle& app, live_audio::LiveAudioManager& manager,
    const StartNativeLiveSpeechArgs& args) {
  if (auto known = db::require_case(app.app_state().get_db_path(), args.case_id); !known) {
    return known.failure();
  }
  const std::string level = case_security_level(app.app_state(), args.case_id);
  return live_audio::start_native_speech(app, manager, args.case_id, level, args.language);
}

std::function<common::Result<common::OJson>()> transcribe_and_match_live_audio_frame(
    shell::AppHandle& app, const TranscribeAndMatchLiveAudioFrameArgs& args) {
  // The job outlives the call: it keeps its own copy of the arguments.
  return [&app, frame = args]() mutable -> common::Result<common::OJson> {
    state::AppState& state = app.app_state();
    live_audio::LiveAudioManager& manager = app.live_audio();
    // Read when the step runs, not when it is queued, so a level changed in between already counts
    // for this frame.
    const std::string level = case_security_level(state, frame.case_id);
    const live_audio::AsrEndpointSettings endpoint{.url = frame.asr_endpoint_url,
                                                   .api_key = frame.asr_api_key,
                                                   .model = frame.asr_model,
                                                   .language = frame.language};
    // The audio is moved rather than copied, which is why the lambda is mutable; the step is meant
    // to run once, as a second run could not count on the audio still being there. A missing
    // channel count is taken as 1.
    auto text = live_audio::transcribe_base64_pcm16_ephemeral(
        manager, level, std::move(frame.pcm16_base64), frame.sample_rate,
        frame.channels.value_or(1), endpoint);
    if (!text) return text.failure();
    // Taken after the transcription, so both replies below show the status with this frame already
    // handled.
    const live_audio::LiveAudioStatus status = manager.status();
    // Text of blanks alone, as a silent frame may give, is answered without a match: the text
    // becomes "", the anchor null and the matches an empty list.
    if (common::utf8::is_blank(*text)) {
      common::OJson blank = common::OJson::object();
      blank["text"] = "";
      blank["primary_anchor"] = nullptr;
      blank["matches"] = common::OJson::array();
      blank["audio_status"] = live_audio::to_json(status);
      return blank;
    }
    // Live frames ask for at most 3 matches; the separate match command takes its limit from the
    // request.
    auto match = live_audio::match_live_companion_utterance(state, frame.case_id, *text, 3);
    if (!match) return match.failure();
    // The match is a Json and the answer an OJson, so it is carried over through its text form.
    // The two keys are added only to an object; any other reply goes back as it came.
    common::OJson reply = common::parse_ordered_json(match->dump());
    if (reply.is_object()) {
      reply["text"] = *text;
      reply["audio_status"] = live_audio::to_json(status);
    }
    return reply;
  };
}

common::Result<common::Json> match_live_companion_utterance(
    state::AppState& state, const MatchLiveCompanionUtteranceArgs& args) {
  return live_audio::match_live_companion_utterance(state, args.case_id, args.utterance_text,
                                                    args.limit);
}

common::Result<common::Json> generate_live_feynman_quick_explain(
    state::AppState& state, const GenerateLiveFeynmanQuickExplainArgs& args) {
  return live_audio::generate_live_feynman_quick_explain(state, args.case_id, args.doc_id,
                                                         args.page_no, args.utterance_text,
                                                         args.use_llm.value_or(true));
}

common::Result<common::Json> finalize_live_companion_session(
    state::AppState& state, const FinalizeLiveCompanionSessionArgs& args) {
  // Both switches count as on when left out, so only an explicit false turns off the reading notes
  // or the flashcards.
  return live_audio::finalize_live_companion_session(
      state, args.case_id, args.session_title, args.segments,
      args.save_to_reading_notes.value_or(true), args.auto_create_flashcards.value_or(true));
}

}  // namespace app::live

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
  const std::string& case_id = args.case_id;
  if (auto known = db::require_case(state.get_db_path(), case_id); !known) {
    return known.failure();
  }
  return manager.start_session(case_id);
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
  const std::string& case_id = args.case_id;
  const std::optional<std::string>& language = args.language;
  if (auto known = db::require_case(app.app_state().get_db_path(), case_id); !known) {
    return known.failure();
  }
  const std::string level = case_security_level(app.app_state(), case_id);
  return live_audio::start_native_speech(app, manager, case_id, level, language);
}

std::function<common::Result<common::OJson>()> transcribe_and_match_live_audio_frame(
    shell::AppHandle& app, const TranscribeAndMatchLiveAudioFrameArgs& args) {
  std::string case_id = args.case_id;
  std::string pcm16_base64 = args.pcm16_base64;
  std::uint32_t sample_rate = args.sample_rate;
  std::optional<std::uint16_t> channels = args.channels;
  std::string asr_endpoint_url = args.asr_endpoint_url;
  std::optional<std::string> asr_api_key = args.asr_api_key;
  std::optional<std::string> asr_model = args.asr_model;
  std::optional<std::string> language = args.language;
  live_audio::AsrEndpointSettings endpoint{std::move(asr_endpoint_url), std::move(asr_api_key),
                                           std::move(asr_model), std::move(language)};
  return [&app, case_id = std::move(case_id), pcm = std::move(pcm16_base64), sample_rate, channels,
          endpoint = std::move(endpoint)]() mutable -> common::Result<common::OJson> {
    state::AppState& state = app.app_state();
    live_audio::LiveAudioManager& manager = app.live_audio();
    const std::string level = case_security_level(state, case_id);
    auto text = live_audio::transcribe_base64_pcm16_ephemeral(
        manager, level, std::move(pcm), sample_rate, channels.value_or(1), endpoint);
    if (!text) return text.failure();
    const live_audio::LiveAudioStatus status = manager.status();
    if (common::utf8::is_blank(*text)) {
      common::OJson blank = common::OJson::object();
      blank["text"] = "";
      blank["primary_anchor"] = nullptr;
      blank["matches"] = common::OJson::array();
      blank["audio_status"] = live_audio::to_json(status);
      return blank;
    }
    auto match = live_audio::match_live_companion_utterance(state, case_id, *text, 3);
    if (!match) return match.failure();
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
  const std::string& case_id = args.case_id;
  const std::string& utterance_text = args.utterance_text;
  const std::optional<std::int64_t>& limit = args.limit;
  return live_audio::match_live_companion_utterance(state, case_id, utterance_text, limit);
}

common::Result<common::Json> generate_live_feynman_quick_explain(
    state::AppState& state, const GenerateLiveFeynmanQuickExplainArgs& args) {
  const std::string& case_id = args.case_id;
  const std::string& doc_id = args.doc_id;
  std::int64_t page_no = args.page_no;
  const std::optional<std::string>& utterance_text = args.utterance_text;
  const std::optional<bool>& use_llm = args.use_llm;
  return live_audio::generate_live_feynman_quick_explain(state, case_id, doc_id, page_no,
                                                         utterance_text, use_llm.value_or(true));
}

common::Result<common::Json> finalize_live_companion_session(
    state::AppState& state, const FinalizeLiveCompanionSessionArgs& args) {
  const std::string& case_id = args.case_id;
  const std::optional<std::string>& session_title = args.session_title;
  const common::Json& segments = args.segments;
  const std::optional<bool>& save_to_reading_notes = args.save_to_reading_notes;
  const std::optional<bool>& auto_create_flashcards = args.auto_create_flashcards;
  return live_audio::finalize_live_companion_session(state, case_id, session_title, segments,
                                                     save_to_reading_notes.value_or(true),
                                                     auto_create_flashcards.value_or(true));
}

}  // namespace app::live

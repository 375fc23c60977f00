/*
 * Builds the argument list and the JSON config for each companion command and runs it through
 * study::run_academic_cli_json. Ids and numbers travel as arguments, while spoken text, segments
 * and options travel in the config announced by --config-stdin. The functions keep no state
 * between calls, and each passes the interface language along.
 */
#include "live_audio/live_companion.h"

#include <vector>

#include "study/academic_call.h"
#include "study/study_aids.h"

namespace live_audio {

std::string_view error_kind_name(LiveCompanionError kind) {
  switch (kind) {
    case LiveCompanionError::kMatchFailed:
      return "live_audio.match_failed";
  }
  return "";
}

common::Result<common::Json> match_live_companion_utterance(const state::AppState& app,
                                                            const std::string& case_id,
                                                            const std::string& utterance_text,
                                                            std::optional<std::int64_t> limit) {
  // Each value is joined to its option with an equals sign in a single argument, so an id that
  // begins with a dash stays attached to its option.
  std::vector<std::string> args{"live-companion-match", "--case-id=" + case_id,
                                "--limit=" + std::to_string(limit.value_or(3)), "--config-stdin"};
  // The language words the badge of a page without a title.
  common::Json config{{"utterance_text", utterance_text}, {"ui_lang", app.ui_lang()}};
  auto matched = study::run_academic_cli_json(app, args, config, kLiveMatchLabel);
  // The cause is wrapped in a kind here, so the interface can word this failure itself; the other
  // two calls return the runner's result unchanged.
  if (!matched)
    return study::labelled_failure(LiveCompanionError::kMatchFailed, kLiveMatchLabel,
                                   matched.failure());
  return matched;
}

common::Result<common::Json> generate_live_feynman_quick_explain(
    const state::AppState& app, const std::string& case_id, const std::string& doc_id,
    std::int64_t page_no, const std::optional<std::string>& utterance_text, bool use_llm) {
  std::vector<std::string> args{"live-companion-quick-explain", "--case-id=" + case_id,
                                "--doc-id=" + doc_id, "--page-no=" + std::to_string(page_no),
                                "--config-stdin"};
  // An absent utterance is sent as an empty string. The endpoint is looked up only when use_llm is
  // set; otherwise the llm key is still present, with null as its value.
  common::Json config{
      {"utterance_text", utterance_text.value_or("")},
      {"llm", use_llm ? study::resolve_optional_case_llm_json(app, case_id) : nullptr},
      {"ui_lang", app.ui_lang()}};  // the explanation's own words, and what a model is asked
  return study::run_academic_cli_json(app, args, config, kLiveQuickExplainLabel);
}

common::Result<common::Json> finalize_live_companion_session(
    const state::AppState& app, const std::string& case_id,
    const std::optional<std::string>& session_title, const common::Json& segments,
    bool save_to_reading_notes, bool auto_create_flashcards) {
  std::vector<std::string> args{"live-companion-finalize", "--case-id=" + case_id,
                                "--config-stdin"};
  // An absent title becomes an empty string, and the segments are passed on as the caller gave
  // them.
  common::Json config{{"session_title", session_title.value_or("")},
                      {"segments", segments},
                      {"save_to_reading_notes", save_to_reading_notes},
                      {"auto_create_flashcards", auto_create_flashcards},
                      // the digest's, the action items', the cards' and the deck's words
                      {"ui_lang", app.ui_lang()}};
  return study::run_academic_cli_json(app, args, config, kLiveFinalizeLabel);
}

}  // namespace live_audio

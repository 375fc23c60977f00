// The live lecture companion's sidecar calls: matching an utterance to pages of the project,
// a thirty-second explanation of a page, and the wrap-up of a session (trajectory, flashcards,
// reading-note digest, action items). Each runs one `core.cli` process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"

namespace live_audio {

inline constexpr const char* kLiveMatchLabel = "匹配课堂教材页码失败";
inline constexpr const char* kLiveQuickExplainLabel = "生成费曼30秒速解失败";
inline constexpr const char* kLiveFinalizeLabel = "沉淀课堂伴学纪要与待办失败";

// The kinds of the companion calls' failures the interface words itself.
enum class LiveCompanionError {
  kMatchFailed,  // "匹配课堂教材页码失败…"; field "detail": what followed, the cause as it came
};
std::string_view error_kind_name(LiveCompanionError kind);

// live-companion-match --case-id C --limit N --config-stdin; stdin {utterance_text}.
// An absent limit is 3. A failure is of kind `live_audio.match_failed`.
common::Result<common::Json> match_live_companion_utterance(const state::AppState& app,
                                                            const std::string& case_id,
                                                            const std::string& utterance_text,
                                                            std::optional<std::int64_t> limit);

// live-companion-quick-explain --case-id C --doc-id D --page-no P --config-stdin;
// stdin {utterance_text, llm}: the project's language-model endpoint only when `use_llm`.
common::Result<common::Json> generate_live_feynman_quick_explain(
    const state::AppState& app, const std::string& case_id, const std::string& doc_id,
    std::int64_t page_no, const std::optional<std::string>& utterance_text, bool use_llm);

// live-companion-finalize --case-id C --config-stdin;
// stdin {session_title, segments, save_to_reading_notes, auto_create_flashcards}.
common::Result<common::Json> finalize_live_companion_session(
    const state::AppState& app, const std::string& case_id,
    const std::optional<std::string>& session_title, const common::Json& segments,
    bool save_to_reading_notes, bool auto_create_flashcards);

}  // namespace live_audio

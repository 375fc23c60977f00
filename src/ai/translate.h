// Page translation: the text blocks of one page go to the project's language model in one
// chat-completions request, and the answer is kept in the page-translation cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "common/result.h"
#include "pages/translation_cache.h"
#include "state/app_state.h"
#include "state/endpoint.h"

namespace ai {

// The kinds of the translation's refusals the interface words itself.
enum class TranslateError {
  kHttpStatus,     // fields "status" (the HTTP status), "detail" (the start of the answer's body)
  kRequestFailed,  // fields "model", "reason": what kept the request from a reply, in plain words
                   // of the interface's language with the library's text on a detail line
  // Answers that hold no translation: not JSON (field "detail", the parser's text), no text at
  // all, or a text that names none of the page's blocks.
  kUnreadableReply,
  kEmptyReply,
  kUnstructuredReply,
  // The HTTP library could not be set up for the request (field "detail", its text): nothing
  // was sent.
  kClientFailed,
};
std::string_view error_kind_name(TranslateError kind);
// The refusal of `kind`, its Chinese text made from `fields`.
common::Error translate_error(TranslateError kind, common::ErrorFields fields = {});

// The time limit of one translation request, for the whole exchange.
inline constexpr long kTranslateTimeoutMs = 120000;

struct TranslatePageRequest {
  std::string case_id;
  std::string doc_id;
  std::int64_t page_no = 0;
  std::string target_lang;  // "zh", "ja" or "en" in any case, white space around allowed
  std::optional<bool> force;
};

common::Result<TranslatePageRequest> read_translate_page_request(const common::Json& value);

// (code, the language phrase of the system prompt), or
// "不支持的翻译目标语言: {trimmed, lower-cased}（仅支持 zh / ja / en）".
common::Result<std::pair<std::string, std::string>> target_language_spec(std::string_view text);

// The text inside a fenced code block, trimmed; other text only trimmed.
std::string_view strip_code_fences(std::string_view text);
// From the first "{" through the last "}" of the unfenced text, when both are there in order.
std::string_view extract_json_object_slice(std::string_view text);

// The whole request: a complete cached translation (unless forced) without any model call;
// otherwise the project's "llm" endpoint, then the model call. Blocks for the HTTP exchange.
common::Result<pages::PageTranslationResult> translate_document_page(
    state::AppState& state, const TranslatePageRequest& request);

// The model call for one page with a resolved endpoint (120-second limit), the save of the
// reply's blocks and the cache read afterwards (`cached` false). Blocks the calling thread.
// A block the reply leaves out is not stored: it stays untranslated and the page incomplete.
// A request that got no reply names the plan and its address in plain words in `ui_lang`, the
// library's text on a detail line after them.
common::Result<pages::PageTranslationResult> translate_document_page_blocking(
    const std::filesystem::path& db_path, const state::ResolvedEndpoint& endpoint,
    const TranslatePageRequest& request, std::string_view ui_lang = "zh");
// The same with another time limit (tests).
common::Result<pages::PageTranslationResult> translate_page_with_limit(
    const std::filesystem::path& db_path, const state::ResolvedEndpoint& endpoint,
    const TranslatePageRequest& request, long timeout_ms, std::string_view ui_lang = "zh");

}  // namespace ai

// One request to an OpenAI-compatible chat-completions endpoint over the core's HTTP client,
// and the small rules every such request shares: the URL, the thinking switch, the body text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/version.h"
#include "net/http.h"
#include "state/endpoint.h"

namespace ai {

inline constexpr std::string_view kUserAgent = "Vantrel-Desktop/" VT_VERSION;

// The base URL without any trailing "/", then "/chat/completions".
std::string chat_completions_url(std::string_view base_url);

// Adds "enable_thinking": false for Qwen-family endpoints, else "thinking": {"type":
// "disabled"} for DeepSeek-family and managed ("pm-") models, else nothing.
void add_thinking_switch(common::Json& body, const state::ResolvedEndpoint& endpoint);

// Compact JSON with keys in ascending order; text that is not UTF-8 is replaced.
std::string compact_json(const common::Json& value);

struct ChatCompletion {
  std::string url;
  std::string api_key;  // sent as a bearer token when not blank after trimming
  std::string body;
  long timeout_ms = 120000;  // the whole exchange
};

struct ModelCallFailure {
  enum class Kind { kClient, kTransport } kind = Kind::kTransport;
  std::string text;  // the HTTP library's text; never a header or the body
};

struct ModelCallOutcome {
  std::optional<net::Response> response;  // any HTTP status
  ModelCallFailure failure;               // when there is no response
};

// POSTs the body. Loopback and private-network endpoints are reached directly, never through
// a proxy of the environment, so text admitted only to them goes nowhere else.
ModelCallOutcome post_chat_completion(const ChatCompletion& call);

// The first choice's message content when it is text, else "".
std::string first_choice_content(const common::Json& reply);

// The first `n` characters of UTF-8 text (the whole text when shorter).
std::string first_chars(std::string_view text, std::size_t n);

// The text without Unicode white space at either end, as a part of the input.
std::string_view trim_view(std::string_view text);

}  // namespace ai

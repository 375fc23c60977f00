/*
 * Builds and sends one chat-completions request, then helps to read the answer. A caller makes the
 * URL, adds the thinking switch to the JSON body, turns that body into text and hands both to
 * post_chat_completion, which builds a client for the call and returns either a response or a
 * failure. The reply helpers take parsed JSON or plain text, so judging the HTTP status and
 * parsing the body stay with the caller.
 */
#include "ai/model_call.h"

#include "state/host_scope.h"
#include "state/text_util.h"

namespace ai {

std::string chat_completions_url(std::string_view base_url) {
  std::string url(base_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/chat/completions";
}

void add_thinking_switch(common::Json& body, const state::ResolvedEndpoint& endpoint) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  };
  const std::string url = lower(endpoint.base_url);
  const std::string model = lower(endpoint.model);
  const std::string provider = lower(endpoint.provider);
  auto starts = [](const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; };
  // Qwen is tested first and the first match wins: model "deepseek-chat" behind a dashscope URL
  // gets "enable_thinking", not the "thinking" object. The URL and provider match anywhere in the
  // text, model names only at the start.
  if (url.find("dashscope") != std::string::npos || starts(model, "qwen") ||
      provider.find("qwen") != std::string::npos) {
    body["enable_thinking"] = false;
  } else if (url.find("deepseek") != std::string::npos || starts(model, "deepseek") ||
             starts(model, "pm-")) {
    body["thinking"] = common::Json{{"type", "disabled"}};
  }
}

std::string compact_json(const common::Json& value) {
  return value.dump(-1, ' ', false, common::Json::error_handler_t::replace);
}

ModelCallOutcome post_chat_completion(const ChatCompletion& call) {
  ModelCallOutcome out;
  net::ClientOptions options;
  options.user_agent = std::string(kUserAgent);
  options.timeout_ms = call.timeout_ms;
  const std::string scope = state::classify_host_scope(call.url);
  options.bypass_proxy = scope == "loopback" || scope == "private";
  auto client = net::build_client(options);
  if (!client) {
    out.failure = {ModelCallFailure::Kind::kClient, client.error()};
    return out;
  }
  net::Request request;
  request.method = "POST";
  request.url = call.url;
  request.body = call.body;
  request.json_body = true;
  request.bearer = state::trim_ws(call.api_key);
  net::TransportError error;
  out.response = (*client)->send(request, &error);
  if (!out.response) out.failure = {ModelCallFailure::Kind::kTransport, net::format_transport_error(error)};
  return out;
}

std::string first_choice_content(const common::Json& reply) {
  if (!reply.is_object()) return {};
  auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return {};
  const auto& first = (*choices)[0];
  if (!first.is_object()) return {};
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return {};
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return {};
  return content->get<std::string>();
}

std::string first_chars(std::string_view text, std::size_t n) {
  // Counting is done on decoded characters, not bytes, so a cut never splits one: n = 2 of "né!"
  // gives "né", which is three bytes.
  std::u32string chars = state::decode_utf8(text);
  if (chars.size() <= n) return std::string(text);
  return state::encode_utf8(std::u32string_view(chars).substr(0, n));
}

std::string_view trim_view(std::string_view text) {
  // The trimmed text is a local string, so it is located again in the input. The returned view
  // then points into the caller's memory and is valid only as long as that memory is.
  std::string t = state::trim_ws(text);
  if (t.empty()) return text.substr(0, 0);
  return text.substr(text.find(t), t.size());
}

}  // namespace ai

/*
 * Decides whether a speech endpoint may be used and builds the address to post to.
 * check_asr_endpoint trims the address, tests its scheme, has classify_asr_endpoint fill an
 * AsrHost, then applies the level rule and the plain-http key rule to it, stopping at the first
 * failure. Refusals are worded in asr_endpoint_error. asr_target_url stands apart: it checks
 * nothing and expects an address that is already trimmed.
 */
#include "live_audio/asr_endpoint.h"
#include "common/text.h"

#include "net/curl_library.h"
#include "net/host_scope.h"
#include "net/http.h"
#include "state/host_scope.h"

namespace live_audio {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// Whether the address names a user, a password or login options before its host, as the
// HTTP client's parser reads it. An address the parser refuses is judged by its text.
bool has_user_info(const std::string& url) {
  const net::CurlApi& c = net::curl_api();
  CURLU* h = c.ok() ? c.url() : nullptr;
  // Without a parser handle the answer is true, so the two limiting levels refuse the address
  // instead of letting it through unexamined.
  if (h == nullptr) return true;
  bool found = false;
  if (c.url_set(h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
      char* v = nullptr;
      if (c.url_get(h, part, &v, 0) == CURLUE_OK && v != nullptr) found = true;
      // Resetting v to null each round keeps a part that is absent from freeing the previous
      // part's string again.
      c.free(v);
    }
  } else {
    auto scheme = url.find("://");
    std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    auto end = url.find_first_of("/?#", from);
    found = url.substr(from, end == std::string::npos ? std::string::npos : end - from).find('@') !=
            std::string::npos;
  }
  c.url_cleanup(h);
  return found;
}

}  // namespace

AsrHost classify_asr_endpoint(std::string_view url) {
  AsrHost out;
  const std::string text = trim(url);
  out.plain_http = text.rfind("http://", 0) == 0;
  out.has_user_info = has_user_info(text);
  out.host = net::extract_host_from_url(text);
  out.scope = net::classify_host_scope(text);
  out.loopback = out.scope == "loopback";
  out.local = out.loopback || out.scope == "private";
  return out;
}

std::string_view error_kind_name(AsrEndpointError kind) {
  switch (kind) {
    case AsrEndpointError::kLevelRefused:
      return "live_audio.level_refused";
    case AsrEndpointError::kNotHttpAddress:
      return "live_audio.not_http_address";
    case AsrEndpointError::kPlainHttpKey:
      return "live_audio.plain_http_key";
  }
  return "";
}

common::Error asr_endpoint_error(AsrEndpointError kind, const common::ErrorFields& fields) {
  const std::string level = common::error_field(fields, "level");
  const std::string url = common::error_field(fields, "url");
  // Left empty when the fields carry no url, so the message does not end in a bare detail label.
  const std::string url_line = url.empty() ? std::string() : "\n详情：" + url;
  std::string text;
  switch (kind) {
    case AsrEndpointError::kLevelRefused:
      text = "当前课题的保密级别为「" + state::level_label(level) + "」，实时伴学" +
             (level == "local_only"
                  ? "仅允许连接本机离线语音服务 (127.0.0.1 / localhost)，已拦截外网请求。"
                  : "仅允许连接本机或局域网语音服务。") +
             "\n" + state::level_detail_line(level);
      break;
    case AsrEndpointError::kNotHttpAddress:
      text = "ASR 服务地址必须以 http:// 或 https:// 开头" + url_line;
      break;
    case AsrEndpointError::kPlainHttpKey:
      text = "ASR 服务地址为公网明文 http:// 地址，已拒绝发送 API Key，请改用 https://" + url_line;
      break;
  }
  return common::kinded_error(kind, std::move(text), fields);
}

common::Error asr_level_refusal(std::string_view level) {
  return asr_endpoint_error(AsrEndpointError::kLevelRefused, {{"level", std::string(level)}});
}

common::Status check_asr_endpoint_for_level(const AsrHost& host, std::string_view level) {
  const std::string l = common::ascii_lower(trim(level));
  // Either condition refuses on its own, so user information in the address is turned away even
  // when the host's scope is allowed.
  if (l == "local_only" &&
      (!state::is_scope_allowed_for_security(host.scope, l) || host.has_user_info))
    return asr_level_refusal(l);
  if (l == "on_premise" &&
      (!state::is_scope_allowed_for_security(host.scope, l) || host.has_user_info))
    return asr_level_refusal(l);
  return common::ok_status();
}

common::Result<AsrHost> check_asr_endpoint(std::string_view url, std::string_view level,
                                           bool with_key) {
  const std::string text = trim(url);
  // Shared by the two address refusals below; a level refusal carries the level instead.
  const common::ErrorFields shown{{"url", net::display_text(text)}};
  if (text.rfind("http://", 0) != 0 && text.rfind("https://", 0) != 0)
    return asr_endpoint_error(AsrEndpointError::kNotHttpAddress, shown);
  AsrHost host = classify_asr_endpoint(text);
  if (auto st = check_asr_endpoint_for_level(host, level); !st) return st.failure();
  // A host whose scope is "invalid" is not local either, so a key is refused over plain http there
  // as well as for a public host.
  if (with_key && host.plain_http && !host.local)
    return asr_endpoint_error(AsrEndpointError::kPlainHttpKey, shown);
  return host;
}

std::string asr_target_url(std::string_view trimmed_url, bool* is_inference) {
  std::string base(trimmed_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  const bool inference = ends_with(base, "/inference");
  if (is_inference != nullptr) *is_inference = inference;
  if (inference || base.find("/audio/transcriptions") != std::string::npos) return base;
  return base + "/v1/audio/transcriptions";
}

}  // namespace live_audio

#include "live_audio/asr_endpoint.h"
#include "common/text.h"

#include "net/curl_library.h"
#include "net/host_scope.h"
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
  if (h == nullptr) return true;
  bool found = false;
  if (c.url_set(h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
      char* v = nullptr;
      if (c.url_get(h, part, &v, 0) == CURLUE_OK && v != nullptr) found = true;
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
  }
  return "";
}

common::Error asr_level_refusal(std::string_view level) {
  const std::string where =
      level == "local_only" ? "仅允许连接本机离线语音服务 (127.0.0.1 / localhost)，已拦截外网请求。"
                            : "仅允许连接本机或局域网语音服务。";
  return common::kinded_error(AsrEndpointError::kLevelRefused,
                              "当前课题的保密级别为「" + state::level_label(level) +
                                  "」，实时伴学" + where + "\n" + state::level_detail_line(level),
                              {{"level", std::string(level)}});
}

common::Status check_asr_endpoint_for_level(const AsrHost& host, std::string_view level) {
  const std::string l = common::ascii_lower(trim(level));
  if (l == "local_only" &&
      (!state::is_scope_allowed_for_security(host.scope, l) || host.has_user_info))
    return asr_level_refusal(l);
  if (l == "on_premise" &&
      (!state::is_scope_allowed_for_security(host.scope, l) || host.has_user_info))
    return asr_level_refusal(l);
  return common::ok_status();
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

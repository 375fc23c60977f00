#include "live_audio/asr_endpoint.h"
#include "common/text.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstring>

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
  CURLU* h = curl_url();
  if (h == nullptr) return true;
  bool found = false;
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
      char* v = nullptr;
      if (curl_url_get(h, part, &v, 0) == CURLUE_OK && v != nullptr) found = true;
      curl_free(v);
    }
  } else {
    auto scheme = url.find("://");
    std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    auto end = url.find_first_of("/?#", from);
    found = url.substr(from, end == std::string::npos ? std::string::npos : end - from)
                .find('@') != std::string::npos;
  }
  curl_url_cleanup(h);
  return found;
}

}  // namespace

AsrHost classify_asr_endpoint(std::string_view url) {
  AsrHost out;
  const std::string text = trim(url);
  out.plain_http = text.rfind("http://", 0) == 0;
  out.has_user_info = has_user_info(text);
  out.host = state::extract_host_from_url(text);
  const std::string& h = out.host;
  if (h.empty()) return out;
  if (h == "localhost" || h == "127.0.0.1" || h == "::1") {
    out.loopback = out.local = true;
    return out;
  }
  unsigned char v4[4];
  if (inet_pton(AF_INET, h.c_str(), v4) == 1) {
    out.loopback = v4[0] == 127;
    out.local = out.loopback || v4[0] == 10 || (v4[0] == 172 && v4[1] >= 16 && v4[1] <= 31) ||
                (v4[0] == 192 && v4[1] == 168) || (v4[0] == 169 && v4[1] == 254);
    return out;
  }
  unsigned char v6[16];
  if (inet_pton(AF_INET6, h.c_str(), v6) == 1) {
    static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    out.loopback = std::memcmp(v6, kLoopback, 16) == 0;
    out.local = out.loopback || v6[0] == 0xFC || v6[0] == 0xFD;
    return out;
  }
  out.local = ends_with(h, ".local") || ends_with(h, ".lan");
  return out;
}

common::Status check_asr_endpoint_for_level(const AsrHost& host, std::string_view level) {
  const std::string l = common::ascii_lower(trim(level));
  if (l == "local_only" && (!host.loopback || host.has_user_info))
    return common::Error{kAsrLocalOnlyText};
  if (l == "on_premise" && (!host.local || host.has_user_info))
    return common::Error{kAsrOnPremiseText};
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

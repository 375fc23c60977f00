#include "state/host_scope.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "state/text_util.h"

namespace state {
namespace {

// The maker's own service hosts (mainland), matched as the domain or any subdomain.
constexpr std::array<std::string_view, 3> kMakerDomains = {"vantrel.cn", "pellmoor.cn",
                                                           "korvath.cn"};
constexpr std::string_view kMakerServerIpv4 = "47.100.1.10";
// Model providers and cloud platforms operating in mainland China.
constexpr std::array<std::string_view, 14> kDomesticProviderDomains = {
    "aliyuncs.com",    "deepseek.com", "siliconflow.cn", "moonshot.cn",
    "bigmodel.cn",     "baidubce.com", "volces.com",     "hunyuan.cloud.tencent.com",
    "xfyun.cn",        "minimax.chat", "stepfun.com",    "baichuan-ai.com",
    "lingyiwanwu.com", "sensenova.cn"};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool matches_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && ends_with(host, domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

std::string_view scope_of_ipv4(const unsigned char a[4]) {
  if (a[0] == 127) return "loopback";
  if (a[0] == 10) return "private";
  if (a[0] == 172 && a[1] >= 16 && a[1] <= 31) return "private";
  if (a[0] == 192 && a[1] == 168) return "private";
  if (a[0] == 169 && a[1] == 254) return "private";
  return "public";
}

std::string_view scope_of_ipv6(const unsigned char a[16]) {
  static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(a, loopback, 16) == 0) return "loopback";
  if ((a[0] & 0xFE) == 0xFC) return "private";                  // fc00::/7
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return "private";  // fe80::/10
  return "public";
}

}  // namespace

std::string extract_host_from_url(std::string_view url) {
  std::string text = trim_ws(url);
  if (text.empty()) return {};
  // A backslash is read as a path separator by some parsers and as user information by
  // others; such a URL has no host anyone can agree on.
  if (text.find('\\') != std::string::npos) return {};
  // "scheme:///..." has an empty authority; the HTTP client would read the path as the host.
  if (auto p = text.find("://");
      p != std::string::npos && p + 3 < text.size() && text[p + 3] == '/')
    return {};

  // The HTTP client's own parser decides, so the policy tests the host it will connect to.
  CURLU* h = curl_url();
  if (h == nullptr) return {};
  std::string host;
  if (curl_url_set(h, CURLUPART_URL, text.c_str(),
                   CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(h, CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr) host = part;
    curl_free(part);
  }
  curl_url_cleanup(h);

  if (!host.empty() && host.front() == '[') {
    host.erase(0, 1);
    if (auto e = host.find(']'); e != std::string::npos) host.erase(e);
  }
  if (auto z = host.find('%'); z != std::string::npos) host.erase(z);
  if (!host.empty() && host.back() == '.') host.pop_back();
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return host;
}

std::string classify_host_scope(std::string_view url) {
  std::string host = extract_host_from_url(url);
  if (host.empty()) return "invalid";
  if (host == "::1" || host == "localhost" || host == "127.0.0.1") return "loopback";
  unsigned char v4[4];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) return std::string(scope_of_ipv4(v4));
  unsigned char v6[16];
  if (inet_pton(AF_INET6, host.c_str(), v6) == 1) return std::string(scope_of_ipv6(v6));
  if (ends_with(host, ".local") || ends_with(host, ".internal") || ends_with(host, ".lan"))
    return "private";
  return "public";
}

bool is_endpoint_allowed_for_security(std::string_view url, std::string_view level) {
  std::string scope = classify_host_scope(url);
  if (level == "local_only") return scope == "loopback";
  if (level == "on_premise") return scope == "loopback" || scope == "private";
  if (level == "saas" || level == "byok")
    return scope == "loopback" || scope == "private" || scope == "public";
  return false;
}

bool is_cn_compliant_endpoint(std::string_view url) {
  std::string scope = classify_host_scope(url);
  if (scope == "loopback" || scope == "private") return true;
  if (scope == "invalid") return false;
  std::string host = extract_host_from_url(url);
  if (host == kMakerServerIpv4) return true;
  for (auto d : kMakerDomains)
    if (matches_domain(host, d)) return true;
  if (ends_with(host, ".cn")) return true;
  for (auto d : kDomesticProviderDomains)
    if (matches_domain(host, d)) return true;
  return false;
}

}  // namespace state

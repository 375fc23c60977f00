#include "net/host_scope.h"

#include <arpa/inet.h>

#include <cstring>

#include "net/curl_library.h"

namespace net {
namespace {

std::string trim_spaces(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

bool has_suffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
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

// Model and speech endpoints are spoken to over HTTP only: "http://…", "https://…", or a host
// without a scheme ("localhost:11434/v1"). "ftp://…", "file:…" and the like name no endpoint.
bool http_or_no_scheme(std::string_view text) {
  std::size_t i = 0;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !alpha(text[0])) return true;
  while (i < text.size() && (alpha(text[i]) || (text[i] >= '0' && text[i] <= '9') ||
                             text[i] == '+' || text[i] == '-' || text[i] == '.'))
    ++i;
  if (i >= text.size() || text[i] != ':') return true;
  const bool authority = text.substr(i + 1, 2) == "//";
  // "host:port" is a host without a scheme.
  if (!authority && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') return true;
  std::string scheme(text.substr(0, i));
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return scheme == "http" || scheme == "https";
}

}  // namespace

std::string extract_host_from_url(std::string_view url) {
  std::string text = trim_spaces(url);
  if (text.empty()) return {};
  // A backslash is read as a path separator by some parsers and as user information by
  // others; such a URL has no host anyone can agree on.
  if (text.find('\\') != std::string::npos) return {};
  // A control character (a NUL above all) would cut the text short for one reader and not
  // for another.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return {};
  if (!http_or_no_scheme(text)) return {};
  // "scheme:///..." has an empty authority; the HTTP client would read the path as the host.
  if (auto p = text.find("://");
      p != std::string::npos && p + 3 < text.size() && text[p + 3] == '/')
    return {};

  // The HTTP client's own parser decides, so the policy tests the host it will connect to.
  const net::CurlApi& c = net::curl_api();
  CURLU* h = c.ok() ? c.url() : nullptr;
  if (h == nullptr) return {};
  std::string host;
  if (c.url_set(h, CURLUPART_URL, text.c_str(), CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME) ==
      CURLUE_OK) {
    char* part = nullptr;
    if (c.url_get(h, CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr) host = part;
    c.free(part);
  }
  c.url_cleanup(h);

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
  if (has_suffix(host, ".local") || has_suffix(host, ".internal") || has_suffix(host, ".lan"))
    return "private";
  return "public";
}

}  // namespace net

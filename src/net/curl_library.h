// The HTTP library (libcurl and the TLS, resolver and protocol libraries it pulls in) is opened
// on first use rather than linked: linking it costs every start of the window the loading and
// symbol binding of a dozen libraries before the first line of `main`, for requests that come
// later or not at all. Only its header is used at build time.
#pragma once

#include <curl/curl.h>

#include <string>

namespace net {

// The library's functions, with the library's global state set up once on first use.
struct CurlApi {
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_reset) easy_reset = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_version_info) version_info = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_free) free = nullptr;
  // Why the library or one of its functions could not be opened; empty when all are there.
  std::string error;
  bool ok() const { return error.empty(); }
};

// Opened once, by the first caller; later callers get the same answer.
const CurlApi& curl_api();

}  // namespace net

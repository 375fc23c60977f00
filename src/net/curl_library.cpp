/*
 * Loads libcurl at run time and fills one table of function pointers that the whole process
 * shares. Every failure is stored as text in the table, so callers must check `ok()` before using
 * a pointer.
 */
#include "net/curl_library.h"

#include "platform/shared_library.h"

namespace net {

const CurlApi& curl_api() {
  static const CurlApi api = [] {
    // Static, so the library object outlives this lambda and the pointers taken from it.
    static platform::SharedLibrary lib("libcurl.so.4");
    CurlApi a;
    lib.bind(a.easy_init, "curl_easy_init");
    lib.bind(a.easy_reset, "curl_easy_reset");
    lib.bind(a.easy_cleanup, "curl_easy_cleanup");
    lib.bind(a.easy_setopt, "curl_easy_setopt");
    lib.bind(a.easy_perform, "curl_easy_perform");
    lib.bind(a.easy_getinfo, "curl_easy_getinfo");
    lib.bind(a.easy_strerror, "curl_easy_strerror");
    lib.bind(a.slist_append, "curl_slist_append");
    lib.bind(a.slist_free_all, "curl_slist_free_all");
    lib.bind(a.version_info, "curl_version_info");
    lib.bind(a.url, "curl_url");
    lib.bind(a.url_set, "curl_url_set");
    lib.bind(a.url_get, "curl_url_get");
    lib.bind(a.url_cleanup, "curl_url_cleanup");
    lib.bind(a.free, "curl_free");
    decltype(&curl_global_init) global_init = nullptr;
    lib.bind(global_init, "curl_global_init");
    // Checked before `global_init` is called, since that pointer may itself be null when binding
    // failed.
    if (!lib.all_bound()) {
      a.error = "the HTTP library could not be loaded: " + lib.error();
      return a;
    }
    // Before any other call, on one thread: the static's initialisation runs once.
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      a.error = "the HTTP library could not set up its global state";
    return a;
  }();
  return api;
}

}  // namespace net

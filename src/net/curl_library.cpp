#include "net/curl_library.h"

#include <pthread.h>

#include <thread>

#include "platform/shared_library.h"

namespace net {

const CurlApi& curl_api() {
  static const CurlApi api = [] {
    static platform::SharedLibrary lib("libcurl.so.4");
    CurlApi a;
    bool all = true;
    auto bind = [&](auto& slot, const char* name) {
      lib.bind(slot, name);
      all = all && slot != nullptr;
    };
    bind(a.easy_init, "curl_easy_init");
    bind(a.easy_reset, "curl_easy_reset");
    bind(a.easy_cleanup, "curl_easy_cleanup");
    bind(a.easy_setopt, "curl_easy_setopt");
    bind(a.easy_perform, "curl_easy_perform");
    bind(a.easy_getinfo, "curl_easy_getinfo");
    bind(a.easy_strerror, "curl_easy_strerror");
    bind(a.slist_append, "curl_slist_append");
    bind(a.slist_free_all, "curl_slist_free_all");
    bind(a.version_info, "curl_version_info");
    bind(a.url, "curl_url");
    bind(a.url_set, "curl_url_set");
    bind(a.url_get, "curl_url_get");
    bind(a.url_cleanup, "curl_url_cleanup");
    bind(a.free, "curl_free");
    decltype(&curl_global_init) global_init = nullptr;
    bind(global_init, "curl_global_init");
    if (!all) {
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

void open_curl_in_background() {
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "vt-open-curl");
      (void)curl_api();
    }).detach();
  } catch (...) {
    // Without the thread the first use opens the library.
  }
}

}  // namespace net

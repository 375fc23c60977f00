#include "platform/open_url.h"

#include <gio/gio.h>

namespace platform {

common::Status open_url_in_browser(const std::string& url) {
  const bool web = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
  if (!web) return common::Error{"not a web address: " + url};
  GError* err = nullptr;
  // GIO passes the address to the registered handler as one argument; no shell is involved.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string text = err ? err->message : "no handler";
    g_clear_error(&err);
    return common::Error{"cannot open " + url + ": " + text};
  }
  return common::ok_status();
}

}  // namespace platform

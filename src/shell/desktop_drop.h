// Files dragged onto the main window from other programs: the web view's GTK drag signals are
// turned into the page events "vantrel://drag-enter", "vantrel://drag-over",
// "vantrel://drag-leave" and "vantrel://drag-drop". Other drags keep WebKit's own handling.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.h"

namespace shell {

// The local paths named by a text/uri-list: lines separated by CRLF or LF, "#" lines and blank
// lines skipped, only file: URIs on this host kept (percent-escapes decoded). Paths that are not
// UTF-8 are skipped because the page cannot receive them.
std::vector<std::string> dropped_file_paths(std::string_view uri_list);

// Starts reporting file drags on `view` to the page through `app`. `app` must outlive the view.
void connect_file_drop(WebKitWebView* view, AppHandle& app);

}  // namespace shell

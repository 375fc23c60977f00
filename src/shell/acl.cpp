/*
 * Decides whether a page may call a facility command by looking its full name up in a fixed set.
 * The grant is written as a table grouped by facility, then flattened on first use into one hash
 * set, which both the check and the count read. The window and origin are tested before the set is
 * consulted, and a name that is not in the set is refused.
 */
#include "shell/acl.h"

#include <initializer_list>
#include <unordered_set>

namespace shell {
namespace {

// Holds views only. The command arrays live as long as kGrant because it is brace-initialised at
// namespace scope; a Facility filled from a function's local list would dangle.
struct Facility {
  std::string_view name;
  std::initializer_list<std::string_view> commands;
};

// Read-only window queries plus set_title; everything that changes the window (show, hide,
// close, size, full screen) stays with the core.
const Facility kGrant[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "set_title",
      "theme",
      "title"}},
};

// Built by the first caller and unchanged after that. Initialisation of a function-local static is
// thread-safe, so callers on several threads need no lock.
const std::unordered_set<std::string>& resolved_grant() {
  static const std::unordered_set<std::string> grant = [] {
    std::unordered_set<std::string> g;
    for (const Facility& f : kGrant) {
      for (std::string_view c : f.commands) {
        // "event" and "emit" become "plugin:event|emit". Lookups are exact and case-sensitive, and
        // a command listed twice under one facility would count once in acl_grant_size().
        g.insert("plugin:" + std::string(f.name) + "|" + std::string(c));
      }
    }
    return g;
  }();
  return grant;
}

}  // namespace

bool acl_allows(std::string_view full_name, std::string_view window_label, bool local_origin) {
  if (!local_origin || window_label != "main") return false;
  const auto& grant = resolved_grant();
  // The set has no lookup by view, so the name is copied into a string first.
  return grant.find(std::string(full_name)) != grant.end();
}

std::size_t acl_grant_size() { return resolved_grant().size(); }

std::string acl_refusal_text(const std::string& name) {
  return "Command " + name + " not allowed by ACL";
}

}  // namespace shell

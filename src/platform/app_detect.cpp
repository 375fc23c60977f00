/*
 * Decides whether an application is present by comparing its name with the desktop entries GIO
 * lists and then with AppImage file names in the home folder's Applications directory. Both sides
 * of each comparison are case-folded first. The entry list is passed in to the matcher, so one
 * query can serve several names.
 */
#include "platform/app_detect.h"

#include <gio/gio.h>

#include <system_error>

namespace platform {
namespace {

std::string fold(std::string_view s) {
  // GLib returns a newly allocated string, which is copied and then released with g_free.
  gchar* f = g_utf8_casefold(s.data(), static_cast<gssize>(s.size()));
  std::string out = f ? f : std::string(s);
  g_free(f);
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// "Cursor.AppImage", or the name followed by a separator and a version.
bool appimage_named(const std::string& file_folded, const std::string& name_folded) {
  const std::string ext = ".appimage";
  if (!ends_with(file_folded, ext)) return false;
  std::string_view stem(file_folded.data(), file_folded.size() - ext.size());
  if (stem == name_folded) return true;
  if (stem.size() <= name_folded.size() || stem.substr(0, name_folded.size()) != name_folded)
    return false;
  // The stem is known to be longer than the name here, so the index is valid. For "cursor", the
  // file "cursor-1.2.0.appimage" gives '-' and matches, while "cursorpro.appimage" gives 'p' and
  // does not.
  char sep = stem[name_folded.size()];
  return sep == '-' || sep == '_' || sep == '.' || sep == ' ';
}

}  // namespace

std::vector<DesktopApp> installed_desktop_apps() {
  std::vector<DesktopApp> out;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* info = static_cast<GAppInfo*>(l->data);
    const char* id = g_app_info_get_id(info);
    const char* name = g_app_info_get_name(info);
    // Either string may be null and belongs to the entry, so both are copied before the list is
    // freed.
    out.push_back({id ? id : "", name ? name : ""});
  }
  g_list_free_full(all, g_object_unref);
  return out;
}

bool app_matches(std::string_view app_name, const std::vector<DesktopApp>& apps,
                 const std::filesystem::path& home) {
  // An empty name would otherwise match a file called just ".AppImage".
  if (app_name.empty()) return false;
  const std::string want = fold(app_name);
  for (const auto& app : apps) {
    std::string_view id = app.id;
    // 8 is the length of ".desktop".
    if (ends_with(id, ".desktop")) id.remove_suffix(8);
    if ((!id.empty() && fold(id) == want) || (!app.name.empty() && fold(app.name) == want))
      return true;
  }
  std::error_code ec;
  // A missing or unreadable folder sets ec, which ends the loop and means no match rather than an
  // exception.
  for (std::filesystem::directory_iterator it(home / "Applications", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (appimage_named(fold(it->path().filename().string()), want)) return true;
  }
  return false;
}

bool any_app_installed(const std::vector<std::string>& app_names,
                       const std::filesystem::path& home) {
  if (app_names.empty()) return false;
  const auto apps = installed_desktop_apps();
  for (const auto& name : app_names)
    if (app_matches(name, apps, home)) return true;
  return false;
}

}  // namespace platform

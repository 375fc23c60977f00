// Whether a desktop application is installed: the Linux stand-in for looking up an
// application bundle in /Applications.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One installed desktop entry as the desktop's application list reports it.
struct DesktopApp {
  std::string id;    // "cursor.desktop"
  std::string name;  // "Cursor"
};

// The desktop entries of every XDG data folder (GIO's application list).
std::vector<DesktopApp> installed_desktop_apps();

// Whether `app_name` ("Cursor", "腾讯WorkBuddy") names one of `apps` (its id without
// ".desktop", or its Name) or an AppImage in <home>/Applications ("Cursor.AppImage",
// "Cursor-1.2.0-x86_64.AppImage"), compared without regard to letter case.
bool app_matches(std::string_view app_name, const std::vector<DesktopApp>& apps,
                 const std::filesystem::path& home);

// `installed_desktop_apps` and `app_matches` for each name in order; true at the first hit.
bool any_app_installed(const std::vector<std::string>& app_names,
                       const std::filesystem::path& home);

}  // namespace platform

// The label of the advanced-mode check item in the application menu, by interface language.
#pragma once

#include <string_view>

namespace shell {

// "en" → English, "ja"/"jp" → Japanese, anything else → Chinese; the code is trimmed and its
// ASCII letters lower-cased first.
std::string_view dock_menu_label(std::string_view ui_lang);

}  // namespace shell

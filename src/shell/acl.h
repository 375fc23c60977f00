// The main window's grant of the shell's built-in facility commands ("plugin:<facility>|<cmd>").
// Fixed at build time: the default sets of the core facilities, the window title and the
// native dialogs; nothing is added or removed while running.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// True when the window labelled `window_label` may call the facility command `full_name`
// from a page of the application's own origin.
bool acl_allows(std::string_view full_name, std::string_view window_label = "main",
                bool local_origin = true);

// How many facility commands the grant holds (96).
std::size_t acl_grant_size();

// "Command <name> not allowed by ACL"
std::string acl_refusal_text(const std::string& name);

}  // namespace shell

// Handing a file to the desktop: opening it in its default application, and showing it in the
// file manager. Both return once the request is on its way; neither waits for the program.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace platform {

// Starts `xdg-open <path>` (an argument vector, never a shell) with the application's own
// standard streams. The error is the system's text when it cannot be started.
common::Status open_in_default_app(const std::filesystem::path& path);

// Asks the desktop's file manager to show the item selected (D-Bus
// org.freedesktop.FileManager1.ShowItems on the session bus); when no file manager answers,
// opens the item's folder with xdg-open instead. The error is the system's text when the
// request cannot be started.
common::Status reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace platform

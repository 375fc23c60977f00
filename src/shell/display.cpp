#include <gtk/gtk.h>

#include <cstdlib>

#include "shell/shell.h"

namespace shell {

bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool named = (x11 && *x11) || (wayland && *wayland);
  return named && gtk_init_check(nullptr, nullptr);
}

}  // namespace shell

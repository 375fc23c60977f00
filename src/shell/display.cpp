/*
 * Reports whether GTK can start; an empty variable counts as unset, and without either GTK is not
 * tried.
 */
#include <gtk/gtk.h>

#include <cstdlib>

#include "shell/shell.h"

namespace shell {

bool display_named() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

bool has_display() { return display_named() && gtk_init_check(nullptr, nullptr); }

}  // namespace shell

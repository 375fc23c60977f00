// The native dialogs of the window's facility commands, parented on the main window.
#pragma once

#include <gtk/gtk.h>

#include "common/json.h"
#include "shell/reply.h"

namespace shell {

// {directory, multiple, filters:[{name, extensions}], title, defaultPath} → a path, a list of
// paths (multiple) or null when cancelled.
void run_open_dialog(GtkWindow* parent, const common::Json& args, Reply reply);
// {title, defaultPath, filters} → a path or null.
void run_save_dialog(GtkWindow* parent, const common::Json& args, Reply reply);
// {message, title, kind: "info"|"warning"|"error", okLabel} → null once dismissed.
void run_message_dialog(GtkWindow* parent, const common::Json& args, Reply reply);

}  // namespace shell

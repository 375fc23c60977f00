/*
 * Follows a file drag across four GTK signals with one shared DropState and reports it to the
 * page. Motion starts the drag, a drop only requests the data, and the arriving data ends it with
 * the paths. A leave is held back in an idle callback, since it may turn out to be the first half
 * of a drop. The handlers and the idle callback run on GTK's main loop, so the state needs no
 * lock.
 */
#include "shell/desktop_drop.h"

#include "common/json.h"
#include "shell/routing.h"

namespace shell {
namespace {

constexpr char kUriList[] = "text/uri-list";

// One drag from another program, from its first motion to its drop or leave.
struct DropState {
  AppHandle* app = nullptr;
  bool active = false;      // a file drag from outside is over the view
  bool dropping = false;    // the drop happened; waiting for the data
  // Kept from the drop, because the paths arrive in a later signal.
  int drop_x = 0, drop_y = 0;
  guint pending_leave = 0;  // GTK sends leave right before drop: wait to see which it is
};

common::Json position(int x, int y) { return common::Json{{"x", x}, {"y", y}}; }

void emit(DropState* s, const char* event, const common::Json& payload) {
  s->app->emit(event, to_json_text(payload));
}

bool is_file_drag(GdkDragContext* context) {
  // Drags that start inside the window (text, links, images of the page) stay WebKit's.
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  // Looks only at the formats the source offers; no data is fetched yet.
  return g_list_find(gdk_drag_context_list_targets(context),
                     gdk_atom_intern_static_string(kUriList)) != nullptr;
}

void cancel_pending_leave(DropState* s) {
  if (s->pending_leave == 0) return;
  g_source_remove(s->pending_leave);
  s->pending_leave = 0;
}

gboolean fire_leave(gpointer data) {
  auto* s = static_cast<DropState*>(data);
  // Returning G_SOURCE_REMOVE destroys this source, so its id is forgotten first; a later cancel
  // would otherwise remove an id that no longer exists.
  s->pending_leave = 0;
  if (s->active && !s->dropping) {
    s->active = false;
    emit(s, "vantrel://drag-leave", common::Json::object());
  }
  return G_SOURCE_REMOVE;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (!is_file_drag(context)) return FALSE;
  // The pointer is still over the view, so a leave waiting to be reported no longer holds.
  cancel_pending_leave(s);
  s->dropping = false;
  if (!s->active) {
    s->active = true;
    emit(s, "vantrel://drag-enter", common::Json{{"position", position(x, y)}});
  }
  emit(s, "vantrel://drag-over", common::Json{{"position", position(x, y)}});
  // Tells the source that a copy would be accepted here; TRUE then keeps the signal from WebKit.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (!s->active) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");  // WebKit never saw this drag
  if (s->pending_leave == 0) s->pending_leave = g_idle_add(fire_leave, s);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (!s->active || !is_file_drag(context)) return FALSE;
  // The leave sent just before this drop is still queued; cancelling it keeps the page from seeing
  // drag-leave ahead of drag-drop.
  cancel_pending_leave(s);
  s->dropping = true;
  s->drop_x = x;
  s->drop_y = y;
  // Asynchronous: the answer comes to on_data_received, which recognises it by the dropping flag.
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

void on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                      GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (!s->dropping) return;  // not ours: WebKit's own drag
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  s->dropping = false;
  s->active = false;
  const guchar* raw = selection ? gtk_selection_data_get_data(selection) : nullptr;
  const gint length = selection ? gtk_selection_data_get_length(selection) : -1;
  std::vector<std::string> paths;
  if (raw && length > 0)
    paths = dropped_file_paths(std::string_view(reinterpret_cast<const char*>(raw),
                                                static_cast<std::size_t>(length)));
  // Sent even when no path was usable, with an empty list, so the page learns that the drag is
  // over.
  emit(s, "vantrel://drag-drop",
       common::Json{{"paths", paths}, {"position", position(s->drop_x, s->drop_y)}});
  // Success is reported only if a path was taken; FALSE tells the source not to delete its files.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
}

// Removes the idle source before the delete, because that source holds the same raw pointer.
void free_state(gpointer data, GClosure*) {
  auto* s = static_cast<DropState*>(data);
  cancel_pending_leave(s);
  delete s;
}

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

}  // namespace

std::vector<std::string> dropped_file_paths(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    const auto nl = uri_list.find('\n');
    std::string_view line = trim_line(uri_list.substr(0, nl));
    uri_list = nl == std::string_view::npos ? std::string_view{} : uri_list.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    // GLib needs a terminated string, which a view into the list is not.
    const std::string uri(line);
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);  // non-file URIs: null
    // A file on another machine has no local path.
    const bool local = !host || g_ascii_strcasecmp(host, "localhost") == 0;
    if (path && local && g_utf8_validate(path, -1, nullptr)) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

void connect_file_drop(WebKitWebView* view, AppHandle& app) {
  // Shared by the four connections but owned by the first alone, whose closure calls free_state; a
  // second destroy notify would free it twice.
  auto* s = new DropState{};
  s->app = &app;
  // Connected before WebKit's class handlers run: answering a signal here keeps it from them.
  g_signal_connect_data(view, "drag-motion", G_CALLBACK(on_motion), s, free_state,
                        static_cast<GConnectFlags>(0));
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), s);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), s);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), s);
}

}  // namespace shell

#include "shell/desktop_app.h"

#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shell/assets.h"
#include "shell/bridge_script.h"
#include "shell/desktop_dialogs.h"
#include "shell/menu_label.h"
#include "shell/window_fit.h"

namespace shell {
namespace {

constexpr char kToggleItem[] = "toggle_advanced_mode";

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

std::string_view quit_label(std::string_view ui_lang) {
  // Same language rule as the advanced-mode item.
  const std::string_view item = dock_menu_label(ui_lang);
  if (item == dock_menu_label("en")) return "Quit";
  if (item == dock_menu_label("ja")) return "終了";
  return "退出";
}

gboolean run_posted(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (...) {
    // A failing task must not take the event loop down.
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

DesktopApp::DesktopApp(Builder builder, AppContext context)
    : builder_(std::move(builder)),
      context_(std::move(context)),
      policy_(page_policy(context_.csp)),
      exit_after_page_load_(env_flag("VANTREL_EXIT_AFTER_PAGE_LOAD")),
      main_thread_(std::this_thread::get_id()) {}

DesktopApp::~DesktopApp() {
  if (advanced_action_) g_object_unref(advanced_action_);
  if (toggle_section_) g_object_unref(toggle_section_);
  if (quit_section_) g_object_unref(quit_section_);
  if (actions_) g_object_unref(actions_);
  if (gapp_) g_object_unref(gapp_);
}

namespace {
bool has_session_bus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime_dir = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime_dir || !*runtime_dir) return false;
  gchar* socket = g_build_filename(runtime_dir, "bus", nullptr);
  const bool present = g_file_test(socket, G_FILE_TEST_EXISTS);
  g_free(socket);
  return present;
}
}  // namespace

void DesktopApp::prefetch_page() const {
  // The page and the files it names are decoded beside the start, so the web view's first
  // requests are answered at once rather than each decoding on the main thread.
  try {
    std::thread([page = "/" + context_.window.url] {
      pthread_setname_np(pthread_self(), "vt-assets");
      (void)AssetTable::embedded().decode_page_and_references(page);
    }).detach();
  } catch (...) {
    // Without the thread each asset is decoded when it is first asked for.
  }
}

int DesktopApp::run() {
  // Asked to stop (a logout, `kill`, a service manager), the window ends as when it is quit, so
  // the process's exit steps run: work it waits for at exit (the search's copy being written)
  // is finished rather than cut off.
  for (int sig : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        sig,
        [](gpointer self) -> gboolean {
          static_cast<DesktopApp*>(self)->quit();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  // Single instance: a second launch activates the first, which brings its window back. That
  // takes the session bus. Without one there is nothing to register with, and an application
  // object would still ask GLib for the bus, which then tries to autolaunch one: a child process
  // and a wait on the way to the window, for a bus that could serve nobody. The window then runs
  // on GTK's own loop, without the single-instance rule.
  if (has_session_bus()) {
#if GLIB_CHECK_VERSION(2, 74, 0)
    gapp_ = gtk_application_new(context_.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
#else
    gapp_ = gtk_application_new(context_.identifier.c_str(), G_APPLICATION_FLAGS_NONE);
#endif
    GError* err = nullptr;
    if (g_application_register(G_APPLICATION(gapp_), nullptr, &err)) {
      // A second launch only asks the first to show its window, and ends.
      if (!g_application_get_is_remote(G_APPLICATION(gapp_))) prefetch_page();
      g_signal_connect(gapp_, "activate", G_CALLBACK(on_activate), this);
      const int status = g_application_run(G_APPLICATION(gapp_), 0, nullptr);
      return status != 0 ? status : exit_status_;
    }
    // The bus is there but will not have us: still open the window, just without the rule.
    g_clear_error(&err);
    g_clear_object(&gapp_);
  }
  prefetch_page();
  activate();
  gtk_main();
  return exit_status_;
}

void DesktopApp::on_activate(GApplication*, gpointer self) {
  static_cast<DesktopApp*>(self)->activate();
}

void DesktopApp::activate() {
  if (window_) {
    reopen();
    return;
  }
  build_window();
  if (builder_.setup) {
    try {
      builder_.setup(*this);
    } catch (...) {
    }
  }
}

void DesktopApp::quit() {
  if (gapp_)
    g_application_quit(G_APPLICATION(gapp_));
  else
    gtk_main_quit();
}

namespace {

// The work area (the monitor less its panels) of the monitor the window will open on: the
// primary one, else the first; zero when the display tells none.
WindowSize work_area_of(GtkWidget* win) {
  GdkDisplay* display = gtk_widget_get_display(win);
  if (!display) return {};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {area.width, area.height};
}

// What the header bar and the window's frame add to the page area. The frame's 10 pixels each
// way are what GTK's client-side decorations measured under X (1450x956 around a 1440x900 page).
WindowSize window_chrome(GtkWidget* header) {
  constexpr int kFrame = 10;
  int header_height = 0;
  gtk_widget_get_preferred_height(header, nullptr, &header_height);
  return {kFrame, header_height + kFrame};
}

}  // namespace

void DesktopApp::build_window() {
  // The page starts loading before the window is built: the web process takes longer to start
  // than everything below, which is done while it starts.
  view_ = create_web_view();
  const std::string start = "vantrel://localhost/" + context_.window.url;
  webkit_web_view_load_uri(view_, start.c_str());

  GtkWidget* win = gapp_ ? gtk_application_window_new(gapp_) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(win);
  if (!gapp_) {
    // Without the application object the menu's "app." actions live on the window itself.
    actions_ = g_simple_action_group_new();
    gtk_widget_insert_action_group(win, "app", G_ACTION_GROUP(actions_));
  }
  gtk_widget_set_name(win, context_.window.label.c_str());
  gtk_window_set_role(window_, context_.window.label.c_str());
  gtk_window_set_title(window_, context_.window.title.c_str());

  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  menu_button_ = gtk_menu_button_new();
  gtk_button_set_image(GTK_BUTTON(menu_button_),
                       gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_menu_button_set_use_popover(GTK_MENU_BUTTON(menu_button_), TRUE);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header), menu_button_);
  gtk_window_set_titlebar(window_, header);
  gtk_widget_show_all(header);
  gtk_widget_hide(menu_button_);  // until the setup step installs the menu

  // Default and minimum sizes are those of the page area, as on every other platform, made
  // smaller where the screen's work area could not hold the window with its header and frame.
  const WindowFit fit =
      fit_window({.wanted = {context_.window.width, context_.window.height},
                  .minimum = {context_.window.min_width, context_.window.min_height},
                  .work_area = work_area_of(win),
                  .chrome = window_chrome(header)});
  gtk_window_set_default_size(window_, fit.size.width, fit.size.height);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_widget_set_size_request(GTK_WIDGET(view_), fit.minimum.width, fit.minimum.height);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view_));

  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), this);
  gtk_widget_show_all(win);
  gtk_widget_hide(menu_button_);
  // A page that never loads (a web process that fails to start) holds nothing back for long.
  g_timeout_add_seconds(
      kPageLoadWaitSeconds,
      [](gpointer self) -> gboolean {
        static_cast<DesktopApp*>(self)->page_loaded();
        return G_SOURCE_REMOVE;
      },
      this);
}

void DesktopApp::page_loaded() {
  if (page_loaded_) return;
  page_loaded_ = true;
  if (!builder_.after_page_load) return;
  try {
    builder_.after_page_load(*this);
  } catch (...) {
  }
}

void DesktopApp::reopen() {
  if (!window_) return;
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

gboolean DesktopApp::on_delete(GtkWidget* w, GdkEvent*, gpointer self) {
  auto* app = static_cast<DesktopApp*>(self);
  // Closing hides: the page keeps its state and the application keeps running.
  if (app->fullscreen_) gtk_window_unfullscreen(GTK_WINDOW(w));
  gtk_widget_hide(w);
  return TRUE;
}

gboolean DesktopApp::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  auto* app = static_cast<DesktopApp*>(self);
  app->fullscreen_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  app->minimized_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  app->maximized_ = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

state::AppState& DesktopApp::app_state() {
  if (!builder_.state) {
    std::fputs("shell: the application state was not registered\n", stderr);
    std::abort();
  }
  return *builder_.state;
}

live_audio::LiveAudioManager& DesktopApp::live_audio() {
  if (!builder_.live_audio) {
    std::fputs("shell: the live audio manager was not registered\n", stderr);
    std::abort();
  }
  return *builder_.live_audio;
}

bool DesktopApp::set_main_window_title(const std::string& title) {
  if (!window_) return false;
  post_to_main([this, title] { set_window_title(title); });
  return true;
}

void DesktopApp::install_app_menu(bool advanced_mode, const std::string& ui_lang) {
  if (!window_ || menu_installed_) return sync_app_menu(advanced_mode, ui_lang);
  advanced_action_ =
      g_simple_action_new_stateful(kToggleItem, nullptr, g_variant_new_boolean(advanced_mode));
  g_signal_connect(advanced_action_, "activate", G_CALLBACK(on_toggle_advanced), this);
  GActionMap* actions = gapp_ ? G_ACTION_MAP(gapp_) : G_ACTION_MAP(actions_);
  g_action_map_add_action(actions, G_ACTION(advanced_action_));
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(on_quit), this);
  g_action_map_add_action(actions, G_ACTION(quit));
  g_object_unref(quit);

  GMenu* menu = g_menu_new();
  toggle_section_ = g_menu_new();
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(toggle_section_));
  quit_section_ = g_menu_new();
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(quit_section_));
  menu_installed_ = true;
  set_menu_label(ui_lang);
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menu_button_), G_MENU_MODEL(menu));
  g_object_unref(menu);
  gtk_widget_show(menu_button_);
}

void DesktopApp::set_menu_label(const std::string& ui_lang) {
  if (!toggle_section_ || !quit_section_) return;
  // GMenu items are immutable: relabelling replaces the item.
  g_menu_remove_all(toggle_section_);
  const std::string action = std::string("app.") + kToggleItem;
  g_menu_append(toggle_section_, std::string(dock_menu_label(ui_lang)).c_str(), action.c_str());
  g_menu_remove_all(quit_section_);
  g_menu_append(quit_section_, std::string(quit_label(ui_lang)).c_str(), "app.quit");
}

void DesktopApp::sync_app_menu(bool advanced_mode, const std::string& ui_lang) {
  post_to_main([this, advanced_mode, lang = ui_lang] {
    if (!menu_installed_) return;
    g_simple_action_set_state(advanced_action_, g_variant_new_boolean(advanced_mode));
    set_menu_label(lang);
  });
}

void DesktopApp::on_toggle_advanced(GSimpleAction*, GVariant*, gpointer self) {
  auto* app = static_cast<DesktopApp*>(self);
  // The check mark follows the settings through sync_app_menu, not the click itself.
  if (app->builder_.on_menu_event) {
    try {
      app->builder_.on_menu_event(*app, kToggleItem);
    } catch (...) {
    }
  }
}

void DesktopApp::on_quit(GSimpleAction*, GVariant*, gpointer self) {
  static_cast<DesktopApp*>(self)->quit();
}

void DesktopApp::emit(const std::string& event, const std::string& payload_json) {
  if (!valid_event_name(event)) return;
  auto payload = event_payload_text(payload_json);
  if (!payload) return;
  // Both arguments are JSON-encoded, so neither can break out of the call expression.
  std::string script = "window.__VANTREL__&&window.__VANTREL__.__emit(" +
                       to_json_text(common::Json(event)) + "," + *payload + ");";
  post_to_main([this, script = std::move(script)] {
    if (!view_ || !page_is_own_origin()) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void DesktopApp::post_to_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)),
                  free_posted);
}

bool DesktopApp::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

std::string DesktopApp::window_title() {
  const char* t = window_ ? gtk_window_get_title(window_) : nullptr;
  return t ? t : "";
}

void DesktopApp::set_window_title(const std::string& title) {
  if (window_) gtk_window_set_title(window_, title.c_str());
}

WindowState DesktopApp::window_state() {
  WindowState w;
  if (!window_) return w;
  w.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
  w.focused = gtk_window_is_active(window_);
  w.fullscreen = fullscreen_;
  w.maximized = maximized_;
  w.minimized = minimized_;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  w.scale_factor = scale;
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  w.outer_width = width * scale;
  w.outer_height = height * scale;
  GtkAllocation alloc{};
  gtk_widget_get_allocation(GTK_WIDGET(view_), &alloc);
  w.inner_width = alloc.width * scale;
  w.inner_height = alloc.height * scale;
  return w;
}

void DesktopApp::show_dialog(const std::string& kind, const common::Json& args, Reply reply) {
  if (kind == "open") return run_open_dialog(window_, args, std::move(reply));
  if (kind == "save") return run_save_dialog(window_, args, std::move(reply));
  run_message_dialog(window_, args, std::move(reply));
}

namespace {
// Never freed: the shared state lives for the whole process, and threads the app started (the
// maintenance thread) may still use the handle while the process winds down. Held from a global,
// so that what is kept on purpose is never taken for memory lost.
DesktopApp* g_desktop_app = nullptr;
}  // namespace

int run_desktop(Builder builder, AppContext context) {
  g_desktop_app = new DesktopApp(std::move(builder), std::move(context));
  return g_desktop_app->run();
}

}  // namespace shell

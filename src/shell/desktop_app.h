// The desktop shell: one window labelled "main" holding a WebKitWebView that shows
// the compiled-in interface from the "vantrel" scheme. Internal to the shell module.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <thread>

#include "live_audio/live_audio_manager.h"
#include "shell/app_handle.h"
#include "shell/routing.h"
#include "shell/shell.h"
#include "state/app_state.h"

namespace shell {

// GTK callbacks receive this object as a raw pointer, so it must stay at one address and outlive
// the signals and timers that hold it; hence no copies.
class DesktopApp final : public AppHandle, public FacilityHost {
 public:
  DesktopApp(Builder builder, AppContext context);
  ~DesktopApp() override;
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  // Blocks in the event loop. A non-zero status from g_application_run wins over exit_status_.
  int run();

  // AppHandle
  state::AppState& app_state() override;
  live_audio::LiveAudioManager& live_audio() override;
  // Stays true after the user closes the window, since on_delete hides it and keeps the widget.
  bool has_main_window() override { return window_ != nullptr; }
  bool set_main_window_title(const std::string& title) override;
  // With no window yet, or a menu already installed, this hands over to sync_app_menu.
  void install_app_menu(bool advanced_mode, const std::string& ui_lang) override;
  void sync_app_menu(bool advanced_mode, const std::string& ui_lang) override;
  void emit(const std::string& event, const std::string& payload_json) override;
  // On the main thread the task runs before this returns and its exceptions reach the caller. From
  // another thread it is queued, and run_posted swallows them.
  void post_to_main(std::function<void()> task) override;
  bool on_main_thread() const override;

  // FacilityHost
  std::string window_title() override;
  void set_window_title(const std::string& title) override;
  WindowState window_state() override;
  void show_dialog(const std::string& kind, const common::Json& args, Reply reply) override;

 private:
  static void on_activate(GApplication* gapp, gpointer self);
  static gboolean on_delete(GtkWidget* w, GdkEvent* e, gpointer self);
  static gboolean on_window_state(GtkWidget* w, GdkEventWindowState* e, gpointer self);
  static void on_toggle_advanced(GSimpleAction* a, GVariant* p, gpointer self);
  static void on_quit(GSimpleAction* a, GVariant* p, gpointer self);

  void activate();  // the first activation builds the window, a later one brings it back
  // Ends whichever loop run started: the application's when gapp_ is set, otherwise GTK's own.
  void quit();
  void build_window();
  void reopen();
  void prefetch_page() const;
  void set_menu_label(const std::string& ui_lang);
  // Runs the builder's after_page_load, the first time only.
  void page_loaded();

  // desktop_webview.cpp
  WebKitWebView* create_web_view();
  static void serve_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* v, WebKitPolicyDecision* d,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_permission(WebKitWebView* v, WebKitPermissionRequest* r, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* m, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView* v, WebKitLoadEvent e, gpointer self);
  bool page_is_own_origin() const;

  Builder builder_;
  const AppContext context_;
  // Built from context_.csp in the constructor, so it must stay declared after context_: members
  // initialise in declaration order.
  const std::string policy_;
  const bool exit_after_page_load_;
  // Taken in the constructor, so the object has to be created on the thread that will run the GTK
  // loop.
  std::thread::id main_thread_;
  int exit_status_ = 0;

  GtkApplication* gapp_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* menu_button_ = nullptr;
  GMenu* toggle_section_ = nullptr;
  GMenu* quit_section_ = nullptr;
  GSimpleAction* advanced_action_ = nullptr;
  GSimpleActionGroup* actions_ = nullptr;  // the menu's actions when there is no gapp_
  bool menu_installed_ = false;
  bool page_loaded_ = false;
  // Written by on_window_state and read by window_state; on_delete also uses fullscreen_ to leave
  // full screen before hiding.
  bool fullscreen_ = false, minimized_ = false, maximized_ = false;
};

}  // namespace shell

/*
 * Plays the part of the application window for a page in a browser: the title and menu are only
 * values in memory, and emitted events go to the hub. A call runs on the calling thread if it
 * browses folders or the builder marks it so, and otherwise waits in the queue for the loop
 * thread. The title and menu can thus be reached from several threads, and mu_ guards them.
 */
#include "shell/serve_app.h"

#include <cstdio>
#include <cstdlib>

#include "shell/browse_folders.h"
#include "shell/menu_label.h"

namespace shell {

// title_ is read from the member context_, since the parameter has been moved from; context_ must
// therefore stay declared before title_.
ServeApp::ServeApp(Builder& builder, AppContext context, TaskQueue& queue, EventHub& hub)
    : builder_(builder),
      context_(std::move(context)),
      queue_(queue),
      hub_(hub),
      title_(context_.window.title) {}

state::AppState& ServeApp::app_state() {
  if (!builder_.state) {
    std::fputs("shell: the application state was not registered\n", stderr);
    std::abort();
  }
  return *builder_.state;
}

live_audio::LiveAudioManager& ServeApp::live_audio() {
  if (!builder_.live_audio) {
    std::fputs("shell: the live audio manager was not registered\n", stderr);
    std::abort();
  }
  return *builder_.live_audio;
}

bool ServeApp::set_main_window_title(const std::string& title) {
  set_window_title(title);
  return true;
}

void ServeApp::install_app_menu(bool advanced_mode, const std::string& ui_lang) {
  std::lock_guard lock(mu_);
  menu_.installed = true;
  menu_.advanced_mode = advanced_mode;
  menu_.label = std::string(dock_menu_label(ui_lang));
}

void ServeApp::sync_app_menu(bool advanced_mode, const std::string& ui_lang) {
  // The language is copied because the task may run after the caller's string is gone. The
  // installed check waits until the task runs, so an install made in the meantime counts.
  post_to_main([this, advanced_mode, lang = ui_lang] {
    std::lock_guard lock(mu_);
    if (!menu_.installed) return;
    menu_.advanced_mode = advanced_mode;
    menu_.label = std::string(dock_menu_label(lang));
  });
}

void ServeApp::emit(const std::string& event, const std::string& payload_json) {
  if (!valid_event_name(event)) return;
  // Compact, so the stream's one-line "data:" field can never be broken by the payload.
  auto payload = event_payload_text(payload_json);
  if (!payload) return;
  hub_.publish(PushedEvent{event, std::move(*payload)});
}

void ServeApp::post_to_main(std::function<void()> task) {
  // On the loop thread the task finishes before this returns; from another thread it is only
  // queued.
  if (queue_.on_loop_thread()) {
    task();
    return;
  }
  queue_.post(std::move(task));
}

bool ServeApp::on_main_thread() const { return queue_.on_loop_thread(); }

std::string ServeApp::window_title() {
  std::lock_guard lock(mu_);
  return title_;
}

void ServeApp::set_window_title(const std::string& title) {
  std::lock_guard lock(mu_);
  title_ = title;
}

WindowState ServeApp::window_state() {
  WindowState w;
  // Inner and outer sizes are both the configured one; the other fields keep their defaults, such
  // as visible and a scale of 1.0.
  w.inner_width = w.outer_width = context_.window.width;
  w.inner_height = w.outer_height = context_.window.height;
  return w;
}

void ServeApp::show_dialog(const std::string& kind, const common::Json&, Reply reply) {
  // There is no native window to parent a dialog in the browser.
  reply.reject(facility_unavailable_text("plugin:dialog|" + kind));
}

void ServeApp::call(const std::string& name, common::Json args, Reply reply) {
  if (browse::is_browse_call(name)) {
    // Read-only listings and one mkdir: no shared state, so the bridge's worker runs them.
    auto checked = call_arguments(name, std::move(args));
    if (!checked) return reply.reject(checked.failure());
    auto answer = browse::run_call(name, *checked, reveal_available_);
    if (!answer) return reply.reject(answer.failure());
    return reply.resolve(to_json_text(*answer));
  }
  if (builder_.runs_on_caller && builder_.on_command_here && builder_.runs_on_caller(name)) {
    // Nothing is posted on this path, so a stopped queue has to be noticed explicitly.
    if (queue_.stopped()) return reply.reject("the application is shutting down");
    return route_call(CallTarget{*this, *this, context_, builder_.on_command_here}, name,
                      std::move(args), reply);
  }
  // The task holds its own copies of name and reply, and is mutable so that args can be moved out.
  // The reply kept here can still reject the call when the queue refuses the task.
  auto task = [this, name, args = std::move(args), reply]() mutable {
    route_call(CallTarget{*this, *this, context_, builder_.on_command}, name, std::move(args),
               reply);
  };
  if (!queue_.post(std::move(task))) reply.reject("the application is shutting down");
}

AppMenuState ServeApp::app_menu() const {
  std::lock_guard lock(mu_);
  return menu_;
}

}  // namespace shell

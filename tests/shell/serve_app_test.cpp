#include "shell/serve_app.h"
#include "live_audio/live_audio_manager.h"
#include "state/app_state.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

TEST(ServeApp, VirtualWindowAndMenuFollowSetupAndSync) {
  shell::Builder builder;
  shell::TaskQueue queue;
  shell::EventHub hub;
  shell::ServeApp app(builder, shell::generate_context(), queue, hub);
  EXPECT_TRUE(app.has_main_window());
  EXPECT_EQ(app.window_title(), "vANTREL / Tamsard");
  EXPECT_FALSE(app.app_menu().installed);

  std::thread loop([&] { queue.run(); });
  std::promise<void> setup_done;
  queue.post([&] {
    EXPECT_TRUE(app.on_main_thread());
    app.set_main_window_title("vANTREL");
    app.install_app_menu(false, "en");
    // On the loop thread the sync applies before returning.
    app.sync_app_menu(true, "ja");
    EXPECT_TRUE(app.app_menu().advanced_mode);
    setup_done.set_value();
  });
  setup_done.get_future().wait();
  EXPECT_EQ(app.window_title(), "vANTREL");
  EXPECT_EQ(app.app_menu().label, "上級者モード（高度な設定を表示）");

  // From another thread it is queued to the loop.
  app.sync_app_menu(false, " EN ");
  std::promise<void> flushed;
  queue.post([&] { flushed.set_value(); });
  flushed.get_future().wait();
  EXPECT_FALSE(app.app_menu().advanced_mode);
  EXPECT_EQ(app.app_menu().label, "Advanced Mode (Engineering Controls)");
  queue.stop();
  loop.join();
}

TEST(ServeApp, SyncBeforeInstallChangesNothing) {
  shell::Builder builder;
  shell::TaskQueue queue;
  shell::EventHub hub;
  shell::ServeApp app(builder, shell::generate_context(), queue, hub);
  std::thread loop([&] { queue.run(); });
  app.sync_app_menu(true, "en");
  std::promise<void> flushed;
  queue.post([&] { flushed.set_value(); });
  flushed.get_future().wait();
  EXPECT_FALSE(app.app_menu().installed);
  EXPECT_FALSE(app.app_menu().advanced_mode);
  queue.stop();
  loop.join();
}

TEST(ServeApp, EmittedPayloadIsReserialisedOnOneLine) {
  shell::Builder builder;
  shell::TaskQueue queue;
  shell::EventHub hub;
  shell::ServeApp app(builder, shell::generate_context(), queue, hub);
  auto sub = hub.subscribe();
  app.emit("chat-event", "{\n  \"text\": \"a\\nb\"\n}");
  app.emit("bad\nname", "1");
  app.emit("import-progress", "{not json");
  std::vector<shell::PushedEvent> got;
  ASSERT_TRUE(hub.wait(sub, got, std::chrono::milliseconds(100)));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "chat-event");
  EXPECT_EQ(got[0].data, "{\"text\":\"a\\nb\"}");
}

}  // namespace

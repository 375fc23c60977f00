/*
 * Runs shell::ServeApp without a real window and checks its title, menu, events and command calls.
 * A TaskQueue on a second thread plays the event loop: work from other threads is queued to it,
 * while work already on it, or named by the builder as running on the caller, is done at once.
 * Tests wait for queued work by posting a marker task and blocking on its promise. Each one that
 * starts the loop has to stop the queue and then join the thread before its locals go away.
 */
#include "shell/serve_app.h"
#include "live_audio/live_audio_manager.h"
#include "state/app_state.h"

#include <gtest/gtest.h>

#include <atomic>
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
    // The main thread here is whichever thread runs the queue, not the one that started the test.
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
  // The marker is posted after the sync from the same thread, so once it has run the sync has been
  // applied. Waiting on the future also makes the loop thread's writes visible here.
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
  // With no menu installed the sync is dropped rather than remembered: advanced_mode stays false
  // although true was passed.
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
  // Subscribed before the first emit so that nothing is missed. No loop is started, so emit has to
  // reach the hub directly.
  auto sub = hub.subscribe();
  // Line breaks between tokens go away, but the escaped one inside the string stays escaped, so
  // the data fits on one line.
  app.emit("chat-event", "{\n  \"text\": \"a\\nb\"\n}");
  app.emit("bad\nname", "1");
  app.emit("import-progress", "{not json");
  std::vector<shell::PushedEvent> got;
  ASSERT_TRUE(hub.wait(sub, got, std::chrono::milliseconds(100)));
  // Three emits, one event: a name with a line break and a payload that is not JSON are both
  // dropped without an exception.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "chat-event");
  EXPECT_EQ(got[0].data, "{\"text\":\"a\\nb\"}");
}

// The calls the builder names run on the calling thread (the bridge's worker), through the
// routing's checks, before `call` returns; every other call waits for the event loop.
TEST(ServeApp, CallsRunOnTheCallerAreAnsweredThereAndTheRestOnTheLoop) {
  shell::Builder builder;
  // Atomic because the loop thread increments it and the test thread reads it.
  std::atomic<int> loop_calls{0};
  builder.runs_on_caller = [](std::string_view name) { return name == "quick_read"; };
  builder.on_command_here = [](shell::AppHandle&, const std::string& name, common::Json args,
                               shell::Reply reply) {
    if (name != "quick_read") return false;
    reply.resolve(std::string("{\"here\":") + (args.is_object() ? "true" : "false") + "}");
    return true;
  };
  builder.on_command = [&](shell::AppHandle&, const std::string&, common::Json,
                           shell::Reply reply) {
    ++loop_calls;
    reply.resolve("\"loop\"");
    return true;
  };
  shell::TaskQueue queue;
  shell::EventHub hub;
  shell::ServeApp app(builder, shell::generate_context(), queue, hub);

  struct Got {
    bool answered = false;
    bool ok = false;
    std::string text;
  };
  // The reply shares ownership of the result, since a queued call is answered only after `call`
  // has returned.
  auto sink = [](std::shared_ptr<Got> got) {
    return shell::Reply([got](bool ok, std::string text, common::ErrorKind) {
      *got = Got{true, ok, std::move(text)};
    });
  };
  // The loop is not running: only a call run here can be answered.
  auto quick = std::make_shared<Got>();
  app.call("quick_read", nullptr, sink(quick));
  ASSERT_TRUE(quick->answered);
  EXPECT_TRUE(quick->ok);
  EXPECT_EQ(quick->text, "{\"here\":true}");  // null arguments become an object, as on the loop
  auto bad_args = std::make_shared<Got>();
  // An array is refused on this path too, so running on the caller does not skip the argument
  // check.
  app.call("quick_read", common::Json::array(), sink(bad_args));
  ASSERT_TRUE(bad_args->answered);
  EXPECT_FALSE(bad_args->ok);
  auto other = std::make_shared<Got>();
  app.call("other_command", common::Json::object(), sink(other));
  // The call is waiting in the queue. No other thread exists yet, so the plain bool can be read
  // without a lock.
  EXPECT_FALSE(other->answered);

  std::thread loop([&] { queue.run(); });
  std::promise<void> flushed;
  queue.post([&] { flushed.set_value(); });
  flushed.get_future().wait();
  EXPECT_TRUE(other->answered);
  EXPECT_EQ(other->text, "\"loop\"");
  // Only other_command was counted; neither quick_read call went through the loop's handler.
  EXPECT_EQ(loop_calls.load(), 1);

  // Once the loop has stopped, a call run here is refused as any other.
  queue.stop();
  loop.join();
  auto late = std::make_shared<Got>();
  // The name still qualifies for the caller's thread, but the stopped queue makes it answer with a
  // refusal, immediately and not by leaving the reply pending.
  app.call("quick_read", common::Json::object(), sink(late));
  ASSERT_TRUE(late->answered);
  EXPECT_FALSE(late->ok);
  EXPECT_EQ(late->text, "the application is shutting down");
}

}  // namespace

// The browser bridge over real HTTP on 127.0.0.1.
#include "shell/http_bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "live_audio/live_audio_manager.h"
#include "shell/serve_app.h"
#include "state/app_state.h"

namespace {

using namespace std::chrono_literals;

class HttpBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder.on_command = [this](shell::AppHandle& app, const std::string& name, common::Json args,
                                shell::Reply reply) {
      ++handler_calls;
      handler_on_loop = app.on_main_thread();
      if (name == "echo") {
        reply.resolve(args.dump());
        return true;
      }
      if (name == "fail") {
        reply.reject("打开项目失败: 没有此项目");
        return true;
      }
      if (name == "later") {
        std::thread([reply] {
          std::this_thread::sleep_for(50ms);
          reply.resolve("42");
        }).detach();
        return true;
      }
      return false;
    };
    app = std::make_unique<shell::ServeApp>(builder, shell::generate_context(), queue, hub);
    bridge = std::make_unique<shell::HttpBridge>(
        [this](const std::string& name, common::Json args, shell::Reply reply) {
          app->call(name, std::move(args), std::move(reply));
        },
        hub, shell::AssetTable::embedded(), "POLICY");
    bridge->set_keep_alive_interval(200ms);
    ASSERT_TRUE(bridge->bind(0));
    loop = std::thread([this] { queue.run(); });
    server = std::thread([this] { bridge->listen(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", bridge->port());
    client->set_read_timeout(5, 0);
    for (int i = 0; i < 100 && !client->Get("/favicon-probe"); ++i)
      std::this_thread::sleep_for(10ms);
  }

  void TearDown() override {
    bridge->stop();
    queue.stop();
    server.join();
    loop.join();
  }

  httplib::Result invoke(const std::string& encoded_name, const std::string& body,
                         const std::string& token) {
    httplib::Headers h;
    if (!token.empty()) h.emplace("X-Vantrel-Token", token);
    return client->Post(("/invoke/" + encoded_name).c_str(), h, body, "application/json");
  }

  shell::Builder builder;
  shell::TaskQueue queue;
  shell::EventHub hub;
  std::unique_ptr<shell::ServeApp> app;
  std::unique_ptr<shell::HttpBridge> bridge;
  std::unique_ptr<httplib::Client> client;
  std::thread loop, server;
  std::atomic<int> handler_calls{0};
  std::atomic<bool> handler_on_loop{false};
};

TEST_F(HttpBridgeTest, TokenIsRandom256Bits) {
  EXPECT_EQ(bridge->token().size(), 64u);
  EXPECT_EQ(bridge->token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(shell::make_session_token(), shell::make_session_token());
}

TEST_F(HttpBridgeTest, MissingOrWrongTokenIsForbiddenAndRunsNothing) {
  std::string wrong = bridge->token();
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  for (const std::string& token : {std::string(), wrong, bridge->token().substr(1)}) {
    auto res = invoke("echo", "{}", token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
  }
  auto events = client->Get(("/events?token=" + wrong).c_str());
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 403);
  EXPECT_EQ(handler_calls, 0);
}

TEST_F(HttpBridgeTest, ForeignHostNameIsForbiddenForEveryPath) {
  for (const std::string& host : {"evil.example:" + std::to_string(bridge->port()),
                                 std::string("127.0.0.1"), std::string("localhost:1")}) {
    httplib::Headers h{{"Host", host}, {"X-Vantrel-Token", bridge->token()}};
    auto post = client->Post("/invoke/echo", h, "{}", "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 403) << host;
    auto get = client->Get("/", h);
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 403) << host;
  }
  EXPECT_EQ(handler_calls, 0);
  httplib::Headers local{{"Host", "localhost:" + std::to_string(bridge->port())},
                         {"X-Vantrel-Token", bridge->token()}};
  auto ok = client->Post("/invoke/echo", local, "{}", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(HttpBridgeTest, InvokeRoundTripOnTheEventLoopThread) {
  auto res = invoke("echo", R"({"caseId":"case_1","n":2})", bridge->token());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(common::Json::parse(res->body),
            (common::Json{{"ok", true}, {"value", {{"caseId", "case_1"}, {"n", 2}}}}));
  EXPECT_TRUE(handler_on_loop);

  auto empty = invoke("echo", "", bridge->token());
  ASSERT_TRUE(empty);
  EXPECT_EQ(common::Json::parse(empty->body)["value"], common::Json::object());

  auto failed = invoke("fail", "{}", bridge->token());
  ASSERT_TRUE(failed);
  EXPECT_EQ(common::Json::parse(failed->body),
            (common::Json{{"ok", false}, {"error", "打开项目失败: 没有此项目"}}));

  auto later = invoke("later", "{}", bridge->token());
  ASSERT_TRUE(later);
  EXPECT_EQ(common::Json::parse(later->body), (common::Json{{"ok", true}, {"value", 42}}));
}

TEST_F(HttpBridgeTest, UnknownNameIsRejectedNamingExactlyTheNameSent) {
  auto res = invoke("List%20cases%E4%B8%AD", "{}", bridge->token());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(common::Json::parse(res->body),
            (common::Json{{"ok", false}, {"error", "Command List cases中 not found"}}));
}

TEST_F(HttpBridgeTest, FacilityCallsGoThroughTheSameGrant) {
  auto set = invoke("plugin%3Awindow%7Cset_title", R"({"title":"vANTREL"})", bridge->token());
  ASSERT_TRUE(set);
  EXPECT_EQ(common::Json::parse(set->body), (common::Json{{"ok", true}, {"value", nullptr}}));
  auto title = invoke("plugin:window%7Ctitle", "{}", bridge->token());
  ASSERT_TRUE(title);
  EXPECT_EQ(common::Json::parse(title->body)["value"], "vANTREL");
  auto show = invoke("plugin%3Awindow%7Cshow", "{}", bridge->token());
  ASSERT_TRUE(show);
  EXPECT_EQ(common::Json::parse(show->body)["error"],
            "Command plugin:window|show not allowed by ACL");
  auto dialog = invoke("plugin%3Adialog%7Copen", "{}", bridge->token());
  ASSERT_TRUE(dialog);
  EXPECT_EQ(common::Json::parse(dialog->body)["error"],
            "plugin:dialog|open is not available in this shell");
}

TEST_F(HttpBridgeTest, InvalidJsonBodyIs400) {
  auto res = invoke("echo", "{not json", bridge->token());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  auto body = common::Json::parse(res->body);
  EXPECT_EQ(body["ok"], false);
  EXPECT_TRUE(body["error"].is_string());
  EXPECT_EQ(handler_calls, 0);

  auto array = invoke("echo", "[1,2]", bridge->token());
  ASSERT_TRUE(array);
  EXPECT_EQ(common::Json::parse(array->body)["ok"], false);
  EXPECT_EQ(handler_calls, 0);
}

TEST_F(HttpBridgeTest, EventStreamReceivesEmittedEvents) {
  std::string received;
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", bridge->port());
    c.set_read_timeout(5, 0);
    c.Get(("/events?token=" + bridge->token()).c_str(), [&](const char* data, size_t n) {
      received.append(data, n);
      return received.find("\n\n", received.find("event: advanced-mode-changed")) ==
             std::string::npos;
    });
  });
  for (int i = 0; i < 200 && hub.subscriber_count() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(hub.subscriber_count(), 1u);
  app->emit("advanced-mode-changed", "true");
  reader.join();
  EXPECT_EQ(received.rfind(": connected\n\n", 0), 0u);
  EXPECT_NE(received.find("event: advanced-mode-changed\ndata: true\n\n"), std::string::npos);
  for (int i = 0; i < 200 && hub.subscriber_count() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(hub.subscriber_count(), 0u);  // the stream is cleaned up after the client left
}

TEST_F(HttpBridgeTest, ManyEventStreamsDoNotStarveCalls) {
  std::vector<std::thread> readers;
  std::atomic<bool> done{false};
  for (int i = 0; i < 12; ++i) {
    readers.emplace_back([&] {
      httplib::Client c("127.0.0.1", bridge->port());
      c.set_read_timeout(5, 0);
      c.Get(("/events?token=" + bridge->token()).c_str(),
            [&](const char*, size_t) { return !done; });
    });
  }
  for (int i = 0; i < 300 && hub.subscriber_count() < 12; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(hub.subscriber_count(), 12u);
  auto res = invoke("echo", "{}", bridge->token());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  done = true;
  for (auto& r : readers) r.join();
}

TEST_F(HttpBridgeTest, PageIsServedWithItsPolicyWithoutToken) {
  auto res = client->Get("/");
  ASSERT_TRUE(res);
  if (shell::AssetTable::embedded().contains("/index.html")) {
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "POLICY");
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  } else {
    EXPECT_EQ(res->status, 404);  // no interface build compiled in
  }
}

}  // namespace

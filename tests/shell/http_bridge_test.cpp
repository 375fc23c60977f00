// The browser bridge over real HTTP on 127.0.0.1.
#include "shell/http_bridge.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <brotli/decode.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "live_audio/live_audio_manager.h"
#include "shell/serve_app.h"
#include "state/app_state.h"

namespace {

using namespace std::chrono_literals;

// Checks the condition every 10 ms and once more after the limit, so a thread that slept past the
// deadline still sees a condition that has become true meanwhile.
template <class F>
bool eventually_true(F&& cond, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

// Runs the whole bridge inside the test process. The server thread takes HTTP requests, the loop
// thread runs the queue on which command handlers execute, and the test's own thread is the
// client. A call goes from the client through the bridge to app->call, then to on_command on the
// loop thread, and its Reply travels back as the HTTP answer.
class HttpBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Returning true means the command is known and its reply will be settled, now or later.
    // Returning false makes the call fail as "not found". The hook is set before the app is built
    // from the builder.
    builder.on_command = [this](shell::AppHandle& app, const std::string& name, common::Json args,
                                shell::Reply reply) {
      // Counts every entry, known name or not, so a test can show that a refused request never got
      // this far.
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
        // The reply is copied into a detached thread and settled after the handler has returned,
        // from a thread that is not the event loop.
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
    // Readers of event streams only decide whether to stop when bytes arrive, so frequent
    // keep-alive writes let them end quickly.
    bridge->set_keep_alive_interval(200ms);
    // Port 0 lets the system pick a free port. Binding comes before the listening thread starts,
    // so port() is already right for the client.
    ASSERT_TRUE(bridge->bind(0));
    loop = std::thread([this] { queue.run(); });
    server = std::thread([this] { bridge->listen(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", bridge->port());
    client->set_read_timeout(5, 0);
    // Waits up to about a second for the server thread. A result is false only when no HTTP answer
    // came, so even a 404 ends the loop.
    for (int i = 0; i < 100 && !client->Get("/favicon-probe"); ++i)
      std::this_thread::sleep_for(10ms);
  }

  // Both loops are told to stop before either thread is joined; a join without that would wait for
  // ever.
  void TearDown() override {
    bridge->stop();
    queue.stop();
    server.join();
    loop.join();
  }

  // The name goes into the URL as given, so tests choose its percent-encoding themselves. An empty
  // token sends no header at all, which is different from sending a wrong one.
  httplib::Result invoke(const std::string& encoded_name, const std::string& body,
                         const std::string& token) {
    httplib::Headers h;
    if (!token.empty()) h.emplace("X-Vantrel-Token", token);
    return client->Post(("/invoke/" + encoded_name).c_str(), h, body, "application/json");
  }

  // Members are destroyed in reverse order, so the queue and the hub declared here outlive the app
  // and the bridge that use them.
  shell::Builder builder;
  shell::TaskQueue queue;
  shell::EventHub hub;
  std::unique_ptr<shell::ServeApp> app;
  std::unique_ptr<shell::HttpBridge> bridge;
  std::unique_ptr<httplib::Client> client;
  std::thread loop, server;
  // Written on the loop thread and read on the test's thread, hence atomic.
  std::atomic<int> handler_calls{0};
  std::atomic<bool> handler_on_loop{false};
};

TEST_F(HttpBridgeTest, TokenIsRandom256Bits) {
  // 64 hexadecimal digits of 4 bits each make 256 bits.
  EXPECT_EQ(bridge->token().size(), 64u);
  EXPECT_EQ(bridge->token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(shell::make_session_token(), shell::make_session_token());
}

TEST_F(HttpBridgeTest, MissingOrWrongTokenIsForbiddenAndRunsNothing) {
  std::string wrong = bridge->token();
  // Changes one digit to another valid one, so the wrong token has the right length and alphabet.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // No token, one of the right length with one digit changed, and one that is a digit short.
  for (const std::string& token : {std::string(), wrong, bridge->token().substr(1)}) {
    auto res = invoke("echo", "{}", token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
  }
  // The event stream takes its token from the query string, not from the header, so it needs a
  // check of its own.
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
  // The same call with localhost and the right port goes through.
  auto ok = client->Post("/invoke/echo", local, "{}", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(HttpBridgeTest, InvokeRoundTripOnTheEventLoopThread) {
  // The echo handler resolves with the text of its arguments, so they come back as the value after
  // a full trip through the queue.
  auto res = invoke("echo", R"({"caseId":"case_1","n":2})", bridge->token());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(common::Json::parse(res->body),
            (common::Json{{"ok", true}, {"value", {{"caseId", "case_1"}, {"n", 2}}}}));
  EXPECT_TRUE(handler_on_loop);

  // An empty body counts as an empty object, not as invalid JSON.
  auto empty = invoke("echo", "", bridge->token());
  ASSERT_TRUE(empty);
  EXPECT_EQ(common::Json::parse(empty->body)["value"], common::Json::object());

  auto failed = invoke("fail", "{}", bridge->token());
  ASSERT_TRUE(failed);
  EXPECT_EQ(common::Json::parse(failed->body),
            (common::Json{{"ok", false}, {"error", "打开项目失败: 没有此项目"}}));

  // The HTTP answer is held back until the reply is settled some 50 ms later. The resolved text
  // "42" is JSON and arrives as a number.
  auto later = invoke("later", "{}", bridge->token());
  ASSERT_TRUE(later);
  EXPECT_EQ(common::Json::parse(later->body), (common::Json{{"ok", true}, {"value", 42}}));
}

TEST_F(HttpBridgeTest, UnknownNameIsRejectedNamingExactlyTheNameSent) {
  // %20 and %E4%B8%AD decode to a space and 中. The status is still 200, because a failed command
  // is reported in the body.
  auto res = invoke("List%20cases%E4%B8%AD", "{}", bridge->token());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The text stays for callers that read only it; the kind and its fields are beside it.
  EXPECT_EQ(common::Json::parse(res->body),
            (common::Json{{"ok", false},
                          {"error", "Command List cases中 not found"},
                          {"kind", "shell.command_not_found"},
                          {"fields", {{"name", "List cases中"}}}}));
}

TEST_F(HttpBridgeTest, FacilityCallsGoThroughTheSameGrant) {
  // %3A is ":" and %7C is "|", so this calls plugin:window|set_title. The title read back next
  // shows that it took effect.
  auto set = invoke("plugin%3Awindow%7Cset_title", R"({"title":"vANTREL"})", bridge->token());
  ASSERT_TRUE(set);
  EXPECT_EQ(common::Json::parse(set->body), (common::Json{{"ok", true}, {"value", nullptr}}));
  auto title = invoke("plugin:window%7Ctitle", "{}", bridge->token());
  ASSERT_TRUE(title);
  EXPECT_EQ(common::Json::parse(title->body)["value"], "vANTREL");
  // This one is refused by the access list, while the dialog call below fails with a different
  // message because the shell does not offer it.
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
  // Not JSON, bytes that are not UTF-8, a lone surrogate: each refused with the kind of a
  // refusal of the arguments.
  for (const std::string bad : {"{not json", "{\"t\":\"\xC3\x28\"}", R"({"t":"\ud800"})"}) {
    // The refusal comes with status 400, yet it still names the command from the URL and has the
    // same shape as other failures.
    auto res = invoke("echo", bad, bridge->token());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << bad;
    auto body = common::Json::parse(res->body);
    EXPECT_EQ(body["ok"], false);
    EXPECT_EQ(body["error"], "invalid JSON in the request body") << bad;
    EXPECT_EQ(body["kind"], "app.invalid_args") << bad;
    EXPECT_EQ(body["fields"]["command"], "echo");
  }
  EXPECT_EQ(handler_calls, 0);

  // An array is valid JSON but not an object of named arguments, so it is refused before any
  // handler runs.
  auto array = invoke("echo", "[1,2]", bridge->token());
  ASSERT_TRUE(array);
  EXPECT_EQ(common::Json::parse(array->body)["ok"], false);
  EXPECT_EQ(handler_calls, 0);
}

TEST_F(HttpBridgeTest, EventStreamReceivesEmittedEvents) {
  // Filled by the reader thread without a lock; the test reads it only after the join.
  std::string received;
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", bridge->port());
    c.set_read_timeout(5, 0);
    // Returning false ends the request. While the event's name has not arrived, the inner find
    // gives npos, the outer search from there finds nothing, and reading goes on. It stops at the
    // blank line that closes the event.
    c.Get(("/events?token=" + bridge->token()).c_str(), [&](const char* data, size_t n) {
      received.append(data, n);
      return received.find("\n\n", received.find("event: advanced-mode-changed")) ==
             std::string::npos;
    });
  });
  // The event is emitted only once the stream is subscribed, so the reader is known to be
  // listening.
  for (int i = 0; i < 200 && hub.subscriber_count() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(hub.subscriber_count(), 1u);
  app->emit("advanced-mode-changed", "true");
  reader.join();
  // A line that starts with a colon is a comment in an event stream, so this greeting reaches the
  // client without counting as an event.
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
      // The callback runs only when bytes arrive, so after done is set each reader ends at the
      // next keep-alive write.
      c.Get(("/events?token=" + bridge->token()).c_str(),
            [&](const char*, size_t) { return !done; });
    });
  }
  // The call is made only once the twelve streams are open together, which is the load this test
  // is about.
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
  // Builds with and without the interface both pass: one serves the page with its headers, the
  // other answers 404. No token is sent in either case.
  if (shell::AssetTable::embedded().contains("/index.html")) {
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "POLICY");
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  } else {
    EXPECT_EQ(res->status, 404);  // no interface build compiled in
  }
}

// A raw connection to the bridge, for requests that a client library would not send.
class RawConnection {
 public:
  // A failed connection is only recorded, because gtest's ASSERT macros cannot be used in a
  // constructor; callers check connected().
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  bool connected() const { return connected_; }
  // True only if the system took the whole text in one go. MSG_NOSIGNAL turns writing to a closed
  // connection into an error instead of a signal that would end the test process.
  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Reads until `want` has arrived or `limit` passes; what was read.
  std::string read_until(const std::string& want, std::chrono::milliseconds limit) {
    // received_ grows over the life of the connection, so text from an earlier call counts as
    // found, and the result may run on past what was asked for.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (received_.find(want) == std::string::npos && !closed_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      // A timeout or an interruption goes back to the top of the loop, where the deadline decides.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is an orderly close and a negative value an error such as a reset; both count as
      // closed.
      if (n <= 0)
        closed_ = true;
      else
        received_.append(buf, static_cast<std::size_t>(n));
    }
    return received_;
  }
  // Whether the other side closed the connection within `limit`.
  bool closed_within(std::chrono::milliseconds limit) {
    // Waits for a text that is not expected to come, so the wait ends when the connection closes
    // or the time is up.
    read_until("\x01never\x01", limit);
    return closed_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// The Host line must include the port, or the bridge answers 403 before the stream opens.
std::string events_request(const std::string& token, int port) {
  return "GET /events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAccept: text/event-stream\r\n\r\n";
}

TEST_F(HttpBridgeTest, HundredOpenEventStreamsDoNotDelayACall) {
  std::vector<std::unique_ptr<RawConnection>> streams;
  // The requests are sent first and the greetings awaited afterwards, so the hundred streams open
  // side by side.
  for (int i = 0; i < 100; ++i) {
    streams.push_back(std::make_unique<RawConnection>(bridge->port()));
    ASSERT_TRUE(streams.back()->connected());
    ASSERT_TRUE(streams.back()->send(events_request(bridge->token(), bridge->port())));
  }
  for (auto& st : streams) {
    ASSERT_NE(st->read_until(": connected\n\n", 10s).find(": connected"), std::string::npos);
  }
  // Each stream has greeted its client by now, so the count is compared directly without waiting.
  EXPECT_EQ(hub.subscriber_count(), 100u);
  // With the old pool of 64 workers each holding a stream, this call would never have run.
  const auto started = std::chrono::steady_clock::now();
  auto res = invoke("echo", R"({"n":1})", bridge->token());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_LT(took, 2000ms);
  // Dropping the objects closes their sockets, and the bridge has to notice each one and end its
  // subscription.
  streams.clear();
  EXPECT_TRUE(eventually_true([&] { return hub.subscriber_count() == 0; }));
}

TEST_F(HttpBridgeTest, ConnectionsThatSendNoWholeRequestAreDroppedAndHoldNoWorker) {
  // Set before the connections are opened, so the short deadline applies to them.
  bridge->set_request_deadline(400ms);
  std::vector<std::unique_ptr<RawConnection>> silent;
  // These connect and send nothing, not even the start of a request.
  for (int i = 0; i < 100; ++i) {
    silent.push_back(std::make_unique<RawConnection>(bridge->port()));
    ASSERT_TRUE(silent.back()->connected());
  }
  // One that trickles: a byte now and then never makes a whole request.
  RawConnection trickle(bridge->port());
  ASSERT_TRUE(trickle.send("GET / HT"));
  const auto started = std::chrono::steady_clock::now();
  auto res = invoke("echo", "{}", bridge->token());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_LT(took, 2000ms);
  // The added byte still leaves the request line unfinished, and sending it must not keep the
  // connection alive beyond its deadline.
  EXPECT_TRUE(trickle.send("T"));
  EXPECT_TRUE(trickle.closed_within(5s));
  for (auto& c : silent) EXPECT_TRUE(c->closed_within(5s));
  // The closed connections must also leave the bridge's own count, which may happen a moment after
  // the client sees the close.
  EXPECT_TRUE(eventually_true([&] { return bridge->waiting_connections() == 0; }));
}

TEST_F(HttpBridgeTest, EventPayloadKeepsTheEmittersMemberOrder) {
  RawConnection stream(bridge->port());
  ASSERT_TRUE(stream.send(events_request(bridge->token(), bridge->port())));
  ASSERT_NE(stream.read_until(": connected\n\n", 10s).find(": connected"), std::string::npos);
  // The members keep the order stage, item_id, a, which sorting by name would change. The blanks
  // and the line break of the emitted text are gone, so the payload fits on a single data line.
  const std::string payload =
      "{\"stage\":\"done\",\"item_id\":\"i1\",\"a\":{\"z\":1,\"b\":[2,{}]}}";
  app->emit("import-progress",
            "{ \"stage\": \"done\",\n \"item_id\": \"i1\", \"a\": {\"z\": 1, "
            "\"b\": [2, {}]}}");
  const std::string frame = "event: import-progress\ndata: " + payload + "\n\n";
  EXPECT_NE(stream.read_until(frame, 10s).find(frame), std::string::npos);
  EXPECT_EQ(shell::event_payload_text("{\"b\":1,\"a\":2}"), "{\"b\":1,\"a\":2}");
  // Text that is not JSON gives no payload at all.
  EXPECT_EQ(shell::event_payload_text("{nope"), std::nullopt);
}

std::string brotli_decode(const std::string& in) {
  // The decoder needs its output buffer up front, so 64 MiB is the ceiling. Afterwards size holds
  // the decoded length; a larger or broken input gives a text that no asset would equal.
  std::string out(64 << 20, '\0');
  size_t size = out.size();
  if (BrotliDecoderDecompress(in.size(), reinterpret_cast<const uint8_t*>(in.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS)
    return "(not brotli)";
  out.resize(size);
  return out;
}

TEST_F(HttpBridgeTest, AssetsGoOutAsPreparedAndHashedOnesAreCachedForGood) {
  if (!shell::AssetTable::embedded().contains("/index.html")) GTEST_SKIP() << "no interface build";
  // Otherwise the client would unpack bodies by itself and the test could not see the bytes as
  // sent.
  client->set_decompress(false);
  auto page = client->Get("/", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  const std::string etag = page->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());
  // The page may be kept but has to be checked again each time: sending its ETag back gives 304
  // with no body while it is unchanged.
  auto again = client->Get("/", {{"If-None-Match", etag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());

  auto plain_page = client->Get("/");
  ASSERT_TRUE(plain_page);
  // The script's name contains a part that changes with the build, so it is looked up in the page
  // instead of being written here.
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(plain_page->body, m, std::regex("/assets/index-[A-Za-z0-9_-]+\\.js")));
  const std::string script = m.str();

  auto identity = client->Get(script.c_str(), {{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->get_header_value("Content-Encoding"), "");
  // 31536000 seconds are 365 days. Such a long life works because changed content gets a new name,
  // which the page, itself not cached for good, then refers to.
  EXPECT_EQ(identity->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(identity->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

  auto br = client->Get(script.c_str(), {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(br);
  // Brotli is chosen although gzip stands first in the request. Vary keeps a cache from handing
  // this form to a client that cannot read it.
  EXPECT_EQ(br->get_header_value("Content-Encoding"), "br");
  EXPECT_EQ(br->get_header_value("Vary"), "Accept-Encoding");
  EXPECT_LT(br->body.size(), identity->body.size() / 2);
  // Small alone is not enough: unpacked, it must equal the plain script byte for byte.
  EXPECT_EQ(brotli_decode(br->body), identity->body);

  auto gz = client->Get(script.c_str(), {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(gz);
  EXPECT_EQ(gz->get_header_value("Content-Encoding"), "gzip");
  // A gzip stream begins with these two bytes, so the body really is packed and not merely
  // labelled so.
  EXPECT_EQ(gz->body.substr(0, 2), "\x1f\x8b");

  // Answers of calls are never compressed either: on loopback it only costs time.
  auto call = client->Post("/invoke/echo",
                           {{"X-Vantrel-Token", bridge->token()}, {"Accept-Encoding", "gzip, br"}},
                           R"({"text":")" + std::string(100000, 'x') + "\"}", "application/json");
  ASSERT_TRUE(call);
  // The echoed text of 100000 equal letters would shrink to almost nothing, so a body longer than
  // that was sent plain although the client accepts gzip and br.
  EXPECT_EQ(call->get_header_value("Content-Encoding"), "");
  EXPECT_GT(call->body.size(), 100000u);
}

TEST_F(HttpBridgeTest, UnknownFileNamesAreNotFoundAndRoutesGetThePage) {
  if (!shell::AssetTable::embedded().contains("/index.html")) GTEST_SKIP() << "no interface build";
  // A missing script must not be answered with the page, or the browser would try to run HTML as a
  // script. A path such as /projects/42 does get the page.
  auto missing = client->Get("/assets/index-gone1234.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  auto route = client->Get("/projects/42");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->status, 200);
  EXPECT_EQ(route->get_header_value("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(HttpBridgeTest, LargeBodiesAndPipelinedRequestsAreServedWhole) {
  // 3 MB each way takes seconds in the unoptimised sanitizer build on a busy machine.
  client->set_read_timeout(60, 0);
  client->set_write_timeout(60, 0);
  // Past what the gate reads before handing a call on: the worker reads the rest.
  const std::string big = R"({"text":")" + std::string(3 << 20, 'x') + "\"}";
  auto res = invoke("echo", big, bridge->token());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // 3 << 20 is 3145728 letters; the full count coming back shows that neither direction was cut
  // short.
  EXPECT_EQ(common::Json::parse(res->body)["value"]["text"].get<std::string>().size(), 3u << 20);

  // Two calls in one write: both are answered, in order, on the one connection.
  RawConnection c(bridge->port());
  // Builds a complete request with its exact Content-Length, which is what lets the server tell
  // where the first call ends and the second begins.
  auto call = [&](const std::string& n) {
    const std::string body = R"({"n":)" + n + "}";
    return "POST /invoke/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge->port()) +
           "\r\nX-Vantrel-Token: " + bridge->token() +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  ASSERT_TRUE(c.send(call("1") + call("2")));
  const std::string got = c.read_until(R"("value":{"n":2})", 10s);
  // Both answers sit in the one text read from the connection, so their positions show the order
  // in which they were sent.
  const auto first = got.find(R"("value":{"n":1})");
  const auto second = got.find(R"("value":{"n":2})");
  ASSERT_NE(first, std::string::npos) << got;
  ASSERT_NE(second, std::string::npos) << got;
  EXPECT_LT(first, second);
}

// The resident memory of this process, in bytes.
std::size_t resident_bytes() {
  // Linux gives the VmRSS line in kB, hence the factor 1024. "VmRSS:" has six characters; stoul
  // skips the blanks after it and stops at the unit. Without such a line the result is 0, which
  // the memory test rejects.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// Only the head: it announces a body of the given length without sending one. Each line in extra
// has to end with its own line break.
std::string call_head(int port, const std::string& name, const std::string& extra,
                      std::size_t length) {
  return "POST /invoke/" + name + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\n" + extra +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

TEST_F(HttpBridgeTest, ForeignOriginIsForbiddenEvenWithTheToken) {
  const std::string port = std::to_string(bridge->port());
  // Each origin differs in one way: another host, the literal "null", https instead of http,
  // another port, and the right origin with text added, which a comparison of the beginning alone
  // would accept.
  const std::vector<std::string> foreign = {"http://evil.example", "null",
                                            "https://127.0.0.1:" + port, "http://127.0.0.1:1",
                                            "http://127.0.0.1:" + port + ".evil"};
  for (const std::string& origin : foreign) {
    httplib::Headers h{{"X-Vantrel-Token", bridge->token()}, {"Origin", origin}};
    auto res = client->Post("/invoke/echo", h, "{}", "application/json");
    ASSERT_TRUE(res) << origin;
    EXPECT_EQ(res->status, 403) << origin;
    auto events = client->Get(("/events?token=" + bridge->token()).c_str(), {{"Origin", origin}});
    ASSERT_TRUE(events) << origin;
    EXPECT_EQ(events->status, 403) << origin;
  }
  EXPECT_EQ(handler_calls, 0);
  for (const std::string& origin :
       std::vector<std::string>{"http://127.0.0.1:" + port, "http://localhost:" + port}) {
    httplib::Headers h{{"X-Vantrel-Token", bridge->token()}, {"Origin", origin}};
    auto res = client->Post("/invoke/echo", h, R"({"n":1})", "application/json");
    ASSERT_TRUE(res) << origin;
    EXPECT_EQ(res->status, 200) << origin;
  }
  // Just the two accepted origins reached the handler.
  EXPECT_EQ(handler_calls, 2);
}

TEST_F(HttpBridgeTest, RefusalsAreAnsweredFromTheHeadBeforeAnyBody) {
  // The limit depends on the command's name: 1024 bytes for echo and 64 for others, so the table
  // below can go one byte over each.
  bridge->set_body_limit(
      [](std::string_view name) -> std::size_t { return name == "echo" ? 1024 : 64; });
  const int port = bridge->port();
  const std::string token = "X-Vantrel-Token: " + bridge->token() + "\r\n";
  struct Case {
    std::string head;
    std::string status;
  };
  // The lengths 1025 and 65 are one over their limits. A chunked body has no announced length and
  // gets 411, two lengths that disagree get 400, and a request line of 20000 letters gets 431
  // before the head is even complete.
  const std::vector<Case> cases = {
      // A gigabyte announced without a token: refused at once, nothing of it read.
      {call_head(port, "echo", "", std::size_t{1} << 30), "HTTP/1.1 403"},
      {call_head(port, "echo", token + "Origin: http://evil.example\r\n", std::size_t{1} << 30),
       "HTTP/1.1 403"},
      {call_head(port, "echo", token, 1025), "HTTP/1.1 413"},
      {call_head(port, "other", token, 65), "HTTP/1.1 413"},
      {"POST /invoke/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + token +
           "Transfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 411"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Length: 100000000\r\n\r\n",
       "HTTP/1.1 413"},
      {call_head(port, "echo", token + "Content-Length: 3\r\n", 2), "HTTP/1.1 400"},
      {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n", "HTTP/1.1 431"},
  };
  for (const Case& c : cases) {
    RawConnection conn(port);
    ASSERT_TRUE(conn.connected());
    const auto started = std::chrono::steady_clock::now();
    // No body follows, so an answer can only come from the head. A server that waited for the body
    // would miss the time limit below.
    ASSERT_TRUE(conn.send(c.head));
    const std::string got = conn.read_until(c.status, 2s);
    EXPECT_EQ(got.rfind(c.status, 0), 0u) << c.head.substr(0, 60) << " -> " << got.substr(0, 60);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    EXPECT_TRUE(conn.closed_within(2s));
  }
  EXPECT_EQ(handler_calls, 0);
  // At the limit the call is served.
  auto res = invoke("echo", R"({"t":")" + std::string(1024 - 8, 'x') + "\"}", bridge->token());
  // The wrapping {"t":" and "} takes 6 + 2 = 8 bytes, so with 1016 letters the body is exactly
  // 1024 bytes long.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(HttpBridgeTest, DeeplyNestedBodyIsRefusedWithAClearErrorAndRunsNothing) {
  // 100000 arrays inside each other would exhaust the stack of a parser that recurses without a
  // bound.
  const std::string deep =
      R"({"params":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto res = invoke("echo", deep, bridge->token());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  const auto body = common::Json::parse(res->body);
  EXPECT_EQ(body["ok"], false);
  EXPECT_EQ(body["error"], "请求无法读取: JSON 嵌套超过 256 层");
  EXPECT_EQ(body["kind"], "app.invalid_args");
  EXPECT_EQ(body["fields"]["command"], "echo");
  EXPECT_EQ(handler_calls, 0);
  // Cutting one bracket off each end leaves 255 nested arrays, and the object around them makes
  // 256 levels, the deepest that is accepted.
  const std::string at_bound = std::string(256, '[') + std::string(256, ']');
  auto ok = invoke("echo", R"({"params":)" + at_bound.substr(1, 510) + "}", bridge->token());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(HttpBridgeTest, TricklingConnectionsAndHugeUploadsLeaveCallsAnsweringAndMemoryFlat) {
  client->set_read_timeout(10, 0);
  const int port = bridge->port();
  // Warm up, then take the idle size.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(invoke("echo", "{}", bridge->token()));
  // Taken after a few calls, so memory that is set aside once on first use does not count as
  // growth.
  const std::size_t idle = resident_bytes();
  ASSERT_GT(idle, 0u);

  std::atomic<bool> done{false};
  std::atomic<std::size_t> peak{idle};
  // 64 connections without a token, trickling: half a head, half a chunked body after a head.
  std::vector<std::unique_ptr<RawConnection>> tricklers;
  // The even connections send no head at all, only the trickled pieces; the odd ones first send a
  // whole head that announces a chunked body but has no token.
  for (int i = 0; i < 64; ++i) {
    tricklers.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(tricklers.back()->connected());
    if (i % 2 == 1) {
      (void)tricklers.back()->send("POST /invoke/echo HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   std::to_string(port) + "\r\nTransfer-Encoding: chunked\r\n\r\n");
    }
  }
  std::thread trickle([&] {
    while (!done) {
      // Results are ignored, because the bridge may already have closed any of these connections.
      for (auto& t : tricklers) (void)t->send("1\r\na\r\n");
      std::this_thread::sleep_for(100ms);
    }
  });
  // Four uploads of a gigabyte each, without a token (one with a foreign Origin and the
  // token): each writes as fast as the server takes it.
  std::atomic<std::size_t> uploaded{0};
  std::vector<std::thread> uploads;
  for (int u = 0; u < 4; ++u) {
    uploads.emplace_back([&, u] {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<std::uint16_t>(port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return;
      }
      // After a second without progress a blocked send fails, so an upload the server no longer
      // reads ends instead of holding up the join below.
      timeval tv{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      // The fourth upload has the right token but a foreign origin, so it has to be refused for
      // the origin alone.
      const std::string extra =
          u == 3 ? "X-Vantrel-Token: " + bridge->token() + "\r\nOrigin: http://evil.example\r\n"
                 : std::string();
      const std::string head = call_head(port, "echo", extra, std::size_t{1} << 30);
      (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      const std::string chunk(1 << 20, 'x');
      for (std::size_t sent = 0; sent < (std::size_t{1} << 30) && !done;) {
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
        uploaded += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  std::thread sampler([&] {
    while (!done) {
      const std::size_t now = resident_bytes();
      std::size_t seen = peak;
      // Raises peak to now. A failed exchange loads the current peak into seen, and the loop ends
      // once peak is at least now.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(20ms);
    }
  });

  // Calls keep answering within a second, throughout.
  int answered = 0;
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    const auto started = std::chrono::steady_clock::now();
    auto res = invoke("echo", R"({"n":1})", bridge->token());
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_LT(took, 1000ms);
    ++answered;
    std::this_thread::sleep_for(50ms);
  }
  // Set before the joins, because the trickling, uploading and sampling loops run until they see
  // it.
  done = true;
  trickle.join();
  for (auto& t : uploads) t.join();
  sampler.join();
  // Twenty calls in three seconds allow about 150 ms each, the 50 ms pause included.
  EXPECT_GE(answered, 20);
  // The uploads announce 4 GiB together, so keeping their bodies in memory would go far past 100
  // MiB. The client side runs in the same process, and its buffers count as well.
  EXPECT_LT(peak.load() - idle, std::size_t{100} << 20)
      << "idle " << (idle >> 20) << " MiB, peak " << (peak.load() >> 20) << " MiB, uploaded "
      << (uploaded.load() >> 20) << " MiB";
  // Nothing of the refused requests ran.
  EXPECT_EQ(handler_calls, 5 + answered);
}

TEST_F(HttpBridgeTest, AnAuthenticatedBodyThatTricklesIsClosedAtItsDeadlineAndHoldsNoWorker) {
  // The deadline has to cover the body too: these senders have a valid token and a complete head,
  // so they pass the early refusals.
  bridge->set_request_deadline(400ms);
  const int port = bridge->port();
  const std::string token = "X-Vantrel-Token: " + bridge->token() + "\r\n";
  // More slow senders than there are command workers.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 80; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port));
    // The head announces 100 bytes and only the five of {"a": follow, so the body stays
    // unfinished.
    ASSERT_TRUE(slow.back()->send(call_head(port, "echo", token, 100) + "{\"a\":"));
  }
  const auto started = std::chrono::steady_clock::now();
  // This call has to be answered while the eighty unfinished ones are pending or being dropped.
  auto res = invoke("echo", "{}", bridge->token());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);
  for (auto& c : slow) {
    (void)c->send("1");
    // One more byte does not complete the body, so the connection must be closed all the same.
    EXPECT_TRUE(c->closed_within(3s));
  }
  // Only the complete call reached the handler; none of the unfinished bodies was run.
  EXPECT_EQ(handler_calls, 1);
}

}  // namespace

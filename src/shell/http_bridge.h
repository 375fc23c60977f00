// The loopback HTTP side of the browser bridge: assets for anyone on 127.0.0.1, calls and the
// event stream only with the session token, and nothing at all under a foreign Host name or
// from a page of a foreign origin.
//
// A connection holds no worker until it has sent a whole request: one thread watches every
// connection that is new or idle between two requests, and closes one that sends no whole
// request within the request deadline (3 s, and a second more per MiB of body) or stays idle
// past 5 s. Token, Host, Origin and the body's size are judged from the request's head, before
// any of its body is read: a refused request is answered and closed by that thread, so it never
// holds a worker nor has its body kept. A call's body is at most its command's limit, sent
// with a length (never in chunks). Calls and assets then run on 64 command workers; an event
// stream gets a thread of its own, so open streams never take a worker from calls.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "shell/assets.h"
#include "shell/event_hub.h"
#include "shell/reply.h"

namespace httplib {
class ThreadPool;
}

namespace shell {

// What serving asks of the bridge. The executable reaches the HTTP server only through this
// (bridge_module.h opens it), so that a process that never serves never loads the HTTP library.
class BridgeServer {
 public:
  // Routes one call; answers through the reply, from any thread.
  using Caller = std::function<void(const std::string& name, common::Json args, Reply reply)>;
  // The largest body read for a call of `name`.
  using BodyLimit = std::function<std::size_t(std::string_view name)>;

  virtual ~BridgeServer() = default;
  // Binds 127.0.0.1 at `port` (0: any free port).
  virtual common::Status bind(int port) = 0;
  virtual int port() const = 0;
  virtual const std::string& token() const = 0;
  // Serves until stop(); call from one thread after bind().
  virtual void listen() = 0;
  virtual void stop() = 0;
  // The body limit per call (HttpBridge::kDefaultBodyLimit for every name unless set); before
  // listen().
  virtual void set_body_limit(BodyLimit limit) = 0;
};

class HttpBridge final : public BridgeServer {
 public:
  static constexpr std::size_t kDefaultBodyLimit = std::size_t{64} << 20;

  HttpBridge(Caller caller, EventHub& hub, const AssetTable& assets, std::string page_policy);
  ~HttpBridge() override;
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  common::Status bind(int port) override;
  int port() const override { return port_; }
  const std::string& token() const override { return token_; }
  void listen() override;
  void stop() override;
  void set_body_limit(BodyLimit limit) override { body_limit_ = std::move(limit); }

  // Keep-alive comments on the event stream (15 s by default; tests shorten it).
  void set_keep_alive_interval(std::chrono::milliseconds interval) { keep_alive_ = interval; }
  // How long a connection may take to send a whole request (tests shorten it).
  void set_request_deadline(std::chrono::milliseconds deadline);
  // Connections waiting for a whole request (new or idle), for tests.
  std::size_t waiting_connections() const;

 private:
  class Gate;
  class Server;
  struct Verdict;
  void install_routes();
  bool token_ok(std::string_view given) const;
  // What the head at the start of `buf` asks for and whether it is served.
  Verdict judge(const std::string& buf) const;

  Caller caller_;
  EventHub& hub_;
  const AssetTable& assets_;
  const std::string page_policy_;
  std::string token_;
  int port_ = 0;
  BodyLimit body_limit_;
  std::atomic<bool> stopping_{false};
  std::mutex stop_mu_;
  bool stopped_ = false;
  std::chrono::milliseconds keep_alive_{15000};
  std::mutex streams_mu_;
  std::condition_variable streams_cv_;
  std::size_t streams_ = 0;
  // Declared last, destroyed first: they call back into the members above.
  std::unique_ptr<httplib::ThreadPool> workers_;
  std::unique_ptr<Gate> gate_;
  std::unique_ptr<Server> server_;
};

// 256 random bits as 64 lower-case hex digits.
std::string make_session_token();

}  // namespace shell

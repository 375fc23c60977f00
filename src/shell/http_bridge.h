// The loopback HTTP side of the browser bridge: assets for anyone on 127.0.0.1, calls and the
// event stream only with the session token, and nothing at all under a foreign Host name.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "shell/assets.h"
#include "shell/event_hub.h"
#include "shell/reply.h"

namespace httplib {
class Server;
}

namespace shell {

class HttpBridge {
 public:
  // Routes one call; answers through the reply, from any thread.
  using Caller = std::function<void(const std::string& name, common::Json args, Reply reply)>;

  HttpBridge(Caller caller, EventHub& hub, const AssetTable& assets, std::string page_policy);
  ~HttpBridge();
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  // Binds 127.0.0.1 at `port` (0: any free port).
  common::Status bind(int port);
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // Serves until stop(); call from one thread after bind().
  void listen();
  void stop();

  // Keep-alive comments on the event stream (15 s by default; tests shorten it).
  void set_keep_alive_interval(std::chrono::milliseconds interval) { keep_alive_ = interval; }

 private:
  void install_routes();
  bool token_ok(const std::string& given) const;

  Caller caller_;
  EventHub& hub_;
  const AssetTable& assets_;
  const std::string page_policy_;
  std::string token_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::chrono::milliseconds keep_alive_{15000};
  std::unique_ptr<httplib::Server> server_;
};

// 256 random bits as 64 lower-case hex digits.
std::string make_session_token();

}  // namespace shell

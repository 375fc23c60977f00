#include "shell/http_bridge.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <condition_variable>
#include <mutex>

#include "shell/routing.h"

namespace shell {
namespace {

// Each event-stream client holds one worker for as long as it stays connected; the pool is
// large enough that a handful of them never starve calls and asset requests.
constexpr std::size_t kWorkerThreads = 64;

std::string answer_json(bool ok, const std::string& text) {
  if (ok) {
    // `text` is the handler's compact JSON; spliced as a value, not re-parsed.
    return "{\"ok\":true,\"value\":" + (text.empty() ? std::string("null") : text) + "}";
  }
  return to_json_text(common::Json{{"ok", false}, {"error", text}});
}

void send_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(body, "application/json");
}

void forbid(httplib::Response& res) {
  res.status = 403;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content("forbidden", "text/plain; charset=utf-8");
}

// The path part of the raw request target, still percent-encoded.
std::string raw_path(const httplib::Request& req) {
  const std::string& target = req.target.empty() ? req.path : req.target;
  return target.substr(0, target.find_first_of("?#"));
}

struct PendingAnswer {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  std::string text;
};

}  // namespace

std::string make_session_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

HttpBridge::HttpBridge(Caller caller, EventHub& hub, const AssetTable& assets,
                       std::string page_policy)
    : caller_(std::move(caller)),
      hub_(hub),
      assets_(assets),
      page_policy_(std::move(page_policy)),
      token_(make_session_token()),
      server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // Idle keep-alive connections hold a worker until this runs out, shutdown included.
  server_->set_keep_alive_timeout(2);
  // Replies go out in several writes; without this, delayed acknowledgements stall keep-alive calls.
  server_->set_tcp_nodelay(true);
  install_routes();
}

HttpBridge::~HttpBridge() { stop(); }

common::Status HttpBridge::bind(int port) {
  if (token_.empty()) return common::Error{"cannot create the session token"};
  if (port < 0 || port > 65535) return common::Error{"invalid port " + std::to_string(port)};
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return common::Error{"cannot bind 127.0.0.1"};
  } else {
    if (!server_->bind_to_port("127.0.0.1", port)) {
      return common::Error{"cannot bind 127.0.0.1:" + std::to_string(port)};
    }
    port_ = port;
  }
  return common::ok_status();
}

void HttpBridge::listen() {
  if (!stopping_) server_->listen_after_bind();
}

void HttpBridge::stop() {
  stopping_ = true;
  hub_.close();
  server_->stop();
}

bool HttpBridge::token_ok(const std::string& given) const {
  return !token_.empty() && given.size() == token_.size() &&
         CRYPTO_memcmp(given.data(), token_.data(), token_.size()) == 0;
}

void HttpBridge::install_routes() {
  // DNS rebinding: a page of another site that resolves its name to 127.0.0.1 still sends its
  // own Host name, so only the two loopback spellings of our address are served.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    const std::string port = std::to_string(port_);
    if (host == "127.0.0.1:" + port || host == "localhost:" + port) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    forbid(res);
    return httplib::Server::HandlerResponse::Handled;
  });

  server_->Post(R"(/invoke/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    if (!token_ok(req.get_header_value("X-Vantrel-Token"))) return forbid(res);
    const std::string name = percent_decode(raw_path(req).substr(std::string("/invoke/").size()));
    common::Json args;
    if (!req.body.empty()) {
      args = common::Json::parse(req.body, nullptr, false);
      if (args.is_discarded()) {
        return send_json(res, 400, answer_json(false, "invalid JSON in the request body"));
      }
    }

    auto pending = std::make_shared<PendingAnswer>();
    caller_(name, std::move(args), Reply([pending](bool ok, std::string text) {
              {
                std::lock_guard lock(pending->mu);
                pending->done = true;
                pending->ok = ok;
                pending->text = std::move(text);
              }
              pending->cv.notify_all();
            }));
    std::unique_lock lock(pending->mu);
    // Long commands may take minutes; only shutting down ends the wait early.
    while (!pending->cv.wait_for(lock, std::chrono::milliseconds(200),
                                 [&] { return pending->done; })) {
      if (stopping_) {
        return send_json(res, 503, answer_json(false, "the application is shutting down"));
      }
    }
    send_json(res, 200, answer_json(pending->ok, pending->text));
  });

  server_->Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
    if (!token_ok(req.get_param_value("token"))) return forbid(res);
    auto sub = hub_.subscribe();
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    auto opened = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub, opened](size_t, httplib::DataSink& sink) {
          if (!*opened) {
            *opened = true;
            static constexpr char kHello[] = ": connected\n\n";
            return sink.write(kHello, sizeof kHello - 1);
          }
          std::vector<PushedEvent> events;
          if (stopping_ || !hub_.wait(sub, events, keep_alive_)) {
            sink.done();
            return true;
          }
          if (events.empty()) {
            static constexpr char kPing[] = ": keep-alive\n\n";
            return sink.write(kPing, sizeof kPing - 1);
          }
          for (const PushedEvent& e : events) {
            const std::string frame = "event: " + e.name + "\ndata: " + e.data + "\n\n";
            if (!sink.write(frame.data(), frame.size())) return false;
          }
          return true;
        },
        [this, sub](bool) { hub_.unsubscribe(sub); });
  });

  server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    auto served = serve_asset(assets_, raw_path(req), page_policy_);
    if (!served) {
      res.status = 404;
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_content(served.error(), "text/plain; charset=utf-8");
      return;
    }
    for (const auto& [k, v] : served->headers) res.set_header(k, v);
    res.set_content(std::move(served->body), served->content_type);
  });
}

}  // namespace shell

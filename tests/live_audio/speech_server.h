// The loopback speech service (fixtures/speech_server.py) as a child process on 127.0.0.1.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"
#include "net/http.h"
#include "proc_util/process.h"
#include "../support/first_line.h"

namespace testing_support {

class SpeechServer {
 public:
  SpeechServer() {
    proc_util::Command c;
    c.program = "python3";
    c.arg(std::string(VT_SOURCE_DIR) + "/tests/live_audio/fixtures/speech_server.py");
    c.in = proc_util::Stdio::kNull;
    c.out = proc_util::Stdio::kPipe;
    c.err = proc_util::Stdio::kInherit;
    auto child = proc_util::spawn(c);
    if (!child.ok()) throw std::runtime_error(child.error());
    child_ = std::make_unique<proc_util::Child>(std::move(child.value()));
    const std::string line = read_first_line(child_->stdout_fd(), 30000);
    port_ = common::Json::parse(line).at("port").get<int>();
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    net::ClientOptions o;
    o.user_agent = "speech-server-control";
    o.bypass_proxy = true;
    control_ = std::make_unique<net::Client>(o);
  }
  ~SpeechServer() {
    child_->kill_group();
    (void)child_->wait();
  }

  const std::string& base() const { return base_; }
  int port() const { return port_; }

  // The reply to every later request: status, body, content_type, location, size.
  void cue(const common::Json& cue) const { control("cue", cue); }
  void cue_text(const std::string& text) const {
    cue({{"status", 200}, {"body", common::Json{{"text", text}}.dump()}});
  }
  // The requests received since the last call (body decoded), then forgotten.
  struct Seen {
    std::string path;
    common::Json headers;
    std::string body;
  };
  std::vector<Seen> take_requests() const {
    std::vector<Seen> out;
    const common::Json reply = control("requests");
    for (const auto& r : reply["requests"]) {
      Seen s{r["path"], r["headers"], decode(r["body"].get<std::string>())};
      out.push_back(std::move(s));
    }
    return out;
  }

 private:
  common::Json control(const std::string& what, const common::Json& body = common::Json::object()) const {
    net::Request r;
    r.method = "POST";
    r.url = base_ + "/_control/" + what;
    r.body = body.dump();
    r.json_body = true;
    net::TransportError err;
    auto resp = control_->send(r, &err);
    if (!resp) throw std::runtime_error(net::format_transport_error(err));
    return common::Json::parse(resp->body);
  }
  static std::string decode(const std::string& b64) {
    static const std::string chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : b64) {
      auto p = chars.find(c);
      if (p == std::string::npos) continue;
      acc = (acc << 6) | static_cast<unsigned>(p);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(static_cast<char>((acc >> bits) & 0xFF));
      }
    }
    return out;
  }

  std::unique_ptr<proc_util::Child> child_;
  std::unique_ptr<net::Client> control_;
  int port_ = 0;
  std::string base_;
};

}  // namespace testing_support

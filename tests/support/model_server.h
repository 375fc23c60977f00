// The loopback model server (model_server.py) run as a child process on 127.0.0.1: an
// OpenAI-compatible chat-completions endpoint that streams, fails, stalls and answers
// malformed JSON on cue, and counts the calls it gets. Header-only; links vt_net and
// vt_proc_util.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/json.h"
#include "net/http.h"
#include "proc_util/process.h"
#include "first_line.h"

namespace testing_support {

class ModelServer {
 public:
  ModelServer() {
    proc_util::Command c;
    c.program = "python3";
    c.arg(std::string(VT_SOURCE_DIR) + "/tests/support/model_server.py");
    c.in = proc_util::Stdio::kNull;
    c.out = proc_util::Stdio::kPipe;
    c.err = proc_util::Stdio::kInherit;
    auto child = proc_util::spawn(c);
    if (!child.ok()) throw std::runtime_error(child.error());
    child_ = std::make_unique<proc_util::Child>(std::move(child.value()));
    const std::string line = read_first_line(child_->stdout_fd(), 15000);
    port_ = common::Json::parse(line).at("port").get<int>();
    net::ClientOptions o;
    o.user_agent = "model-server-control";
    o.bypass_proxy = true;
    control_ = std::make_unique<net::Client>(o);
  }
  ~ModelServer() {
    child_->kill_group();
    (void)child_->wait();
  }
  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;

  int port() const { return port_; }
  // The base URL a compute plan stores: "http://127.0.0.1:<port>/v1".
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  common::Json control(const std::string& method, const std::string& path,
                       const common::Json& body = common::Json::object()) const {
    net::Request r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(port_) + "/_control/" + path;
    if (method == "POST") {
      r.body = body.dump();
      r.json_body = true;
    }
    net::TransportError err;
    auto resp = control_->send(r, &err);
    if (!resp) throw std::runtime_error(net::format_transport_error(err));
    return common::Json::parse(resp->body);
  }
  void cue(const common::Json& answer) const { control("POST", "cue", answer); }
  void reset() const { control("POST", "reset"); }
  int count() const { return control("GET", "count")["count"].get<int>(); }
  common::Json requests() const { return control("GET", "requests")["requests"]; }

 private:
  std::unique_ptr<proc_util::Child> child_;
  std::unique_ptr<net::Client> control_;
  int port_ = 0;
};

}  // namespace testing_support

// A stand-in server run as a child process on 127.0.0.1: a Python script of the test tree that
// prints {"port": N} as its first line and is steered through /_control/<path>. The loopback
// model, speech and maker-service stand-ins build on it. Header-only; links vt_net and
// vt_proc_util.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "net/http.h"
#include "proc_util/process.h"
#include "first_line.h"

namespace testing_support {

struct ScriptServerOptions {
  std::string script;  // below the source tree, e.g. "tests/support/model_server.py"
  std::vector<std::string> args;
  std::string scheme = "http";
  std::string control_agent;  // the control client's user agent
  int start_timeout_ms = 15000;
  bool stdin_pipe = false;  // the script ends when its standard input closes
};

class ScriptServer {
 public:
  explicit ScriptServer(const ScriptServerOptions& options) {
    proc_util::Command c;
    c.program = "python3";
    c.arg(std::string(VT_SOURCE_DIR) + "/" + options.script);
    for (const auto& a : options.args) c.arg(a);
    c.in = options.stdin_pipe ? proc_util::Stdio::kPipe : proc_util::Stdio::kNull;
    c.out = proc_util::Stdio::kPipe;
    c.err = proc_util::Stdio::kInherit;
    auto child = proc_util::spawn_owned(c);
    if (!child.ok()) throw std::runtime_error(child.error());
    child_ = std::make_unique<proc_util::Child>(std::move(child.value()));
    const std::string line = read_first_line(child_->stdout_fd(), options.start_timeout_ms);
    port_ = common::Json::parse(line).at("port").get<int>();
    base_ = options.scheme + "://127.0.0.1:" + std::to_string(port_);
    net::ClientOptions o;
    o.user_agent = options.control_agent;
    o.bypass_proxy = true;
    control_ = std::make_unique<net::Client>(o);
  }
  ~ScriptServer() {
    child_->kill_group();
    (void)child_->wait();
  }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  const std::string& base() const { return base_; }
  int port() const { return port_; }

  // The control request's decoded JSON answer; a POST carries `body`.
  common::Json control_request(const std::string& method, const std::string& path,
                               const common::Json& body = common::Json::object()) const {
    net::Request r;
    r.method = method;
    r.url = base_ + "/_control/" + path;
    if (method == "POST") {
      r.body = body.dump();
      r.json_body = true;
    }
    net::TransportError err;
    auto resp = control_->send(r, &err);
    if (!resp) throw std::runtime_error(net::format_transport_error(err));
    return common::Json::parse(resp->body);
  }

 private:
  std::unique_ptr<proc_util::Child> child_;
  std::unique_ptr<net::Client> control_;
  int port_ = 0;
  std::string base_;
};

}  // namespace testing_support

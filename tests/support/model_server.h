// The loopback model server (model_server.py) run as a child process on 127.0.0.1: an
// OpenAI-compatible chat-completions endpoint that streams, fails, stalls and answers
// malformed JSON on cue, and counts the calls it gets. Header-only; links vt_net and
// vt_proc_util.
#pragma once

#include <string>

#include "common/json.h"
#include "script_server.h"

namespace testing_support {

class ModelServer : public ScriptServer {
 public:
  ModelServer() : ScriptServer(options()) {}

  // The base URL a compute plan stores: "http://127.0.0.1:<port>/v1".
  std::string base_url() const { return base() + "/v1"; }

  common::Json control(const std::string& method, const std::string& path,
                       const common::Json& body = common::Json::object()) const {
    return control_request(method, path, body);
  }
  void cue(const common::Json& answer) const { control("POST", "cue", answer); }
  void reset() const { control("POST", "reset"); }
  int count() const { return control("GET", "count")["count"].get<int>(); }
  common::Json requests() const { return control("GET", "requests")["requests"]; }

 private:
  static ScriptServerOptions options() {
    ScriptServerOptions o;
    o.script = "tests/support/model_server.py";
    o.control_agent = "model-server-control";
    return o;
  }
};

}  // namespace testing_support

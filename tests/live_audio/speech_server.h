// The loopback speech service (fixtures/speech_server.py) as a child process on 127.0.0.1.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "../support/script_server.h"

namespace testing_support {

class SpeechServer : public ScriptServer {
 public:
  SpeechServer() : ScriptServer(options()) {}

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
  static ScriptServerOptions options() {
    ScriptServerOptions o;
    o.script = "tests/live_audio/fixtures/speech_server.py";
    o.control_agent = "speech-server-control";
    o.start_timeout_ms = 30000;
    return o;
  }
  common::Json control(const std::string& what, const common::Json& body = common::Json::object()) const {
    return control_request("POST", what, body);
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
};

}  // namespace testing_support

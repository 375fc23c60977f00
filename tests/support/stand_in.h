// The maker-service stand-in (maker_stand_in.py) run as a child process on 127.0.0.1, and the
// test PKI it serves HTTPS with: a CA and a server certificate for 127.0.0.1 made by openssl
// at test time. Header-only; links vt_net and vt_proc_util.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"
#include "proc_util/process.h"
#include "script_server.h"

namespace testing_support {

inline void run_or_throw(const std::vector<std::string>& argv) {
  proc_util::Command c;
  c.program = argv[0];
  for (std::size_t i = 1; i < argv.size(); ++i) c.arg(argv[i]);
  c.in = proc_util::Stdio::kNull;
  c.out = c.err = proc_util::Stdio::kPipe;
  auto r = proc_util::run(c);
  if (!r.ok() || !r->status.success())
    throw std::runtime_error("failed: " + argv[0] + " " + (r.ok() ? r->err : r.error()));
}

// A CA and a certificate for 127.0.0.1 and localhost, signed by it.
struct TestPki {
  std::filesystem::path ca_cert, server_cert, server_key;
  explicit TestPki(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    ca_cert = dir / "ca.pem";
    server_cert = dir / "server.pem";
    server_key = dir / "server.key";
    const auto ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "ext.cnf";
    run_or_throw({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                  "-nodes", "-keyout", ca_key.string(), "-out", ca_cert.string(), "-days", "2",
                  "-subj", "/CN=Vantrel Test CA"});
    run_or_throw({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-keyout", server_key.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"});
    {
      FILE* f = std::fopen(ext.c_str(), "w");
      std::fputs("subjectAltName=IP:127.0.0.1,DNS:localhost\n", f);
      std::fclose(f);
    }
    run_or_throw({"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca_cert.string(), "-CAkey",
                  ca_key.string(), "-CAcreateserial", "-out", server_cert.string(), "-days", "2",
                  "-extfile", ext.string()});
  }
};

class StandIn : public ScriptServer {
 public:
  // Plain http, or https with the given PKI.
  explicit StandIn(const TestPki* pki = nullptr) : ScriptServer(options(pki)) {}

  common::Json control(const std::string& path, const common::Json& body = common::Json::object()) const {
    return control_request("POST", path, body);
  }
  std::string mailed_code(const std::string& email) const {
    auto j = control("mail?email=" + email);
    return j["code"].is_string() ? j["code"].get<std::string>() : "";
  }
  common::Json requests() const { return control("requests")["requests"]; }
  std::vector<common::Json> requests_to(const std::string& path) const {
    std::vector<common::Json> out;
    for (const auto& r : requests())
      if (r["path"] == path) out.push_back(r);
    return out;
  }
  void cue(const std::string& path, common::Json answer) const {
    answer["path"] = path;
    control("cue", answer);
  }

 private:
  static ScriptServerOptions options(const TestPki* pki) {
    ScriptServerOptions o;
    o.script = "tests/support/maker_stand_in.py";
    if (pki != nullptr) {
      o.args = {"--https", "--cert", pki->server_cert.string(), "--key", pki->server_key.string()};
      o.scheme = "https";
    }
    o.control_agent = "stand-in-control";
    o.stdin_pipe = true;
    return o;
  }
};

}  // namespace testing_support

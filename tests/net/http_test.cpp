/*
 * Exercises the HTTP client against local servers and checks what a caller sees: a reply with a
 * status, or an empty result with the causes left in the TransportError. Tests that send start
 * from opts() and, where needed, cue the server's behaviour for a path first. The CA file and the
 * proxies are passed through process-wide environment variables, so these tests must not run
 * alongside others in one process.
 */
#include <gtest/gtest.h>

#include "net/http.h"
#include "../support/maker_env.h"
#include "../support/model_server.h"
#include "../support/stand_in.h"

namespace {

using namespace testing_support;

// The machine's own proxy settings are kept out through bypass_proxy; the proxy test switches that
// off again.
net::ClientOptions opts() {
  net::ClientOptions o;
  o.user_agent = "test";
  o.connect_timeout_ms = 2000;
  o.timeout_ms = 3000;
  o.bypass_proxy = true;
  return o;
}

TEST(Http, DisplayUrlDropsUserInfoAndQuery) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://u:p@h.example:8443/a/b?token=x#f", "https://h.example:8443/a/b"},
      {"http://127.0.0.1:9/v1/x", "http://127.0.0.1:9/v1/x"},
      {"not a url?secret=1", "not a url"},
  };
  // Text that is no URL keeps what stands before the question mark, so "not a url?secret=1" still
  // loses its secret.
  for (const auto& c : cases) EXPECT_EQ(net::display_url(c.in), c.want);
}

TEST(Http, FormatTransportErrorListsEachCauseOnce) {
  // The first cause repeats the message, the blank is dropped and the second b is a repeat, which
  // leaves two parts.
  EXPECT_EQ(net::format_transport_error({"a", {"a", "", "b", "b"}}), "a | b");
}

TEST(Http, HttpsWithTheTestCaAndNoRedirects) {
  MakerEnv env;
  TestPki pki(env.root() / "pki");
  StandIn server(&pki);
  net::Client client(opts());
  net::Request req;
  req.url = server.base() + "/v1/health";
  net::TransportError err;
  EXPECT_FALSE(client.send(req, &err)) << "the system roots do not know the test CA";
  // The client built above is used again, so the variable has to take effect on a later send, not
  // just at construction.
  setenv("VANTREL_TLS_CA_FILE", pki.ca_cert.c_str(), 1);
  auto ok = client.send(req, &err);
  ASSERT_TRUE(ok) << net::format_transport_error(err);
  EXPECT_EQ(ok->status, 200);

  server.cue("/moved", {{"status", 302}, {"body", {{"ok", false}}}});
  req.url = server.base() + "/moved";
  auto moved = client.send(req, &err);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302) << "a redirect is answered, not followed";
  unsetenv("VANTREL_TLS_CA_FILE");
}

TEST(Http, StallsTimeOutAndDropsAreTransportErrors) {
  MakerEnv env;
  StandIn server;
  net::ClientOptions o = opts();
  // Cut from 3000 so that the stall outlasts the limit.
  o.timeout_ms = 500;
  net::Client client(o);
  server.cue("/v1/health", {{"stall", 2}});
  net::Request req;
  req.url = server.base() + "/v1/health";
  net::TransportError err;
  EXPECT_FALSE(client.send(req, &err));
  EXPECT_FALSE(err.causes.empty());
  server.cue("/v1/health", {{"drop", true}});
  EXPECT_FALSE(client.send(req, &err));
  req.url = "ftp://127.0.0.1/x";
  EXPECT_FALSE(client.send(req, &err)) << "only http and https";
}

TEST(Http, BuildRefusesAnUnreadableCaFile) {
  setenv("VANTREL_TLS_CA_FILE", "/nonexistent/ca.pem", 1);
  EXPECT_FALSE(net::build_client(opts()).ok());
  unsetenv("VANTREL_TLS_CA_FILE");
}

// The proxy variables of the environment, pointed at a recording server, for one test.
class ProxyEnv {
 public:
  explicit ProxyEnv(const std::string& url) {
    for (const char* n : kNames) setenv(n, url.c_str(), 1);
    // An exemption list could keep the public name below away from the proxy.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
  }
  ~ProxyEnv() {
    for (const char* n : kNames) unsetenv(n);
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY"};
};

TEST(Http, LoopbackHostsNeverGoThroughAnEnvironmentProxy) {
  ModelServer target;
  ModelServer proxy;
  net::ClientOptions o = opts();
  o.bypass_proxy = false;  // whatever a client asks, a loopback host is reached directly
  ProxyEnv env(proxy.base());
  net::Client client(o);
  net::Request req;
  req.method = "POST";
  req.json_body = true;
  req.body = R"({"model":"m","messages":[]})";
  net::TransportError err;
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    req.url = "http://" + host + target.base().substr(target.base().rfind(':')) +
              "/v1/chat/completions";
    auto r = client.send(req, &err);
    ASSERT_TRUE(r) << net::format_transport_error(err);
    EXPECT_EQ(r->status, 200) << host;
  }
  EXPECT_EQ(target.count(), 2);
  EXPECT_EQ(proxy.count(), 0);

  // The proxy in the environment is live: a public name goes through it (and no further).
  req.url = "http://models.example.test" + target.base().substr(target.base().rfind(':')) +
            "/v1/chat/completions";
  auto r = client.send(req, &err);
  ASSERT_TRUE(r) << net::format_transport_error(err);
  // Names under .test do not resolve publicly, so the reply has to come from the proxy; the
  // unchanged target count shows it was not passed on.
  EXPECT_EQ(proxy.count(), 1);
  EXPECT_EQ(target.count(), 2);
}

}  // namespace

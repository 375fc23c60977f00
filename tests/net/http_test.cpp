#include <gtest/gtest.h>

#include "net/http.h"
#include "../support/maker_env.h"
#include "../support/stand_in.h"

namespace {

using namespace testing_support;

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
  for (const auto& c : cases) EXPECT_EQ(net::display_url(c.in), c.want);
}

TEST(Http, FormatTransportErrorListsEachCauseOnce) {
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

}  // namespace

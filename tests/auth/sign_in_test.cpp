/*
 * Drives the sign-in, account sync, managed compute and gateway choice code against a local HTTP
 * server. A test signs in by requesting a code, reading the mailed one from the server and
 * verifying it, then checks both the saved account state and the requests the server received.
 * Cued replies and server controls force refusals, expiry and countries. The pinned address, the
 * saved state and the route cache are shared between calls, so the order in which a test sets,
 * clears and reads them decides which gateway is used.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../support/expect_kind.h"
#include "../support/maker_env.h"
#include "../support/stand_in.h"
#include "auth/account.h"
#include "auth/gateway.h"
#include "auth/gateway_rules.h"
#include "auth/managed.h"
#include "auth/sign_in.h"
#include "platform/data_dir.h"

namespace {

using testing_support::MakerEnv;
using testing_support::StandIn;

// A stand-in, pinned as the gateway through PM_API_BASE_URL.
struct Service {
  // Members are built in this order and destroyed in reverse, so the server goes away while the
  // environment still exists.
  MakerEnv env;
  StandIn server;
  Service() {
    setenv("PM_API_BASE_URL", server.base().c_str(), 1);
    // The route cache lives outside the saved state, so a gateway resolved by an earlier test
    // would otherwise still be answered here.
    auth::geo_route_cache_clear();
  }
  // The variable belongs to the whole process; left set, it would pin later tests to a server that
  // is gone.
  ~Service() { unsetenv("PM_API_BASE_URL"); }
  // Runs the whole code exchange and leaves the session in the saved state, which the tests then
  // load. Failures are recorded with EXPECT, which does not stop the caller, so a failed sign-in
  // returns a default status instead of reading a value that is not there.
  auth::LocalAuthStatus sign_in(const std::string& email = "ada@uni.edu") {
    auto sent = auth::send_otp({.email = email});
    EXPECT_TRUE(sent.ok()) << sent.error();
    // The blanks around the code check that verification trims it before it is compared.
    auto st = auth::verify_otp({.email = email, .token = " " + server.mailed_code(email) + " "});
    EXPECT_TRUE(st.ok()) << st.error();
    return st.ok() ? st.value() : auth::LocalAuthStatus{};
  }
};

TEST(SignIn, CodeSignInStoresTheSessionOwnerOnly) {
  Service s;
  auto st = s.sign_in();
  EXPECT_TRUE(st.logged_in);
  EXPECT_EQ(st.email.value_or(""), "ada@uni.edu");
  EXPECT_EQ(st.account["plan"], "scholar");
  auto saved = auth::load_persisted_state();
  EXPECT_EQ(saved.token_gateway, s.server.base());
  // The gateway that sent the code is remembered between the two steps; once the code is verified
  // it is emptied and the session's own gateway takes over.
  EXPECT_EQ(saved.pending_otp_gateway, "");
  EXPECT_FALSE(saved.refresh_token.empty());
  EXPECT_EQ(testing_support::mode_of(s.env.data_dir() / "account.secret.json"), 0600u);
  auto verify = s.server.requests_to("/v1/auth/verify-otp");
  // ASSERT rather than EXPECT, because the lines below index the first request and must not run on
  // an empty list.
  ASSERT_EQ(verify.size(), 1u);
  // The server records the request body as text, so it is parsed again to look at the fields.
  auto body = common::Json::parse(verify[0]["body"].get<std::string>());
  EXPECT_EQ(body["platform"], "linux");
  EXPECT_EQ(body["edition"], "vantrel");
  EXPECT_EQ(body["app_version"], "0.1.2");
  EXPECT_EQ(body["device_fingerprint_hash"].get<std::string>().size(), 64u);
  EXPECT_EQ(verify[0]["user_agent"], "Vantrel-Desktop/0.1.2");
  // No token in the status the interface gets.
  const std::string answer = auth::to_json(st).dump();
  // Searching the serialized status catches a token at any depth or under any key. An empty token
  // would be found at position 0 and fail the check, so it cannot pass by accident.
  EXPECT_EQ(answer.find(saved.access_token), std::string::npos);
  EXPECT_EQ(answer.find(saved.refresh_token), std::string::npos);
}

TEST(SignIn, RefusalsAndCuesGiveTheirTexts) {
  Service s;
  // A refusal carries the kind of the step refused, the service's message (if any) as its detail
  // and its status; the text is the service's message as it came.
  struct Case {
    common::Json cue;
    std::string kind;
    std::string detail;  // the kind's detail if any, or the whole text when there is no kind
  } cases[] = {
      {{{"status", 429}, {"body", {{"ok", false}, {"message", "请求过于频繁"}}}},
       "auth.rate_limited",
       "请求过于频繁"},
      {{{"status", 429}, {"body", {{"ok", false}}}}, "auth.rate_limited", ""},
      {{{"status", 403}, {"body", {{"ok", false}, {"message", "邮箱不可用"}}}},
       "auth.send_code_failed",
       "邮箱不可用"},
      {{{"status", 400}, {"body", {{"ok", false}, {"message", "邮箱格式不正确"}}}},
       "auth.send_code_failed",
       "邮箱格式不正确"},
      {{{"status", 500}, {"body", {{"ok", false}, {"message", "服务器内部错误"}}}},
       "auth.send_code_failed",
       "服务器内部错误"},
      {{{"status", 200}, {"body", {{"ok", false}}}}, "auth.send_code_failed", ""},
      // An empty or blank message is no message: the refusal's own kind and words.
      {{{"status", 400}, {"body", {{"message", ""}}}}, "auth.send_code_failed", ""},
      {{{"status", 400}, {"body", {{"message", "  \t "}}}}, "auth.send_code_failed", ""},
      {{{"status", 429}, {"body", {{"message", "   "}}}}, "auth.rate_limited", ""},
  };
  for (const auto& c : cases) {
    // Each round sets its reply before the call, since the reply has to be waiting when the
    // request arrives.
    s.server.cue("/v1/auth/send-otp", c.cue);
    auto r = auth::send_otp({.email = "ada@uni.edu"});
    ASSERT_FALSE(r.ok());
    EXPECT_KIND(
        r, c.kind,
        c.detail.empty() ? common::ErrorFields{} : common::ErrorFields{{"detail", c.detail}});
    // The full error text is compared only where the service gave a message; without one the text
    // is the client's own and just the kind is pinned.
    if (!c.detail.empty()) {
      EXPECT_EQ(r.error(), c.detail) << "the service's message as it came";
    }
  }
  s.server.cue("/v1/auth/send-otp", {{"status", 200}, {"body", {{"sent", true}}}});
  auto bare = auth::send_otp({.email = "ada@uni.edu"});
  ASSERT_TRUE(bare.ok()) << "200 without ok is accepted";
  // A missing message stays absent rather than turning into an empty string, so the interface can
  // tell the two apart.
  EXPECT_EQ(bare->message, std::nullopt);
  // The service's words on a sent code are passed on; anything else of its reply is not.
  s.server.cue("/v1/auth/send-otp",
               {{"status", 200}, {"body", {{"ok", true}, {"message", "验证码已发送"}, {"ttl", 60}}}});
  auto worded = auth::send_otp({.email = "ada@uni.edu"});
  ASSERT_TRUE(worded.ok()) << worded.error();
  // Comparing the whole dump, not one field, makes an extra key such as the reply's `ttl` fail the
  // test.
  EXPECT_EQ(auth::to_json(*worded).dump(), R"({"message":"验证码已发送"})");
  s.server.cue("/v1/auth/send-otp", {{"status", 200}, {"body", {{"ok", true}, {"message", 7}}}});
  auto numbered = auth::send_otp({.email = "ada@uni.edu"});
  ASSERT_TRUE(numbered.ok()) << numbered.error();
  EXPECT_EQ(numbered->message, std::nullopt) << "a message that is not text is none";

  // No reply is cued here, so the refusal and its text come from the server's own check of the
  // code.
  auto wrong = auth::verify_otp({.email = "ada@uni.edu", .token = "000000x"});
  EXPECT_KIND(wrong, "auth.code_rejected", {{"detail", "验证码错误或已过期"}});

  // A refused code without the service's message, and a limit while checking one.
  s.server.cue("/v1/auth/verify-otp", {{"status", 400}, {"body", {{"ok", false}}}});
  EXPECT_KIND(auth::verify_otp({.email = "ada@uni.edu", .token = "000000x"}), "auth.verify_failed");
  s.server.cue("/v1/auth/verify-otp",
               {{"status", 400}, {"body", {{"ok", false}, {"message", " "}}}});
  EXPECT_KIND(auth::verify_otp({.email = "ada@uni.edu", .token = "000000x"}), "auth.verify_failed");
  s.server.cue("/v1/auth/send-otp", {{"status", 429}, {"body", {{"message", " "}}}});
  auto blank_limit = auth::send_otp({.email = "ada@uni.edu"});
  EXPECT_KIND(blank_limit, "auth.rate_limited", {{"detail", ""}});
  s.server.cue("/v1/auth/verify-otp",
               {{"status", 429}, {"body", {{"ok", false}, {"message", "请稍后再试"}}}});
  EXPECT_KIND(auth::verify_otp({.email = "ada@uni.edu", .token = "000000x"}), "auth.rate_limited",
              {{"detail", "请稍后再试"}});
}

TEST(SignIn, HtmlErrorPageIsNotJsonAndNotRetried) {
  Service s;
  s.server.cue("/v1/auth/send-otp", {{"status", 500}, {"raw", "<html>oops</html>"}});
  // Called below the sign-in layer to show its contract: an HTTP error status is still an ok
  // result, and the caller must look at `status`. Only the body is replaced, by an object with
  // `ok` false and a fixed message, so callers can read fields without caring that the page was
  // HTML.
  auto r = auth::api_post_json(s.server.base(), "/v1/auth/send-otp", "", {{"email", "a@b.c"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().status, 500);
  EXPECT_EQ(r.value().body, (common::Json{{"ok", false}, {"message", "服务端返回非 JSON 响应"}}));
  // One recorded request proves that a 500 is not retried; a second attempt would also have
  // reached the server and been counted.
  EXPECT_EQ(s.server.requests_to("/v1/auth/send-otp").size(), 1u);
}

TEST(SignIn, UnreachablePinnedGatewayFailsWithTheUrlAndNoSecret) {
  MakerEnv env;
  // Loopback port 9 normally has no listener, so the connection fails without leaving the machine.
  // The user and password in the address are there to be looked for in the error.
  setenv("PM_API_BASE_URL", "http://user:pw@127.0.0.1:9", 1);
  auto r = auth::send_otp({.email = "ada@uni.edu"});
  // Unset before the assertions, because a failing ASSERT returns at once and would leave the
  // address pinned for later tests.
  unsetenv("PM_API_BASE_URL");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_kind(), "auth.unreachable") << r.error();
  EXPECT_EQ(common::error_field(r.failure().kind.fields, "url"),
            "http://127.0.0.1:9/v1/auth/send-otp");
  EXPECT_FALSE(common::error_field(r.failure().kind.fields, "detail").empty());
  EXPECT_EQ(r.error().find("pw"), std::string::npos);
}

TEST(SignIn, OverrideSwitchesModeAndNeedsAWebAddress) {
  Service s;
  // The pin is lifted so that the override passed with the request is what selects the gateway.
  unsetenv("PM_API_BASE_URL");
  auto r = auth::send_otp({.email = "ada@uni.edu", .api_base_url = s.server.base() + "/"});
  ASSERT_TRUE(r.ok()) << r.error();
  auto saved = auth::load_persisted_state();
  EXPECT_EQ(saved.gateway_mode, "manual");
  // The slash added to the override is gone in the saved form, so paths can be appended without
  // doubling it.
  EXPECT_EQ(saved.api_base_url, s.server.base());
  EXPECT_EQ(saved.pending_otp_gateway, s.server.base());

  s.server.cue("/v1/auth/send-otp", {{"status", 429}, {"body", {{"message", "慢一点"}}}});
  // The word is recognised after trimming, dropping the slash and ignoring case: "  AUTO/ "
  // becomes "auto", which switches the mode back and empties the saved address.
  auto back = auth::send_otp({.email = "ada@uni.edu", .api_base_url = "  AUTO/ "});
  EXPECT_FALSE(back.ok());
  saved = auth::load_persisted_state();
  EXPECT_EQ(saved.gateway_mode, "auto") << "saved even though the service refused";
  EXPECT_EQ(saved.api_base_url, "");

  auto ftp = auth::send_otp({.email = "ada@uni.edu", .api_base_url = "ftp://x"});
  ASSERT_FALSE(ftp.ok());
  EXPECT_EQ(ftp.error_kind(), "auth.gateway_not_url");
}

// A gateway is checked before it is stored, in both steps of the exchange. If it were stored
// first, one mistyped address would make later requests without an override fail too.
TEST(SignIn, RefusedGatewayOfACodeRequestIsNeverSaved) {
  Service s;
  unsetenv("PM_API_BASE_URL");
  ASSERT_TRUE(auth::send_otp({.email = "ada@uni.edu", .api_base_url = s.server.base()}).ok());
  // The raw file is kept for comparison, so a change to any field shows, not just one to the
  // gateway.
  const auto before =
      platform::read_file(platform::pm_home_dir() / "account.secret.json").value_or("");
  // Both addresses use plain http outside the machine itself; a private network address is refused
  // just like a public name.
  for (const char* gw : {"http://gateway.example", "http://10.0.0.8:8080"}) {
    auto r = auth::send_otp({.email = "ada@uni.edu", .api_base_url = gw});
    ASSERT_FALSE(r.ok()) << gw;
    EXPECT_EQ(r.error_kind(), "auth.gateway_insecure");
    // The code is arbitrary: the kind expected below is about the gateway, so the address is
    // judged before the code matters.
    auto v = auth::verify_otp({.email = "ada@uni.edu", .token = "123456", .api_base_url = gw});
    ASSERT_FALSE(v.ok()) << gw;
    EXPECT_EQ(v.error_kind(), "auth.gateway_insecure");
  }
  EXPECT_EQ(platform::read_file(platform::pm_home_dir() / "account.secret.json").value_or(""),
            before)
      << "the account file keeps the gateway that works";
  // Without an override this request depends on the saved gateway, so it would fail if a refused
  // address had replaced it.
  auto again = auth::send_otp({.email = "ada@uni.edu"});
  EXPECT_TRUE(again.ok()) << "later requests are not refused: " << again.error();
}

TEST(SignIn, SetGatewayChecksTheScheme) {
  Service s;
  struct Case {
    std::string url;
    std::string kind;
  } cases[] = {{"ftp://x", "auth.gateway_not_url"},
               {"HTTPS://x.example", "auth.gateway_not_url"},
               {"http://gateway.example", "auth.gateway_insecure"}};
  for (const auto& c : cases) {
    auto r = auth::set_api_base_url({.url = c.url});
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error_kind(), c.kind);
  }
  auto ok = auth::set_api_base_url({.url = "https://gw.example/"});
  ASSERT_TRUE(ok.ok());
  // The choice is saved, without its final slash, even while the environment variable pins another
  // gateway.
  EXPECT_EQ(auth::load_persisted_state().api_base_url, "https://gw.example");
}

TEST(SignIn, SyncRenewsARefusedAccessTokenWithTheRefreshToken) {
  Service s;
  s.sign_in();
  const auto before = auth::load_persisted_state();
  // The server now refuses the access token but still honours the refresh token, which is what
  // sends sync down the renewal path.
  s.server.control("expire_tokens");
  auto st = auth::sync_account();
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_TRUE(st.value().logged_in);
  const auto after = auth::load_persisted_state();
  // Renewal replaces both tokens, so both have to be saved; keeping the old refresh token would
  // lose the new pair's half.
  EXPECT_NE(after.access_token, before.access_token);
  EXPECT_NE(after.refresh_token, before.refresh_token);
  EXPECT_EQ(s.server.requests_to("/v1/auth/refresh").size(), 1u);
  // The count includes the refused sync. Total traffic is one sync and one refresh, so the status
  // returned above was obtained without repeating the sync.
  EXPECT_EQ(s.server.requests_to("/v1/account/sync").size(), 1u) << "not sent again after renewal";

  // A refused renewal keeps the tokens and gives the service's text.
  s.server.control("expire_tokens");
  s.server.cue("/v1/auth/refresh", {{"status", 401}, {"body", {{"message", "刷新令牌无效"}}}});
  auto refused = auth::sync_account();
  ASSERT_FALSE(refused.ok());
  EXPECT_KIND(refused, "auth.renewal_refused", {{"detail", "刷新令牌无效"}});
  // The stored token is unchanged, so a refused renewal by itself does not sign the user out.
  EXPECT_EQ(auth::load_persisted_state().access_token, after.access_token);

  // Without a message, the refused renewal says so in its own words.
  s.server.control("expire_tokens");
  s.server.cue("/v1/auth/refresh", {{"status", 401}, {"body", {{"message", "  "}}}});
  auto blank = auth::sync_account();
  EXPECT_KIND(blank, "auth.renewal_refused", {{"detail", ""}});
  // A server error on renewal is no refusal of the tokens.
  s.server.control("expire_tokens");
  s.server.cue("/v1/auth/refresh", {{"status", 503}, {"body", {{"ok", false}}}});
  EXPECT_KIND(auth::sync_account(), "auth.sync_failed");
}

TEST(SignIn, SyncFailsAtOnceOnAServerError) {
  Service s;
  s.sign_in();
  // A server error says nothing about the token, so sync reports it without trying a renewal; the
  // empty refresh list below proves that.
  s.server.cue("/v1/account/sync", {{"status", 500}, {"body", {{"ok", false}}}});
  auto r = auth::sync_account();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_kind(), "auth.sync_failed");
  EXPECT_TRUE(s.server.requests_to("/v1/auth/refresh").empty());
}

TEST(SignIn, SyncSignedOutSendsNothing) {
  Service s;
  auto r = auth::sync_account();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().logged_in);
  // The list covers every path, so this also rules out a refresh or a gateway probe.
  EXPECT_TRUE(s.server.requests().empty());
}

TEST(SignIn, LogoutClearsTheSessionAndKeepsTheGatewayChoice) {
  Service s;
  s.sign_in();
  auto st = auth::logout();
  ASSERT_TRUE(st.ok());
  EXPECT_FALSE(st.value().logged_in);
  auto saved = auth::load_persisted_state();
  EXPECT_EQ(saved.access_token, "");
  EXPECT_EQ(saved.refresh_token, "");
  EXPECT_EQ(saved.token_gateway, "");
  // Cleared account data is JSON null, not an empty object, so code that reads it can tell that
  // there is no account.
  EXPECT_TRUE(saved.cached_account.is_null());
  // Logout rewrites the file, and the rewrite must keep it readable and writable by the owner
  // alone.
  EXPECT_EQ(testing_support::mode_of(s.env.data_dir() / "account.secret.json"), 0600u);
}

TEST(SignIn, JwtExpiry) {
  // Encodes text as URL-safe base64, the form of a JWT's parts, so the claims below can stay
  // readable. Three bytes make 24 bits, written as four 6-bit characters from the highest down.
  auto b64 = [](const std::string& s, bool pad) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Written as `i + 2 < size` because `size - 2` would wrap around for texts shorter than two
    // bytes.
    for (; i + 2 < s.size(); i += 3) {
      unsigned v =
          (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8 | (unsigned char)s[i + 2];
      for (int k = 3; k >= 0; --k) out += a[(v >> (6 * k)) & 63];
    }
    // One leftover byte gives two characters and two give three. `{"exp":-5}` has 10 bytes: nine
    // fill three groups, and the last, `}` (0x7D), gives 31 and 16, that is "fQ".
    if (i < s.size()) {
      unsigned v =
          (unsigned char)s[i] << 16 | (i + 1 < s.size() ? (unsigned char)s[i + 1] << 8 : 0);
      out += a[(v >> 18) & 63];
      out += a[(v >> 12) & 63];
      if (i + 1 < s.size()) out += a[(v >> 6) & 63];
      if (pad) out += (i + 1 < s.size()) ? "=" : "==";
    }
    return out;
  };
  // The expiry is read from the second part alone: a token without a signature still gives -5, so
  // this is no proof that a token is valid. No result is expected without a dot, for undecodable
  // text, or for an expiry that is a fraction, a string or 9223372036854775808, one more than a
  // signed 64-bit number can hold.
  struct Case {
    std::string token;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"h." + b64(R"({"exp":1700000000})", false) + ".s", 1700000000},
      {"h." + b64(R"({"exp":1700000000})", true) + ".s", 1700000000},
      {"h." + b64(R"({"exp":-5})", false), -5},
      {"nodots", std::nullopt},
      {"h." + b64(R"({"exp":1700000000.5})", false) + ".s", std::nullopt},
      {"h." + b64(R"({"exp":"1"})", false) + ".s", std::nullopt},
      {"h." + b64(R"({"exp":9223372036854775808})", false) + ".s", std::nullopt},
      {"h.!!!.s", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::jwt_exp_epoch(c.token), c.want) << c.token;
}

TEST(ManagedCompute, SignedOutAsksToSignIn) {
  // With no saved session the answer needs no server, so the bare environment is enough.
  MakerEnv env;
  auto r = auth::get_managed_compute_credentials(false);
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "auth.not_signed_in");
}

TEST(ManagedCompute, CallsGoToTheGatewayLlmPathAndRenewNearExpiry) {
  Service s;
  // Set before signing in, since the lifetime is given to a token when it is issued. 151 seconds
  // leaves 31 above the 120-second renewal limit, enough for a slow run.
  s.server.control("set", {{"token_ttl", 121 + 30}});
  s.sign_in();
  auto fresh = auth::get_managed_compute_credentials(false);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(fresh.value().base_url, s.server.base() + "/v1/llm");
  EXPECT_EQ(fresh.value().access_token, auth::load_persisted_state().access_token);
  EXPECT_TRUE(s.server.requests_to("/v1/auth/refresh").empty()) << "far enough from expiry";

  s.server.control("set", {{"token_ttl", 3600}});
  s.server.control("expire_tokens");
  // Short enough to be inside the limit at once: the token from the next sign-in has at most 100
  // seconds left, below 120.
  s.server.control("set", {{"token_ttl", 100}});
  s.sign_in("bob@uni.edu");  // a token that expires within 120 s
  // Raised again before the call, so that the renewed token is issued with a long life and not the
  // short one.
  s.server.control("set", {{"token_ttl", 3600}});
  const auto old_token = auth::load_persisted_state().access_token;
  auto renewed = auth::get_managed_compute_credentials(false);
  ASSERT_TRUE(renewed.ok()) << renewed.error();
  EXPECT_NE(renewed.value().access_token, old_token);
  // Accepts either route to a new token: the check fails only if neither a refresh nor a sync was
  // requested.
  EXPECT_FALSE(s.server.requests_to("/v1/auth/refresh").empty() &&
               s.server.requests_to("/v1/account/sync").empty());

  // The stand-in's chat endpoint accepts the answered token.
  net::Client c(net::ClientOptions{"t", 2000, 5000, true, 25});
  net::Request req;
  req.method = "POST";
  // `base_url` already ends in `/v1/llm`, so a client appends just the endpoint's path.
  req.url = renewed.value().base_url + "/chat/completions";
  req.body = R"({"model":"m","messages":[{"role":"user","content":"hi"}]})";
  req.json_body = true;
  req.bearer = renewed.value().access_token;
  net::TransportError err;
  auto resp = c.send(req, &err);
  // Must stop the test here, since the next line reads through the response.
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 200);
}

TEST(ManagedCompute, OnlyARefreshTokenThatFailsToRenewIsExpired) {
  Service s;
  auth::PersistedAuthState st;
  // A saved refresh token without an access token is still a session, but the server does not know
  // this one. The renewal fails and the answer is an expired session, whereas an empty state asks
  // the user to sign in.
  st.refresh_token = "vtrft_unknown";
  ASSERT_TRUE(auth::save_persisted_state(st).ok());
  auto r = auth::get_managed_compute_credentials(false);
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "auth.session_expired");
}

TEST(ManagedCompute, TokenGatewayIsKeptWhenTheResolvedOneRefusesTheToken) {
  Service s;
  s.sign_in();
  // A second server gives an address that differs from the pinned one, so the answered URL shows
  // which gateway won.
  StandIn other;
  auto st = auth::load_persisted_state();
  st.token_gateway = other.base();  // issued elsewhere
  ASSERT_TRUE(auth::save_persisted_state(st).ok());
  s.server.control("expire_tokens");  // the resolved gateway answers 401
  auto r = auth::get_managed_compute_credentials(false);
  ASSERT_TRUE(r.ok());
  // The call still succeeds: a 401 from the resolved gateway leaves the token with the gateway
  // that issued it.
  EXPECT_EQ(r.value().base_url, other.base() + "/v1/llm");

  // The resolved gateway accepts: it becomes the token gateway.
  auto st2 = auth::load_persisted_state();
  st2.token_gateway = other.base();
  ASSERT_TRUE(auth::save_persisted_state(st2).ok());
  // A 403 is handled differently from the 401 above: it moves the token gateway to the resolved
  // one, and the move is saved as well as answered.
  s.server.cue("/v1/account/sync", {{"status", 403}, {"body", {{"ok", false}}}});
  auto r2 = auth::get_managed_compute_credentials(false);
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(r2.value().base_url, s.server.base() + "/v1/llm");
  EXPECT_EQ(auth::load_persisted_state().token_gateway, s.server.base());
}

TEST(Gateway, TraceLocationRules) {
  // Lines are read in order until one gives a usable country: "xx" and the single letter "c" are
  // passed over for the next line. Blanks and carriage returns are trimmed and letters raised, so
  // " us " gives "US". "T1" counts as no country, while a three-letter "USA" is kept.
  struct Case {
    const char* body;
    std::optional<std::string> want;
  } cases[] = {
      {"loc=xx\nloc= us \n", "US"}, {"a=1\r\nloc=T1\r\n", std::nullopt},
      {"loc=USA\n", "USA"},         {"loc=c\nloc=cn", "CN"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::parse_cf_trace_loc(c.body), c.want) << c.body;
}

TEST(Gateway, AutomaticResolutionProbesOnceAndCaches) {
  MakerEnv env;
  StandIn server;
  setenv("VANTREL_GATEWAY_BASE", server.base().c_str(), 1);
  // Without this a route left by another test would answer, and the trace count below would be 0.
  auth::geo_route_cache_clear();
  server.control("set", {{"country", "CN"}});
  auth::PersistedAuthState st;
  EXPECT_EQ(auth::resolve_live_api_base(st, false), server.base());
  // Resolving also writes the country into the state passed in, and the status built next takes
  // its region label from there, so the order matters.
  EXPECT_EQ(st.last_detected_country.value_or(""), "CN");
  auto status = auth::build_local_status(st);
  EXPECT_EQ(status.gateway_region_label, "中国大陆 IP (CN) → 阿里云节点");
  EXPECT_EQ(status.gateway_region, "cn");
  // A fresh state carries no country or gateway, so the answer without a second trace must come
  // from the shared cache.
  auth::PersistedAuthState again;
  EXPECT_EQ(auth::resolve_live_api_base(again, false), server.base());
  EXPECT_EQ(server.requests_to("/cdn-cgi/trace").size(), 1u)
      << "the second resolution uses the cache";
  EXPECT_TRUE(server.requests_to("/v1/health").empty()) << "mainland base equals global: no probe";
  // Back to automatic mode empties the cache and resolves afresh.
  server.control("set", {{"country", "JP"}});
  // The country changed on the server just before; a label still naming CN would mean the cached
  // route had survived the switch.
  auto back = auth::set_api_base_url({.url = " AUTO/ "});
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().gateway_region_label, "海外/港澳台 IP (JP) → Cloudflare 边缘节点");
  EXPECT_EQ(back.value().gateway_region, "overseas");
  // Leaves no JP route behind for tests that run later in the same process.
  auth::geo_route_cache_clear();
}

TEST(Gateway, OtaGatewayOrder) {
  MakerEnv env;
  // Distinct hosts make the order visible: the pinned address comes first, then the mainland one,
  // then the global one.
  setenv("PM_API_BASE_URL", "https://pin.example", 1);
  setenv("PM_CN_API_BASE_URL", "https://cn.example", 1);
  auto g = auth::ordered_ota_gateways(false);
  EXPECT_EQ(g.gateways, (std::vector<std::string>{"https://pin.example", "https://cn.example",
                                                  auth::global_api_base_url()}));
  // With true, the list shrinks to the mainland gateway: even the pinned address is left out, and
  // mainland mirrors are preferred.
  auto locked = auth::ordered_ota_gateways(true);
  EXPECT_EQ(locked.gateways, (std::vector<std::string>{"https://cn.example"}));
  EXPECT_TRUE(locked.prefer_cn_mirrors);
  unsetenv("PM_API_BASE_URL");
  unsetenv("PM_CN_API_BASE_URL");
}

}  // namespace

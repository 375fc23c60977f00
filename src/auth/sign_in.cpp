/*
 * Runs the e-mailed code sign-in, account sync with session renewal, and sign-out over one
 * persisted state. Each operation loads PersistedAuthState, changes its own copy and saves it, so
 * an early return before the save leaves the stored state as it was. send_otp notes which gateway
 * sent the code, and verify_otp tries that one first and records the gateway that issued the
 * tokens. sync_account falls back on that record when a renewal is answered with 401.
 * jwt_exp_epoch stands apart and reads a token without touching the state.
 */
#include "auth/sign_in.h"

#include "auth/auth_errors.h"
#include "common/json_parse.h"
#include "common/text.h"

#include <openssl/evp.h>

#include <optional>
#include <vector>

#include "auth/device.h"
#include "auth/gateway.h"
#include "auth/gateway_rules.h"

namespace auth {
namespace {

// The override of the gateway given with a code request or verification.
common::Status apply_override(PersistedAuthState& state, const std::optional<std::string>& o) {
  // No override, or one that trims to nothing, keeps the mode and address already in the state.
  if (!o) return common::ok_status();
  const std::string t = trim_base_url(*o);
  if (t.empty()) return common::ok_status();
  // "auto" in any letter case drops a manual address, so api_base_url is filled here only together
  // with manual mode.
  if (common::ascii_lower(t) == "auto") {
    state.gateway_mode = "auto";
    state.api_base_url.clear();
    return common::ok_status();
  }
  // Only web addresses are accepted, as when the gateway is set by itself.
  if (t.rfind("http://", 0) != 0 && t.rfind("https://", 0) != 0)
    return auth_error(AuthErrorKind::kGatewayNotUrl);
  // A gateway every request would refuse is not taken over, so it is never saved either.
  if (gateway_scheme_refusal(t)) return auth_error(AuthErrorKind::kGatewayInsecure);
  state.gateway_mode = "manual";
  state.api_base_url = t;
  return common::ok_status();
}

// Keeps the list in order of insertion, which is the order the gateways are tried. Comparing
// trimmed forms keeps one address from being asked twice in a run.
void push_unique(std::vector<std::string>& list, const std::string& g) {
  const std::string t = trim_base_url(g);
  if (t.empty()) return;
  for (const auto& x : list)
    if (x == t) return;
  list.push_back(t);
}

// Builds the order in which send_otp and verify_otp ask the gateways. The state is passed on to
// resolve_live_api_base by mutable reference.
std::vector<std::string> gateways_to_try(PersistedAuthState& state, bool verifying) {
  const std::string r = resolve_live_api_base(state, false);
  std::vector<std::string> list;
  // A locked manual gateway is the only candidate, so neither the e-mail nor the code goes to the
  // built-in gateways.
  if (is_manual_gateway_locked(state)) {
    push_unique(list, r);
    return list;
  }
  // The gateway that sent the code comes first, ahead of whatever resolves as live by now.
  if (verifying) push_unique(list, state.pending_otp_gateway);
  push_unique(list, r);
  push_unique(list, global_api_base_url());
  push_unique(list, cn_api_base_url());
  return list;
}

common::Json device_body() {
  return {{"device_fingerprint_hash", current_device_fingerprint_hash()},
          {"device_name", current_device_name()},
          {"platform", kPlatform},
          {"app_version", kAppVersion},
          {"edition", kEditionWord}};
}

// A reply passes unless its status is 400 or above or its object body holds a boolean "ok" that is
// false. A 200 with {"ok": false} is refused; a missing or non-boolean "ok" passes.
bool accepted(const ApiReply& r) {
  if (r.status >= 400) return false;
  if (r.body.is_object()) {
    auto it = r.body.find("ok");
    if (it != r.body.end() && it->is_boolean() && !it->get<bool>()) return false;
  }
  return true;
}

// The service's own message, as the detail of a kind: a rate limit (429), for a code being
// checked a refused code (another 4xx), for a renewal a refused renewal (another 4xx); otherwise
// the kind of the step refused (`fallback`: sending a code, checking it, synchronising), with the
// status the service answered, so the interface words the step in its language and shows the
// service's text on the detail line (in Chinese the text is the service's message as it came). A
// message that is empty or only blanks is no message: the refusal is then that of its kind in its
// own words.
common::Error refusal(const ApiReply& r, AuthErrorKind fallback) {
  std::string message;
  if (r.body.is_object()) {
    auto it = r.body.find("message");
    if (it != r.body.end() && it->is_string()) message = it->get<std::string>();
  }
  if (common::trim_ascii(message).empty()) message.clear();
  // Tested before the 4xx cases, since 429 lies in that range and would otherwise read as a
  // rejected code or renewal.
  if (r.status == 429) return auth_error(AuthErrorKind::kRateLimited, {{"detail", message}});
  const bool refused = r.status >= 400 && r.status < 500;
  // A 400 with a message while checking a code gives kCodeRejected; the same 400 without one stays
  // kVerifyFailed and carries status "400".
  if (fallback == AuthErrorKind::kVerifyFailed && refused && !message.empty())
    return auth_error(AuthErrorKind::kCodeRejected, {{"detail", message}});
  if (fallback == AuthErrorKind::kRenewalRefused) {
    if (refused) return auth_error(AuthErrorKind::kRenewalRefused, {{"detail", message}});
    // A renewal that failed for another reason, such as a 503, is reported as a failed sync, so it
    // does not read as a refused session.
    fallback = AuthErrorKind::kSyncFailed;
  }
  common::ErrorFields fields{{"detail", message}};
  // A refusal told by "ok": false under a 2xx status carries no status field.
  if (r.status >= 400) fields.emplace_back("status", std::to_string(r.status));
  return auth_error(fallback, std::move(fields));
}

// Decodes URL-safe base64, with the padding either required complete or forbidden. Unpadded "e30"
// becomes "e30=", decodes to three bytes and loses one for the padding, which leaves "{}".
std::optional<std::string> b64url_decode(std::string piece, bool padded) {
  if (padded) {
    if (piece.size() % 4 != 0) return std::nullopt;
  } else {
    if (piece.find('=') != std::string::npos) return std::nullopt;
    // One character left over holds only 6 bits, less than a byte, so no valid text has that
    // length.
    if (piece.size() % 4 == 1) return std::nullopt;
    while (piece.size() % 4 != 0) piece += '=';
  }
  std::string std64 = piece;
  for (char& c : std64) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
    else if (c == '+' || c == '/')
      return std::nullopt;
  }
  // Padding only at the end, at most two.
  auto eq = std64.find('=');
  if (eq != std::string::npos) {
    if (std64.size() - eq > 2) return std::nullopt;
    for (auto i = eq; i < std64.size(); ++i)
      if (std64[i] != '=') return std::nullopt;
  }
  // EVP_DecodeBlock writes three bytes for every four characters. The three extra bytes keep the
  // buffer non-empty for an empty piece.
  std::vector<unsigned char> out(std64.size() / 4 * 3 + 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(std64.data()),
                          static_cast<int>(std64.size()));
  if (n < 0) return std::nullopt;
  // The decoder counts padding as zero bytes in its result, so they are taken off by hand.
  std::size_t pad = 0;
  if (!std64.empty() && std64.back() == '=') ++pad;
  if (std64.size() > 1 && std64[std64.size() - 2] == '=') ++pad;
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(n) - pad);
}

}  // namespace

// Fields missing from the reply leave the stored ones alone, so a reply without a session keeps
// the current tokens. An account that is present replaces the cached one even when it is null.
void apply_server_payload(PersistedAuthState& state, const common::Json& reply) {
  if (!reply.is_object()) return;
  if (auto s = reply.find("session"); s != reply.end() && s->is_object()) {
    if (auto a = s->find("access_token"); a != s->end() && a->is_string())
      state.access_token = a->get<std::string>();
    if (auto r = s->find("refresh_token"); r != s->end() && r->is_string())
      state.refresh_token = r->get<std::string>();
  }
  if (auto a = reply.find("account"); a != reply.end()) state.cached_account = *a;
}

common::OJson to_json(const OtpSent& sent) {
  common::OJson j;
  j["message"] = common::or_null(sent.message);
  return j;
}

// Only a call that yields no reply moves on to the next gateway. The first one that answers
// decides, even with a refusal.
common::Result<OtpSent> send_otp(const AuthSendOtpArgs& args) {
  PersistedAuthState state = load_persisted_state();
  if (auto o = apply_override(state, args.api_base_url); !o.ok()) return o.failure();
  const auto list = gateways_to_try(state, false);
  const common::Json body = {{"email", common::trim_ascii(args.email)}};
  std::optional<common::Error> last_error;
  for (const auto& g : list) {
    auto reply = api_post_json(g, "/v1/auth/send-otp", "", body);
    if (!reply.ok()) {
      last_error = reply.failure();
      continue;
    }
    if (accepted(reply.value())) {
      // Remembered for verify_otp, which may run from a freshly loaded state.
      state.pending_otp_gateway = g;
      state.last_resolved_gateway = g;
      (void)save_persisted_state(state);
      OtpSent sent;
      const common::Json& body = reply.value().body;
      if (body.is_object()) {
        auto it = body.find("message");
        if (it != body.end() && it->is_string()) sent.message = it->get<std::string>();
      }
      return sent;
    }
    (void)save_persisted_state(state);
    return refusal(reply.value(), AuthErrorKind::kSendCodeFailed);
  }
  (void)save_persisted_state(state);
  return last_error.value_or(auth_error(AuthErrorKind::kNoGateway));
}

common::Result<LocalAuthStatus> verify_otp(const AuthVerifyOtpArgs& args) {
  PersistedAuthState state = load_persisted_state();
  if (auto o = apply_override(state, args.api_base_url); !o.ok()) return o.failure();
  const auto list = gateways_to_try(state, true);
  common::Json body = device_body();
  body["email"] = common::trim_ascii(args.email);
  body["token"] = common::trim_ascii(args.token);
  std::optional<common::Error> last_error;
  for (const auto& g : list) {
    auto reply = api_post_json(g, "/v1/auth/verify-otp", "", body);
    if (!reply.ok()) {
      last_error = reply.failure();
      continue;
    }
    if (!accepted(reply.value())) return refusal(reply.value(), AuthErrorKind::kVerifyFailed);
    // sync_account may renew at this gateway later, when another one has become the live one.
    state.token_gateway = g;
    state.last_resolved_gateway = g;
    state.pending_otp_gateway.clear();
    apply_server_payload(state, reply.value().body);
    // The tokens exist only in this copy until saved, so a failed save fails the sign-in.
    if (auto saved = save_persisted_state(state); !saved.ok()) return saved.failure();
    return build_local_status(state);
  }
  return last_error.value_or(auth_error(AuthErrorKind::kNoGateway));
}

// Syncs with the access token, and renews with the refresh token when there is no access token or
// it is answered with 401. The renewal's reply is applied directly, with no second sync call.
// Failures return before the save, so the stored tokens survive them.
common::Result<LocalAuthStatus> sync_account() {
  PersistedAuthState state = load_persisted_state();
  if (state.access_token.empty() && state.refresh_token.empty()) {
    (void)resolve_live_api_base(state, false);
    (void)save_persisted_state(state);
    return build_local_status(state);
  }
  const std::string r = resolve_live_api_base(state, false);
  const common::Json body = device_body();

  std::optional<ApiReply> deciding;
  std::string answering = r;
  bool renew = state.access_token.empty();
  if (!renew) {
    auto reply = api_post_json(r, "/v1/account/sync", state.access_token, body);
    if (!reply.ok()) return reply.failure();
    if (reply.value().status == 401) {
      renew = true;
      deciding = reply.value();
    } else {
      deciding = reply.value();
    }
  }
  if (renew) {
    if (state.refresh_token.empty()) return auth_error(AuthErrorKind::kSessionInvalid);
    common::Json renewal = body;
    renewal["refresh_token"] = state.refresh_token;
    auto reply = api_post_json(r, "/v1/auth/refresh", "", renewal);
    if (!reply.ok()) return reply.failure();
    deciding = reply.value();
    if (reply.value().status == 401) {
      // The live gateway may have changed since sign-in. A 401 from it is therefore checked once
      // against the gateway that issued the tokens, unless both are the same.
      const std::string stored = state.token_gateway;
      if (!common::trim_ascii(stored).empty() && stored != r) {
        auto again = api_post_json(stored, "/v1/auth/refresh", "", renewal);
        if (!again.ok()) return again.failure();
        deciding = again.value();
        answering = stored;
      }
    }
  }
  // deciding is set on every path to here: by the sync call, or by the renewal that replaces it.
  if (!accepted(*deciding))
    return refusal(*deciding, renew ? AuthErrorKind::kRenewalRefused : AuthErrorKind::kSyncFailed);
  state.token_gateway = answering;
  apply_server_payload(state, deciding->body);
  if (auto saved = save_persisted_state(state); !saved.ok()) return saved.failure();
  return build_local_status(state);
}

// Clears the session and the cached account but leaves gateway_mode and api_base_url, so the next
// sign-in starts from the same gateway choice.
common::Result<LocalAuthStatus> logout() {
  PersistedAuthState state = load_persisted_state();
  state.access_token.clear();
  state.refresh_token.clear();
  state.pending_otp_gateway.clear();
  state.token_gateway.clear();
  state.cached_account = nullptr;
  if (auto saved = save_persisted_state(state); !saved.ok()) return saved.failure();
  return build_local_status(state);
}

std::optional<std::int64_t> jwt_exp_epoch(const std::string& token) {
  auto dot = token.find('.');
  if (dot == std::string::npos) return std::nullopt;
  auto next = token.find('.', dot + 1);
  // The part between the first two dots: "a.bcd.e" gives "bcd". With a single dot, everything
  // after it is taken.
  std::string piece =
      token.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1);
  auto decoded = b64url_decode(piece, false);
  // Tokens normally leave the padding out; a padded payload gets this second try.
  if (!decoded) decoded = b64url_decode(piece, true);
  if (!decoded) return std::nullopt;
  common::Json j;
  try {
    j = common::parse_json(*decoded);
  } catch (...) {
    return std::nullopt;
  }
  if (!j.is_object()) return std::nullopt;
  auto it = j.find("exp");
  if (it == j.end()) return std::nullopt;
  // is_number_integer() is also true for unsigned values, and the parser stores non-negative
  // numbers as unsigned. This branch thus takes negative values, while 1700000000 goes to the next
  // one.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    // A value beyond the signed range gives none instead of wrapping to a negative time. Fractions
    // and text also end as none.
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace auth

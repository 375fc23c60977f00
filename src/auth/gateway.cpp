/*
 * Chooses the gateway that requests go to and carries the account requests there. An automatic
 * choice probes the global gateway for reachability and country, asks the cn gateway when that
 * could matter, and keeps the outcome in the process-wide route cache. Resolving writes into the
 * caller's state but does not save it; set_api_base_url is the one that does. Probes use
 * short-lived clients with tight time limits, while api_post_json shares two long-lived ones, with
 * and without the proxy.
 */
#include "auth/gateway.h"

#include "auth/auth_errors.h"
#include "common/json_parse.h"
#include "common/text.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "auth/gateway_rules.h"

namespace auth {
namespace {

std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

net::ClientOptions probe_options(bool bypass_proxy) {
  net::ClientOptions o;
  o.user_agent = kUserAgent;
  o.connect_timeout_ms = 2200;
  o.timeout_ms = 3200;
  o.bypass_proxy = bypass_proxy;
  return o;
}

struct ProbeResult {
  bool global_ok = false;
  bool cn_ok = false;
  std::optional<std::string> country;
};

// One trace request to the global gateway yields both its reachability and the country. The cn
// gateway is asked only when the global one failed or the country is CN, so a false cn_ok can also
// mean "not asked".
ProbeResult probe_pass(const net::Client& client, const std::string& global,
                       const std::string& cn) {
  ProbeResult r;
  if (!gateway_scheme_refusal(global)) {
    net::Request req;
    req.url = global + "/cdn-cgi/trace";
    net::TransportError err;
    if (auto resp = client.send(req, &err); resp && resp->status >= 200 && resp->status <= 299) {
      r.global_ok = true;
      r.country = parse_cf_trace_loc(resp->body);
    }
  }
  // Both bases are equal when PM_CN_API_BASE_URL is not set; the first answer then serves for both
  // without a second request.
  if (cn == global) {
    r.cn_ok = r.global_ok;
  } else if (!r.global_ok || (r.country && *r.country == "CN")) {
    r.cn_ok = check_gateway_reachable(client, cn);
  }
  return r;
}

// Builds outside the lock, so a slow build does not hold up other threads. Two threads may
// therefore both build; the second check under the lock makes them share one client. A failed
// build is not stored, and the next call tries again.
template <class Slot>
common::Result<std::shared_ptr<net::Client>> shared_client(Slot& slot, std::mutex& mu,
                                                           bool bypass_proxy,
                                                           const char* empty_text) {
  {
    std::lock_guard lock(mu);
    if (slot) return slot;
  }
  auto built = build_http_client(bypass_proxy);
  if (!built.ok()) return built;
  std::lock_guard lock(mu);
  if (!slot) slot = built.value();  // the first stored client wins
  if (!slot) return common::Error{empty_text};
  return slot;
}

}  // namespace

std::optional<std::string> parse_cf_trace_loc(std::string_view body) {
  std::size_t pos = 0;
  while (pos <= body.size()) {
    auto nl = body.find('\n', pos);
    std::string_view line =
        body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string t = common::trim_ascii(line);
    if (t.rfind("loc=", 0) == 0) {
      // "loc=de" gives "DE". Cloudflare's XX (unknown country) and T1 (Tor) name no country, so
      // they are passed over like a value shorter than two characters, and the search goes on.
      std::string cand = ascii_upper(common::trim_ascii(std::string_view(t).substr(4)));
      if (cand.size() >= 2 && cand != "XX" && cand != "T1") return cand;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return std::nullopt;
}

bool check_gateway_reachable(const net::Client& client, std::string_view base) {
  if (gateway_scheme_refusal(base)) return false;
  net::Request req;
  req.url = std::string(base) + "/v1/health";
  net::TransportError err;
  auto resp = client.send(req, &err);
  return resp && resp->status >= 200 && resp->status <= 299;
}

// The first rule that applies wins: environment pin, compliance lock, manual choice, fresh cache
// entry, then probing. The first three leave both the state and the cache untouched.
std::string resolve_live_api_base(PersistedAuthState& state, bool compliance_lock) {
  if (auto pinned = env_pinned_gateway()) return *pinned;
  if (compliance_lock) return cn_api_base_url();
  if (normalized_gateway_mode(state) == "manual") return trim_base_url(state.api_base_url);
  // An entry serves for 1800 seconds, that is 30 minutes, measured on the steady clock so that
  // changing the system time cannot stretch or cut it.
  if (auto cached = geo_route_cache_get();
      cached && std::chrono::steady_clock::now() - cached->resolved_at < kGeoRouteFreshFor) {
    state.last_detected_country = cached->country;
    state.last_resolved_gateway = cached->gateway;
    return cached->gateway;
  }

  const std::string global = global_api_base_url();
  const std::string cn = cn_api_base_url();
  GeoRouteEntry entry;
  auto probe = net::build_client(probe_options(false));
  if (!probe.ok()) {
    entry.gateway = global;
    entry.region = "default";
  } else {
    ProbeResult r = probe_pass(*probe.value(), global, cn);
    // Only when neither gateway answered is the pass repeated without the proxy, which may itself
    // be what failed; the second result replaces the first entirely.
    if (!r.global_ok && !r.cn_ok) {
      if (auto direct = net::build_client(probe_options(true)); direct.ok())
        r = probe_pass(*direct.value(), global, cn);
    }
    // Here the country is inferred, not reported: only the cn gateway answered, which is taken as
    // a sign of mainland China.
    if (!r.country && r.cn_ok && !r.global_ok) r.country = "CN";
    std::optional<std::string> country;
    if (r.country) country = ascii_upper(common::trim_ascii(*r.country));
    if (country && *country == "CN") {
      // For CN the global gateway is only the backup, used when it answered and the cn one did
      // not. If nothing answered there is no country, and the global base is chosen below.
      if (r.global_ok && !r.cn_ok) {
        entry.gateway = global;
        entry.region = "cn_backup";
      } else {
        entry.gateway = cn;
        entry.region = "cn";
      }
    } else if (country) {
      entry.gateway = global;
      entry.region = "overseas";
    } else {
      entry.gateway = global;
      entry.region = "global";
    }
    entry.country = country;
  }
  entry.resolved_at = std::chrono::steady_clock::now();
  state.last_detected_country = entry.country;
  state.last_resolved_gateway = entry.gateway;
  // Copied first because the entry is moved into the cache on the next line.
  std::string gateway = entry.gateway;
  geo_route_cache_put(std::move(entry));
  return gateway;
}

common::Result<LocalAuthStatus> set_api_base_url(const AuthSetApiBaseUrlArgs& args) {
  const std::string t = trim_base_url(args.url);
  PersistedAuthState state = load_persisted_state();
  if (t.empty() || common::ascii_lower(t) == "auto") {
    state.gateway_mode = "auto";
    state.api_base_url.clear();
    // Must come before resolving, or an entry up to 30 minutes old would be returned instead of a
    // new probe.
    geo_route_cache_clear();
    (void)resolve_live_api_base(state, false);
  } else if (t.rfind("http://", 0) == 0 || t.rfind("https://", 0) == 0) {
    if (gateway_scheme_refusal(t)) return auth_error(AuthErrorKind::kGatewayInsecure);
    state.gateway_mode = "manual";
    state.api_base_url = t;
  } else {
    return auth_error(AuthErrorKind::kGatewayNotUrl);
  }
  // Refused addresses have returned by now, so they never replace the stored choice.
  if (auto saved = save_persisted_state(state); !saved.ok()) return saved.failure();
  return build_local_status(state);
}

// Lists the resolved gateway first, then cn and global unless already present. A manual M gives M,
// cn, global; when all three are equal the list has one entry. The state changed by resolving is a
// local copy and is not saved.
OtaGateways ordered_ota_gateways(bool compliance_lock) {
  OtaGateways out;
  if (compliance_lock) {
    out.gateways = {cn_api_base_url()};
    out.prefer_cn_mirrors = true;
    return out;
  }
  PersistedAuthState state = load_persisted_state();
  const std::string r = resolve_live_api_base(state, false);
  const std::string cn = cn_api_base_url();
  const std::string global = global_api_base_url();
  out.prefer_cn_mirrors =
      r == cn || (state.last_detected_country && ascii_upper(*state.last_detected_country) == "CN");
  out.gateways.push_back(r);
  if (cn != r) out.gateways.push_back(cn);
  bool has_global = false;
  for (const auto& g : out.gateways) has_global = has_global || g == global;
  if (!has_global) out.gateways.push_back(global);
  return out;
}

common::Result<std::shared_ptr<net::Client>> build_http_client(bool bypass_proxy) {
  net::ClientOptions o;
  o.user_agent = kUserAgent;
  o.connect_timeout_ms = 6000;
  o.timeout_ms = 20000;
  o.idle_keep_seconds = 25;
  o.bypass_proxy = bypass_proxy;
  auto built = net::build_client(std::move(o));
  if (!built.ok()) return common::with_words("初始化网络客户端失败: ", built.failure());
  return built;
}

common::Result<std::shared_ptr<net::Client>> standard_http_client() {
  static std::shared_ptr<net::Client> slot;
  static std::mutex mu;
  return shared_client(slot, mu, false, "初始化标准网络客户端失败");
}

common::Result<std::shared_ptr<net::Client>> direct_http_client() {
  static std::shared_ptr<net::Client> slot;
  static std::mutex mu;
  return shared_client(slot, mu, true, "初始化直连网络客户端失败");
}

common::Result<ApiReply> api_post_json(std::string_view base, std::string_view path,
                                       const std::string& bearer, const common::Json& body) {
  // Checked before anything is sent, because the bearer token travels with the request.
  if (gateway_scheme_refusal(base)) return auth_error(AuthErrorKind::kGatewayInsecure);
  std::string url(base);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += path;
  auto client = standard_http_client();
  if (!client.ok()) return client.failure();

  net::Request req;
  req.method = "POST";
  req.url = url;
  // Invalid UTF-8 is replaced with U+FFFD; the default handler would throw instead.
  req.body = body.dump(-1, ' ', false, common::Json::error_handler_t::replace);
  req.json_body = true;
  req.bearer = bearer;

  // A transport can fail after the service has already acted, so the same body may arrive up to
  // three times; a path used here has to tolerate that.
  net::TransportError first;
  std::optional<net::Response> resp = client.value()->send(req, &first);
  if (!resp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    net::TransportError again;
    resp = client.value()->send(req, &again);
  }
  if (!resp) {
    auto direct = direct_http_client();
    if (direct.ok()) {
      net::TransportError third;
      resp = direct.value()->send(req, &third);
    }
  }
  if (!resp) {
    // Reports the first attempt's error; those of the two retries are dropped.
    return auth_error(
        AuthErrorKind::kUnreachable,
        {{"url", net::display_url(url)}, {"detail", net::format_transport_error(first)}});
  }
  ApiReply reply;
  reply.status = resp->status;
  try {
    reply.body = common::parse_json(resp->body);
  } catch (...) {
    // A reply that is not JSON, such as a proxy's HTML page, still counts as a reply: the HTTP
    // status is kept and callers get an object to read.
    reply.body = {{"ok", false}, {"message", "服务端返回非 JSON 响应"}};
  }
  return reply;
}

}  // namespace auth

/*
 * Keeps the sign-in state in a JSON file under the data directory and derives from it the status
 * shown to the interface. Loading parses the file strictly, replaces legacy gateways and saves the
 * result when something changed; a file that is absent or rejected yields a default state. The
 * status joins that state with the device's identity and one gateway, chosen in a fixed order:
 * environment, manual setting, cached route, last resolved address.
 */
#include "auth/account.h"

#include "auth/auth_errors.h"
#include "common/json_parse.h"

#include <set>

#include "auth/device.h"
#include "auth/gateway_rules.h"
#include "platform/data_dir.h"
#include "platform/paths.h"

namespace auth {
namespace {

std::filesystem::path account_path() { return pm_home_dir() / account_file_name(); }

// A missing key succeeds and leaves `out` as it was, so a file without some fields still loads. A
// value that is present but not a string, null included, fails.
bool read_text(const common::Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::string account_file_name() { return "account.secret.json"; }

// All or nothing: one bad field rejects the whole text, and the partly filled state is dropped.
std::optional<PersistedAuthState> parse_persisted_state(const std::string& text) {
  bool duplicate = false;
  std::set<std::string> keys;
  common::Json j;
  try {
    j = common::parse_json(text,
                           [&](int depth, common::Json::parse_event_t ev, common::Json& parsed) {
                             // Depth 1 limits the check to the top-level keys; repeats inside
                             // `cached_account` are not counted. Two `access_token` entries, for
                             // instance, reject the file instead of letting the last one win.
                             if (ev == common::Json::parse_event_t::key && depth == 1) {
                               if (!keys.insert(parsed.get<std::string>()).second) duplicate = true;
                             }
                             // Answering false would drop the element from the parsed tree.
                             return true;
                           });
  } catch (...) {
    return std::nullopt;
  }
  if (duplicate || !j.is_object()) return std::nullopt;
  PersistedAuthState s;
  if (!read_text(j, "api_base_url", s.api_base_url) ||
      !read_text(j, "gateway_mode", s.gateway_mode) ||
      !read_text(j, "last_resolved_gateway", s.last_resolved_gateway) ||
      !read_text(j, "pending_otp_gateway", s.pending_otp_gateway) ||
      !read_text(j, "token_gateway", s.token_gateway) ||
      !read_text(j, "access_token", s.access_token) ||
      !read_text(j, "refresh_token", s.refresh_token))
    return std::nullopt;
  // Null is accepted here, unlike in the fields above, because the serializer writes null when no
  // country is known.
  if (auto it = j.find("last_detected_country"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    s.last_detected_country = it->get<std::string>();
  }
  // Kept whatever its JSON type, so readers must check for an object before looking inside.
  if (auto it = j.find("cached_account"); it != j.end()) s.cached_account = *it;
  return s;
}

std::string serialize_persisted_state(const PersistedAuthState& s) {
  common::OJson j;
  j["api_base_url"] = s.api_base_url;
  j["gateway_mode"] = s.gateway_mode;
  j["last_detected_country"] = common::or_null(s.last_detected_country);
  j["last_resolved_gateway"] = s.last_resolved_gateway;
  j["pending_otp_gateway"] = s.pending_otp_gateway;
  j["token_gateway"] = s.token_gateway;
  j["access_token"] = s.access_token;
  j["refresh_token"] = s.refresh_token;
  // `Json` and `OJson` are different types; the value crosses between them as text.
  j["cached_account"] = common::parse_ordered_json(s.cached_account.dump());
  // With `replace`, invalid UTF-8 in the strings becomes U+FFFD where the default handler would
  // throw.
  return j.dump(2, ' ', false, common::OJson::error_handler_t::replace) + "\n";
}

PersistedAuthState load_persisted_state() {
  auto text = platform::read_file(account_path());
  if (!text) return {};
  auto parsed = parse_persisted_state(*text);
  if (!parsed) return {};
  PersistedAuthState s = std::move(*parsed);
  bool changed = false;
  // The mode is reset together with the address: left at manual, it would point to an empty one.
  if (is_legacy_pellmoor_gateway(s.api_base_url)) {
    s.api_base_url.clear();
    s.gateway_mode = "auto";
    changed = true;
  }
  if (is_legacy_pellmoor_gateway(s.last_resolved_gateway)) {
    s.last_resolved_gateway.clear();
    changed = true;
  }
  if (is_legacy_pellmoor_gateway(s.pending_otp_gateway)) {
    s.pending_otp_gateway.clear();
    changed = true;
  }
  // A failed save is ignored: the caller still gets the corrected state, and the next load repeats
  // the replacement.
  if (changed) (void)save_persisted_state(s);
  return s;
}

common::Status save_persisted_state(const PersistedAuthState& state) {
  auto written = platform::write_private_file(account_path(), serialize_persisted_state(state));
  if (!written.ok())
    return auth_error(AuthErrorKind::kSaveStateFailed, {{"detail", written.error()}});
  return common::ok_status();
}

LocalAuthStatus build_local_status(const PersistedAuthState& s) {
  LocalAuthStatus st;
  // Means only that a token is stored; its expiry is not examined here.
  st.logged_in = !s.access_token.empty();
  if (s.cached_account.is_object()) {
    auto it = s.cached_account.find("email");
    // An empty or non-string email leaves the field unset.
    if (it != s.cached_account.end() && it->is_string() && !it->get<std::string>().empty())
      st.email = it->get<std::string>();
  }
  st.device_hash = current_device_fingerprint_hash();
  st.device_name = current_device_name();
  st.platform = kPlatform;
  st.account = s.cached_account;

  // The environment outranks even a manual setting, and the mode is then reported as manual.
  if (auto pinned = env_pinned_gateway()) {
    st.api_base_url = *pinned;
    st.gateway_mode = "manual";
    st.detected_country = s.last_detected_country;
    st.gateway_region = "env_pinned";
  } else if (normalized_gateway_mode(s) == "manual") {
    st.api_base_url = trim_base_url(s.api_base_url);
    st.gateway_mode = "manual";
    st.detected_country = s.last_detected_country;
    st.gateway_region = "manual";
  } else if (auto cached = geo_route_cache_get()) {
    // Gateway, country and region come from the same cache entry, so they agree with each other.
    st.api_base_url = cached->gateway;
    st.gateway_mode = "auto";
    st.detected_country = cached->country;
    st.gateway_region = cached->region;
  } else {
    st.api_base_url = trim_base_url(s.last_resolved_gateway);
    // Reached when no gateway has been resolved yet.
    if (st.api_base_url.empty()) st.api_base_url = global_api_base_url();
    st.gateway_mode = "auto";
    st.detected_country = s.last_detected_country;
    // No stored country gives `auto`, "CN" gives `auto_cn`, and another such as "DE" gives
    // `auto_country`.
    if (!s.last_detected_country) {
      st.gateway_region = "auto";
    } else if (*s.last_detected_country == "CN") {
      st.gateway_region = "auto_cn";
    } else {
      st.gateway_region = "auto_country";
    }
  }
  // Must follow the branches, since the label is built from the region and country they set.
  st.gateway_region_label = gateway_region_label(st.gateway_region, st.detected_country);
  return st;
}

common::OJson to_json(const LocalAuthStatus& st) {
  common::OJson j;
  j["logged_in"] = st.logged_in;
  j["email"] = common::or_null(st.email);
  j["device_hash"] = st.device_hash;
  j["device_name"] = st.device_name;
  j["platform"] = st.platform;
  j["api_base_url"] = st.api_base_url;
  j["gateway_mode"] = st.gateway_mode;
  j["detected_country"] = common::or_null(st.detected_country);
  j["gateway_region"] = st.gateway_region;
  j["gateway_region_label"] = st.gateway_region_label;
  j["account"] = common::parse_ordered_json(st.account.dump());
  return j;
}

// Asking for the status can write the file, as loading saves replaced gateways.
LocalAuthStatus get_auth_status() { return build_local_status(load_persisted_state()); }

}  // namespace auth

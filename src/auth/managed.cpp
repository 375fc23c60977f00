/*
 * Supplies the address and access token for the built-in compute. It renews a token that is
 * missing or about to expire, resolves the gateway, and then checks whether a token from another
 * gateway is accepted there.
 */
#include "auth/managed.h"

#include <chrono>

#include "auth/account.h"
#include "auth/auth_errors.h"
#include "auth/device.h"
#include "auth/gateway.h"
#include "auth/gateway_rules.h"
#include "auth/sign_in.h"

namespace auth {
namespace {

// With the clock at 1000, a token expiring at 1120 is renewed and one expiring at 1121 is kept.
constexpr std::int64_t kRenewMarginSeconds = 120;

std::int64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s > 0 ? s : 0;
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

}  // namespace

common::Result<ManagedComputeCredentials> get_managed_compute_credentials(bool cn_compliance_lock) {
  PersistedAuthState state = load_persisted_state();
  if (state.access_token.empty() && state.refresh_token.empty())
    return auth_error(AuthErrorKind::kNotSignedIn);

  bool renew = state.access_token.empty();
  if (!renew) {
    if (auto exp = jwt_exp_epoch(state.access_token);
        exp && *exp <= now_seconds() + kRenewMarginSeconds)
      renew = true;
  }
  if (renew && !state.refresh_token.empty()) {
    (void)sync_account();
    // Reloaded because this copy predates the sync. The sync's result is ignored: an access token
    // still stored is used even if renewal failed.
    state = load_persisted_state();
  }
  if (state.access_token.empty()) return auth_error(AuthErrorKind::kSessionExpired);

  std::string base = resolve_live_api_base(state, cn_compliance_lock);
  if (!cn_compliance_lock && !blank(state.token_gateway) && state.token_gateway != base) {
    const common::Json body = {{"device_fingerprint_hash", current_device_fingerprint_hash()},
                               {"device_name", current_device_name()},
                               {"platform", kPlatform},
                               {"app_version", kAppVersion}};
    auto reply = api_post_json(base, "/v1/account/sync", state.access_token, body);
    if (reply.ok()) {
      // A 401 sends the caller back to the token's own gateway. Any other reply records the new
      // one; with no reply it is used unrecorded, so the next call checks again.
      if (reply.value().status == 401) {
        base = state.token_gateway;
      } else {
        state.token_gateway = base;
        (void)save_persisted_state(state);
      }
    }
  }
  base = trim_base_url(base);
  return ManagedComputeCredentials{base + "/v1/llm", state.access_token};
}

}  // namespace auth

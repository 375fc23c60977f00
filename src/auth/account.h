// The account file `account.secret.json` (gateway choice, session tokens, last account record)
// and the sign-in status the interface is shown.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "common/version.h"
#include "common/result.h"

namespace auth {

struct PersistedAuthState {
  std::string api_base_url;
  std::string gateway_mode;
  std::optional<std::string> last_detected_country;
  std::string last_resolved_gateway;
  std::string pending_otp_gateway;
  std::string token_gateway;
  std::string access_token;
  std::string refresh_token;
  common::Json cached_account = nullptr;
};

struct LocalAuthStatus {
  bool logged_in = false;
  std::optional<std::string> email;
  std::string device_hash;
  std::string device_name;
  std::string platform;
  std::string api_base_url;
  std::string gateway_mode;
  std::optional<std::string> detected_country;
  std::string gateway_region;  // see gateway_region_label; the interface words the label by it
  std::string gateway_region_label;
  common::Json account = nullptr;
};

// The account file in the data directory.
std::string account_file_name();

// Reads the account file; an unreadable or malformed file is the signed-out default. Resets
// gateways of the retired sister edition once (saving the file).
PersistedAuthState load_persisted_state();
// The error is "保存本地授权状态失败: {}".
common::Status save_persisted_state(const PersistedAuthState& state);

// The file's text: two-space indentation, fixed key order, final line feed.
std::string serialize_persisted_state(const PersistedAuthState& state);
// Nothing when the text is not an object of the file's shape.
std::optional<PersistedAuthState> parse_persisted_state(const std::string& text);

LocalAuthStatus build_local_status(const PersistedAuthState& state);
common::OJson to_json(const LocalAuthStatus& status);

// `get_auth_status`.
LocalAuthStatus get_auth_status();

inline constexpr const char* kPlatform = "linux";
inline constexpr const char* kAppVersion = common::kVersion;
inline constexpr const char* kEditionWord = "vantrel";
inline constexpr const char* kUserAgent = "Vantrel-Desktop/" VT_VERSION;

}  // namespace auth

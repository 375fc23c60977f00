// Which gateway of the maker's service a request goes to, and the JSON POST all account
// requests use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/account.h"
#include "command_args.h"
#include "common/json.h"
#include "common/result.h"
#include "net/http.h"

namespace auth {

std::optional<std::string> parse_cf_trace_loc(std::string_view body);
bool check_gateway_reachable(const net::Client& client, std::string_view base);

// The gateway for a request now (no trailing "/"); may probe and writes the resolution's
// country and gateway into `state` (which the caller saves or not).
std::string resolve_live_api_base(PersistedAuthState& state, bool compliance_lock);

// `auth_set_api_base_url`.
common::Result<LocalAuthStatus> set_api_base_url(const AuthSetApiBaseUrlArgs& args);
inline constexpr const char* kGatewayUrlRefusal =
    "网关地址必须以 https:// 或 http:// 开头，或传入 auto 恢复智能按 IP 分配";

struct OtaGateways {
  std::vector<std::string> gateways;
  bool prefer_cn_mirrors = false;
};
OtaGateways ordered_ota_gateways(bool compliance_lock);

common::Result<std::shared_ptr<net::Client>> build_http_client(bool bypass_proxy);
common::Result<std::shared_ptr<net::Client>> standard_http_client();
common::Result<std::shared_ptr<net::Client>> direct_http_client();

struct ApiReply {
  long status = 0;
  common::Json body;
};
// POST base+path with a JSON body and an optional bearer token; retries a transport failure
// once after 300 ms, then once without proxy. Any HTTP status is a reply.
common::Result<ApiReply> api_post_json(std::string_view base, std::string_view path,
                                       const std::string& bearer, const common::Json& body);

}  // namespace auth

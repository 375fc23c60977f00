// Credentials of the managed compute plan, issued by the account service.
#pragma once

#include <string>

#include "common/result.h"

namespace auth {

struct ManagedComputeCredentials {
  std::string base_url;      // the live gateway's base, ending in "/v1/llm"
  std::string access_token;  // bearer token for that gateway
};

// Answers the gateway and token for the signed-in account, or the refusal asking the user to
// sign in (kinds "auth.not_signed_in", "auth.session_expired"). The gateway is chosen with the
// mainland compliance lock in mind.
common::Result<ManagedComputeCredentials> get_managed_compute_credentials(bool cn_compliance_lock);

// The texts of those refusals: no sign-in data are stored;
inline constexpr const char* kNotSignedInMessage =
    "尚未登录账号，请点击左下角账号图标登录后再使用内置算力。";
// A refresh token alone was stored and renewing it gave no session.
inline constexpr const char* kSessionExpiredMessage =
    "账号登录会话已过期，请点击左下角账号图标重新登录。";

}  // namespace auth

// Sign-in with an e-mailed one-time code, account synchronisation with session renewal, and
// sign-out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "auth/account.h"
#include "command_args.h"
#include "common/json.h"
#include "common/result.h"

namespace auth {

// What the service said when it sent the code: its message, when it gave one in words.
struct OtpSent {
  std::optional<std::string> message;
};
common::OJson to_json(const OtpSent& sent);

common::Result<OtpSent> send_otp(const AuthSendOtpArgs& args);
common::Result<LocalAuthStatus> verify_otp(const AuthVerifyOtpArgs& args);
common::Result<LocalAuthStatus> sync_account();
common::Result<LocalAuthStatus> logout();

// Copies the reply's session tokens (when text) and account record (when present).
void apply_server_payload(PersistedAuthState& state, const common::Json& reply);

// The `exp` of a token's payload, read without checking its signature.
std::optional<std::int64_t> jwt_exp_epoch(const std::string& token);

inline constexpr const char* kNoGatewayText = "无法连接授权服务器，请检查本机网络或代理设置";
inline constexpr const char* kSessionInvalidText = "登录会话已失效，请重新使用邮箱验证码登录";

}  // namespace auth

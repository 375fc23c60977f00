/*
 * Turns an error kind and its fields into the two things shown to the outside: a fixed dotted name
 * and a Chinese sentence. Some sentences are constants shared with the gateway and sign-in code,
 * others are composed from the "url" and "detail" fields. Both switches list each enumerator and
 * have no default, so a new kind needs a case in both of them.
 */
#include "auth/auth_errors.h"

#include "auth/gateway.h"
#include "auth/gateway_rules.h"
#include "auth/managed.h"
#include "auth/sign_in.h"

namespace auth {

std::string_view error_kind_name(AuthErrorKind kind) {
  switch (kind) {
    case AuthErrorKind::kGatewayNotUrl:
      return "auth.gateway_not_url";
    case AuthErrorKind::kGatewayInsecure:
      return "auth.gateway_insecure";
    case AuthErrorKind::kUnreachable:
      return "auth.unreachable";
    case AuthErrorKind::kNoGateway:
      return "auth.no_gateway";
    case AuthErrorKind::kSessionInvalid:
      return "auth.session_invalid";
    case AuthErrorKind::kSendCodeFailed:
      return "auth.send_code_failed";
    case AuthErrorKind::kVerifyFailed:
      return "auth.verify_failed";
    case AuthErrorKind::kSyncFailed:
      return "auth.sync_failed";
    case AuthErrorKind::kSaveStateFailed:
      return "auth.save_state_failed";
    case AuthErrorKind::kNotSignedIn:
      return "auth.not_signed_in";
    case AuthErrorKind::kSessionExpired:
      return "auth.session_expired";
    case AuthErrorKind::kRateLimited:
      return "auth.rate_limited";
    case AuthErrorKind::kCodeRejected:
      return "auth.code_rejected";
    case AuthErrorKind::kRenewalRefused:
      return "auth.renewal_refused";
  }
  // Reached only by a value that is not an enumerator, for instance one cast from an integer; the
  // name is then empty.
  return "";
}

common::Error auth_error(AuthErrorKind kind, common::ErrorFields fields) {
  std::string text;
  switch (kind) {
    case AuthErrorKind::kGatewayNotUrl:
      text = kGatewayUrlRefusal;
      break;
    case AuthErrorKind::kGatewayInsecure:
      text = kGatewaySchemeRefusal;
      break;
    case AuthErrorKind::kUnreachable:
      text = "无法连接授权服务器（" + common::error_field(fields, "url") + "）：" +
             common::error_field(fields, "detail");
      break;
    case AuthErrorKind::kNoGateway:
      text = kNoGatewayText;
      break;
    case AuthErrorKind::kSessionInvalid:
      text = kSessionInvalidText;
      break;
    // The service's own message when it gave one, else the step's words.
    case AuthErrorKind::kSendCodeFailed:
      text = common::error_field(fields, "detail");
      // The stand-by words keep the text from being blank when the service refused without a
      // message; the kinds below that carry such a message do the same.
      if (text.empty()) text = "发送验证码失败";
      break;
    case AuthErrorKind::kVerifyFailed:
      text = common::error_field(fields, "detail");
      if (text.empty()) text = "验证码校验失败";
      break;
    case AuthErrorKind::kSyncFailed:
      text = common::error_field(fields, "detail");
      if (text.empty()) text = "同步账号状态失败";
      break;
    case AuthErrorKind::kSaveStateFailed:
      text = "保存本地授权状态失败: " + common::error_field(fields, "detail");
      break;
    case AuthErrorKind::kNotSignedIn:
      text = kNotSignedInMessage;
      break;
    case AuthErrorKind::kSessionExpired:
      text = kSessionExpiredMessage;
      break;
    case AuthErrorKind::kRateLimited:
      text = common::error_field(fields, "detail");
      if (text.empty()) text = "请求过于频繁";
      break;
    case AuthErrorKind::kCodeRejected:
      text = common::error_field(fields, "detail");
      if (text.empty()) text = "验证码错误或已过期";
      break;
    case AuthErrorKind::kRenewalRefused:
      text = common::error_field(fields, "detail");
      // Without a message this reads the same as kSessionInvalid, so only the kind tells the two
      // cases apart.
      if (text.empty()) text = kSessionInvalidText;
      break;
  }
  // The fields are moved only here, after the switch has read them; moving them earlier would lose
  // the details from the text.
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

}  // namespace auth

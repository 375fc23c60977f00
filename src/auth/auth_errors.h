// The kinds of the sign-in service's errors and the one place their Chinese texts are made.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace auth {

enum class AuthErrorKind {
  kGatewayNotUrl,    // a gateway that is neither a web address nor "auto"
  kGatewayInsecure,  // plain http off the loopback host
  kUnreachable,      // fields "url", "detail" (the transport's own text)
  kNoGateway,        // no gateway to try answered
  kSessionInvalid,   // nothing left to renew the session with
  kSendCodeFailed,   // the service refused the code request without saying why
  kVerifyFailed,     // ... the code
  kSyncFailed,       // ... the account synchronisation
  kSaveStateFailed,  // field "detail"
};

std::string_view error_kind_name(AuthErrorKind kind);

// The error of `kind`, its text made from `fields` (the parts the kind's comment names).
common::Error auth_error(AuthErrorKind kind, common::ErrorFields fields = {});

}  // namespace auth

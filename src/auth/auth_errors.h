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
  kSendCodeFailed,   // the service refused the code request; fields "detail" (its own message,
                     // may be empty: the text is then the step's words), "status" (its HTTP status)
  kVerifyFailed,     // ... the code
  kSyncFailed,       // ... the account synchronisation
  kSaveStateFailed,  // field "detail"
  kNotSignedIn,      // no sign-in data are stored, so the built-in compute cannot be used
  kSessionExpired,   // only a refresh token was stored and renewing it gave no session
  kRateLimited,      // field "detail": the service's own message (may be empty)
  kCodeRejected,     // field "detail": the service's own message on a refused code (may be empty)
  kRenewalRefused,  // field "detail": the service's own message on a refused renewal (may be empty)
};

std::string_view error_kind_name(AuthErrorKind kind);

// The error of `kind`, its text made from `fields` (the parts the kind's comment names).
common::Error auth_error(AuthErrorKind kind, common::ErrorFields fields = {});

}  // namespace auth

#include "auth/managed.h"

namespace auth {

common::Result<ManagedComputeCredentials> get_managed_compute_credentials(bool cn_compliance_lock) {
  // No account session is kept yet, so there is never stored sign-in data to use.
  return common::Error{kNotSignedInMessage};
}

}  // namespace auth

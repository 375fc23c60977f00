/*
 * Delegates to common::new_uuid_id, fixing the length at ten digits.
 */
#include "sidecar/job_id.h"

#include "common/uuid.h"

namespace sidecar {

std::string new_job_id(std::string_view prefix) { return common::new_uuid_id(prefix, 10); }

}  // namespace sidecar

// Which endpoint one model call goes to, after routing by the project's confidentiality level.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "auth/managed.h"
#include "common/result.h"
#include "state/settings.h"

namespace state {

struct ResolvedEndpoint {
  std::string profile_id;
  std::string profile_name;
  std::string provider;
  std::string base_url;
  std::string api_key;  // for the managed plan: the account's access token
  std::string model;
  bool auto_routed = false;  // chosen instead of the configured plan because of the level
};

// Where the managed plan's gateway and token come from (the account service in the app).
using ManagedCredentialsSource =
    std::function<common::Result<auth::ManagedComputeCredentials>(bool cn_compliance_lock)>;

// The routing decision on a copy of the settings. `purpose` "llm" is a text call, anything
// else a vision call. AppState::resolve_endpoint runs it with the account service.
common::Result<ResolvedEndpoint> resolve_endpoint_for(const VlmSettings& settings,
                                                      std::string_view level,
                                                      std::string_view purpose,
                                                      const ManagedCredentialsSource& managed);

// An endpoint that a call names itself (the embedding rebuild's endpoint provider), admitted by
// the same level rule as a compute plan: its network scope ("loopback", "private", "public") when
// `level` allows it, else the refusal text, which names the endpoint as `name` (URL).
common::Result<std::string> admit_endpoint_for_level(std::string_view level,
                                                     std::string_view name,
                                                     std::string_view base_url);

}  // namespace state

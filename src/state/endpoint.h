// Which endpoint one model call goes to, after routing by the project's confidentiality level.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/managed.h"
#include "common/json.h"
#include "common/result.h"
#include "state/settings.h"

namespace state {

// The kinds of the refusals of an endpoint; `endpoint_error` makes their Chinese texts from the
// fields each names ("level" is the project's level code: the text names it by its label and keeps
// the code on its detail line; "url" and "gateway" are shown without their query or credentials).
enum class EndpointError {
  kLevelBlocked,     // "level", "name", "url": the active plan is not allowed at the level
  kEndpointBlocked,  // "level", "name", "url": an endpoint not allowed at the level
  kNoRoute,          // "level", "name": auto-routing found no local or LAN plan
  kNoModel,          // "name": the plan has no model name
  kGatewayLocked,    // "gateway": the managed gateway is abroad and the compliance lock is on
  kGatewayLevel,     // "level", "gateway": the managed gateway is not allowed at the level
  kEndpointLocked,   // "name", "url": the compliance lock stops a plan that may leave the region
  kMissingKey,       // "name": the plan needs an API key it lacks
  kNoPlans,          // no compute plan is configured at all
  kMissingUrl,       // "name": a service to reach whose address was left empty
};

std::string_view error_kind_name(EndpointError kind);

common::Error endpoint_error(EndpointError kind, common::ErrorFields fields = {});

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
common::Result<std::string> admit_endpoint_for_level(std::string_view level, std::string_view name,
                                                     std::string_view base_url);

// The one form in which the core hands an endpoint to the sidecar:
// {"api_key", "base_url", "model", "network_scope", "provider"}. `network_scope` is the core's
// answer: where the URL points (net::classify_host_scope) for an endpoint the core admitted for
// the project's level, JSON null for one it did not admit. The sidecar sends nothing to a block
// whose scope is not "loopback", "private" or "public".
struct EndpointFields {
  std::string_view provider;
  std::string_view model;
  std::string_view base_url;
  std::string_view api_key;
  std::optional<std::string> network_scope = {};  // none: not admitted
};
common::Json endpoint_block(const EndpointFields& fields);
// The block of an endpoint that resolve_endpoint_for chose (and so admitted) for a level.
common::Json endpoint_block(const ResolvedEndpoint& endpoint);

}  // namespace state

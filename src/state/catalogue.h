// The built-in compute plans and the mirror of the active plan into the single-provider fields.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/settings.h"

namespace state {

// The settings' single-provider values, from which the default plans are made.
struct SingleProvider {
  std::string provider{};
  std::string vlm_model{};
  std::string llm_model{};
  std::string base_url{};
  std::string api_key{};
};
// (active plan id, plans) for the given single-provider values.
std::pair<std::string, std::vector<ModelProfile>> default_profiles_from(
    const SingleProvider& single);

// Copies the active plan (else the first) into the single-provider fields; no plans: no change.
void sync_legacy_fields_from_active(VlmSettings& settings);

// True for a plan of the maker's managed compute (mode or provider "saas").
bool is_managed_plan(const ModelProfile& plan);

// Built-in plans of the catalogue, as appended by the settings-file migrations.
ModelProfile dashscope_plan();
ModelProfile managed_plan();

// A built-in plan the settings load adds to a stored list in which no plan `counts` as one of
// its kind: the DashScope plan where no plan points at DashScope, the managed plan where no plan
// has mode "saas" or its id. The list order is the order of the additions.
struct BuiltinAddition {
  const char* id;
  bool (*counts)(const ModelProfile&);
  ModelProfile (*plan)();
};
std::span<const BuiltinAddition> builtin_additions();

// Whether the user deleted the built-in plan `id` (it is on the settings' record).
bool builtin_deleted(const VlmSettings& settings, std::string_view id);

// Configuration values of the built-in endpoints.
extern const char* const kDashscopeBaseUrl;
// The host scope of kDashscopeBaseUrl, the default settings' address, known without parsing it
// (a test holds it to classify_host_scope): the default settings are built before the window
// opens, and the HTTP client's parser is opened only after it.
extern const char* const kDashscopeBaseUrlScope;
extern const char* const kDashscopeHost;
extern const char* const kDeepseekBaseUrl;
extern const char* const kDeepseekHost;
extern const char* const kManagedGatewayUrl;
extern const char* const kManagedPlanId;
extern const char* const kManagedPlanName;
// Hosts of the retired Pellmoor service that old managed plans may still point at.
extern const char* const kRetiredPellmoorHosts[2];

}  // namespace state

/*
 * Makes the built-in model plans, derives a first plan list from one provider's settings, and
 * copies the active plan into the settings' flat fields. The list starts with the plan made from
 * the given settings; built-in plans follow where its base URL does not already cover them. The
 * same plan makers serve the table of additions, which pairs each with a test for a plan that
 * already fills its place. The flat fields follow the plans only when the sync function runs, so
 * it has to come after a change to the plans or the active id.
 */
#include "state/catalogue.h"

#include <algorithm>

#include "common/text.h"
#include "state/host_scope.h"

namespace state {

const char* const kDashscopeBaseUrl = "https://dashscope.aliyuncs.com/compatible-mode/v1";
const char* const kDashscopeBaseUrlScope = "public";
// Searched for inside base URLs, so it has to stay a bare host: a scheme or path added here would
// make URLs with another path stop matching.
const char* const kDashscopeHost = "dashscope.aliyuncs.com";
const char* const kDeepseekBaseUrl = "https://api.deepseek.com";
const char* const kDeepseekHost = "api.deepseek.com";
const char* const kManagedGatewayUrl = "https://compute.vantrel.dev/v1/llm";
const char* const kManagedPlanId = "prof_vantrel_saas";
const char* const kManagedPlanName = "Vantrel 学术算力（内置 · 免 Key）";
const char* const kRetiredPellmoorHosts[2] = {"gateway.pellmoor.dev", "help.pellmoor.dev"};

namespace {

constexpr const char* kDashscopeName = "阿里云百炼 Qwen3-VL（推荐 BYOK）";
constexpr const char* kDeepseekName = "DeepSeek 官方（BYOK）";

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

// Either field is enough: a plan with provider "saas" counts even when its mode is "byok".
bool is_managed_plan(const ModelProfile& p) { return p.mode == "saas" || p.provider == "saas"; }

ModelProfile dashscope_plan() {
  return ModelProfile{.id = "prof_dashscope_qwen3vl",
                      .name = "阿里云百炼 Qwen3-VL-Plus（高精推荐 · BYOK）",
                      .mode = "byok",
                      .provider = "qwen_dashscope",
                      .base_url = kDashscopeBaseUrl,
                      .api_key = "",
                      .vlm_model = "qwen3-vl-plus",
                      .llm_model = "qwen-plus",
                      .requires_api_key = true};
}

ModelProfile managed_plan() {
  return ModelProfile{.id = kManagedPlanId,
                      .name = kManagedPlanName,
                      .mode = "saas",
                      .provider = "saas",
                      .base_url = kManagedGatewayUrl,
                      .api_key = "",
                      .vlm_model = "pm-vision-pro",
                      .llm_model = "pm-academic-pro",
                      .requires_api_key = false};
}

// The array is static, so the span stays valid after the return. The first test goes by host and
// not by id, so a user's own plan on that host also counts as present.
std::span<const BuiltinAddition> builtin_additions() {
  static const BuiltinAddition kAdditions[] = {
      {"prof_dashscope_qwen3vl",
       [](const ModelProfile& p) { return contains(p.base_url, kDashscopeHost); }, dashscope_plan},
      {kManagedPlanId,
       [](const ModelProfile& p) { return p.mode == "saas" || p.id == kManagedPlanId; },
       managed_plan},
  };
  return kAdditions;
}

bool builtin_deleted(const VlmSettings& settings, std::string_view id) {
  const auto& deleted = settings.deleted_builtin_profiles;
  return std::find(deleted.begin(), deleted.end(), id) != deleted.end();
}

std::pair<std::string, std::vector<ModelProfile>> default_profiles_from(
    const SingleProvider& single) {
  // Bound by position: the names here must keep the order of SingleProvider's elements, or values
  // would land in the wrong fields.
  const auto& [provider, vlm_model, llm_model, base_url, api_key] = single;
  // Only the exact default URL skips the classifier; the same host with a trailing slash goes
  // through it.
  const std::string scope =
      base_url == kDashscopeBaseUrl ? kDashscopeBaseUrlScope : classify_host_scope(base_url);

  ModelProfile primary;
  primary.id = "prof_primary";
  // For example, scope "loopback" gives mode "local" and no key requirement, while "public" gives
  // "byok" and requires a key.
  primary.mode = scope == "private" ? "on_premise" : scope == "loopback" ? "local" : "byok";
  primary.provider = provider;
  primary.base_url = base_url;
  primary.api_key = api_key;
  primary.vlm_model = vlm_model;
  primary.llm_model = llm_model;
  primary.requires_api_key = scope == "public";
  // The provider's name is tried before the host, so "DeepSeek" in any letter case gets the
  // DeepSeek name even when the URL points elsewhere.
  if (common::ascii_iequals(provider, "qwen_dashscope"))
    primary.name = kDashscopeName;
  else if (common::ascii_iequals(provider, "deepseek"))
    primary.name = kDeepseekName;
  else if (contains(base_url, kDashscopeHost))
    primary.name = kDashscopeName;
  else if (scope == "loopback")
    primary.name = "本机模型（" + provider + "）";
  else
    primary.name = "默认方案（" + provider + "）";

  // The primary plan goes first because the sync function falls back to the front of the list. The
  // checks below read its URL and not its provider: "deepseek" behind another host still gets the
  // built-in DeepSeek plan.
  std::vector<ModelProfile> plans{primary};
  if (!contains(base_url, kDashscopeHost)) plans.push_back(dashscope_plan());
  if (!contains(base_url, kDeepseekHost))
    plans.push_back(ModelProfile{.id = "prof_deepseek_byok",
                                 .name = kDeepseekName,
                                 .mode = "byok",
                                 .provider = "deepseek",
                                 .base_url = kDeepseekBaseUrl,
                                 .api_key = "",
                                 .vlm_model = "deepseek-flash",
                                 .llm_model = "deepseek-flash",
                                 .requires_api_key = true});
  if (!contains(base_url, ":11434"))
    plans.push_back(ModelProfile{.id = "prof_ollama",
                                 .name = "本机 Ollama（离线免 Key）",
                                 .mode = "local",
                                 .provider = "ollama",
                                 .base_url = "http://127.0.0.1:11434/v1",
                                 .api_key = "",
                                 .vlm_model = "qwen2.5vl:7b",
                                 .llm_model = "",
                                 .requires_api_key = false});
  // The colon is part of the match: ":11434" does not contain ":1234", so a primary plan on that
  // port still gets this one.
  if (!contains(base_url, ":1234"))
    plans.push_back(ModelProfile{.id = "prof_lmstudio",
                                 .name = "本机 LM Studio（离线免 Key）",
                                 .mode = "local",
                                 .provider = "lm_studio",
                                 .base_url = "http://127.0.0.1:1234/v1",
                                 .api_key = "",
                                 .vlm_model = "qwen2.5-vl-7b-instruct",
                                 .llm_model = "",
                                 .requires_api_key = false});
  // The same test as in builtin_additions; the two must change together to agree on when the
  // managed plan is present.
  bool has_managed = std::any_of(plans.begin(), plans.end(), [](const ModelProfile& p) {
    return p.mode == "saas" || p.id == kManagedPlanId;
  });
  if (!has_managed) plans.push_back(managed_plan());
  return {"prof_primary", std::move(plans)};
}

void sync_legacy_fields_from_active(VlmSettings& s) {
  // With no plans the flat fields keep their values, and front() below is never called on an empty
  // list.
  if (s.profiles.empty()) return;
  auto it = std::find_if(s.profiles.begin(), s.profiles.end(),
                         [&](const ModelProfile& p) { return p.id == s.active_profile_id; });
  // An active id that matches no plan is repaired: with plans "a" and "b" and active id "x", the
  // first plan is used and the id becomes "a". The reference stays valid because the assignments
  // below leave the list itself alone.
  const ModelProfile& src = it != s.profiles.end() ? *it : s.profiles.front();
  s.active_profile_id = src.id;
  s.provider = src.provider;
  s.model = src.vlm_model;
  s.llm_model = src.llm_model;
  s.base_url = src.base_url;
  s.api_key = src.api_key;
}

}  // namespace state

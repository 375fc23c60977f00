/*
 * Picks the compute plan for one model call and turns it into an address, a key and a model name,
 * or into a refusal with a Chinese text. The path starts at the configured plan, which the
 * confidentiality level may replace, and then splits: a managed plan takes address and token from
 * the credentials source, another plan uses its stored ones. Both branches apply the compliance
 * lock before handing anything out. Refusals go through the msg_ helpers to endpoint_error, which
 * keeps the fields beside the text. An admitted endpoint becomes the sidecar's JSON in
 * endpoint_block, with its network scope worked out from the final address.
 */
#include "state/endpoint.h"

#include "auth/auth_errors.h"
#include "state/app_state.h"
#include "state/catalogue.h"
#include "state/host_scope.h"
#include "state/text_util.h"
#include "common/utf8.h"

namespace state {
namespace {

// Either mark is enough: a plan with provider "saas" counts as managed even if its mode says
// something else.
bool is_managed(const ModelProfile& p) { return p.mode == "saas" || p.provider == "saas"; }

// Managed calls go to the maker's gateway on the public network, whatever URL the plan
// stores, so a plan's stored URL cannot admit them to a loopback- or LAN-only project.
bool plan_allowed(const ModelProfile& p, std::string_view level) {
  if (is_managed(p) && !level_admits_managed_plan(level)) return false;
  // The stored URL has to pass too, for a managed plan as for any other.
  return is_endpoint_allowed_for_security(p.base_url, level);
}

// A key of nothing but whitespace counts as missing. A plan that needs no key passes whatever it
// stores.
bool key_in_order(const ModelProfile& p) {
  return !p.requires_api_key || !trim_ws(p.api_key).empty();
}

// A URL as shown in a message: user information, query and fragment can carry credentials,
// so they are left out.
std::string display_url(std::string_view url) {
  std::string s = trim_ws(url);
  if (auto cut = s.find_first_of("?#"); cut != std::string::npos) s.erase(cut);
  size_t start = 0;
  if (auto p = s.find("://"); p != std::string::npos) start = p + 3;
  size_t end = s.find_first_of("/\\", start);
  if (end == std::string::npos) end = s.size();
  if (auto at = std::string_view(s).substr(start, end - start).rfind('@');
      at != std::string_view::npos)
    s.erase(start, at + 1);
  return s;
}

// With duplicate ids the first plan wins. The pointer leads into `plans` and is good only while
// that vector lives unchanged.
const ModelProfile* find_plan(const std::vector<ModelProfile>& plans, std::string_view id) {
  for (const auto& p : plans)
    if (p.id == id) return &p;
  return nullptr;
}

// Tries the text plan of split routing, then the active plan, then the first in the list. An id
// that matches no plan falls through to the next choice, so null comes back only for an empty
// list.
const ModelProfile* starting_plan(const VlmSettings& s, std::string_view purpose) {
  if (s.profiles.empty()) return nullptr;
  if (s.compute_routing_mode == "split" && purpose == "llm" && !trim_ws(s.llm_profile_id).empty()) {
    if (const auto* p = find_plan(s.profiles, s.llm_profile_id)) return p;
  }
  if (const auto* p = find_plan(s.profiles, s.active_profile_id)) return p;
  return &s.profiles.front();
}

// The URL is shortened before it enters the fields, because the error carries the fields along as
// well as the text.
common::Error msg_level_blocked(std::string_view level, const ModelProfile& p) {
  return endpoint_error(
      EndpointError::kLevelBlocked,
      {{"level", std::string(level)}, {"name", p.name}, {"url", display_url(p.base_url)}});
}

common::Error msg_endpoint_blocked(std::string_view level, std::string_view name,
                                   std::string_view url) {
  return endpoint_error(
      EndpointError::kEndpointBlocked,
      {{"level", std::string(level)}, {"name", std::string(name)}, {"url", display_url(url)}});
}

common::Error msg_no_route(std::string_view level, const ModelProfile& p) {
  return endpoint_error(EndpointError::kNoRoute, {{"level", std::string(level)}, {"name", p.name}});
}

common::Error msg_no_model(const ModelProfile& p) {
  return endpoint_error(EndpointError::kNoModel, {{"name", p.name}});
}

// The gateway shown is the one from the credentials, not the plan's stored URL, which a managed
// call does not use.
common::Error msg_gateway_locked(std::string_view gateway) {
  return endpoint_error(EndpointError::kGatewayLocked, {{"gateway", display_url(gateway)}});
}

common::Error msg_gateway_level(std::string_view level, std::string_view gateway) {
  return endpoint_error(EndpointError::kGatewayLevel,
                        {{"level", std::string(level)}, {"gateway", display_url(gateway)}});
}

common::Error msg_endpoint_locked(const ModelProfile& p) {
  return endpoint_error(EndpointError::kEndpointLocked,
                        {{"name", p.name}, {"url", display_url(p.base_url)}});
}

common::Error msg_missing_key(const ModelProfile& p) {
  return endpoint_error(EndpointError::kMissingKey, {{"name", p.name}});
}

}  // namespace

// The switch has no default, so a compiler that warns on unhandled enumerators can point here when
// a kind is added.
std::string_view error_kind_name(EndpointError kind) {
  switch (kind) {
    case EndpointError::kLevelBlocked:
      return "endpoint.level_blocked";
    case EndpointError::kEndpointBlocked:
      return "endpoint.endpoint_blocked";
    case EndpointError::kNoRoute:
      return "endpoint.no_route";
    case EndpointError::kNoModel:
      return "endpoint.no_model";
    case EndpointError::kGatewayLocked:
      return "endpoint.gateway_locked";
    case EndpointError::kGatewayLevel:
      return "endpoint.gateway_level";
    case EndpointError::kEndpointLocked:
      return "endpoint.endpoint_locked";
    case EndpointError::kMissingKey:
      return "endpoint.missing_key";
    case EndpointError::kNoPlans:
      return "endpoint.no_plans";
    case EndpointError::kMissingUrl:
      return "endpoint.missing_url";
  }
  return "";
}

// Every kind shares this one lookup, and `level` is worked out even for kinds whose text does not
// use it. A new kind needs a case here as well as in error_kind_name, or its text stays empty.
common::Error endpoint_error(EndpointError kind, common::ErrorFields fields) {
  const auto f = [&](std::string_view key) { return common::error_field(fields, key); };
  const std::string level = level_label(f("level"));
  std::string text;
  switch (kind) {
    case EndpointError::kLevelBlocked:
      text = "当前课题保密级别为「" + level + "」，禁止连接当前激活方案「" + f("name") + "」（" +
             f("url") + "）。请手动切换为本地/内网算力方案，或开启「按课题保密级别自动路由」。\n" +
             level_detail_line(f("level"));
      break;
    case EndpointError::kEndpointBlocked:
      text = "当前课题保密级别为「" + level + "」，禁止连接「" + f("name") + "」（" + f("url") +
             "），未发送任何课题内容。请改用本机或实验室/校园内网端点。\n" +
             level_detail_line(f("level"));
      break;
    case EndpointError::kNoRoute:
      text = "当前课题保密级别为「" + level + "」，禁止连接公网端点「" + f("name") +
             "」；且未找到可用的本地/内网算力方案。请在「设置 → 算力配置」添加本机 Ollama / LM "
             "Studio 或实验室/校园内网端点。\n" +
             level_detail_line(f("level"));
      break;
    case EndpointError::kNoModel:
      text = "算力方案「" + f("name") + "」尚未填写模型名称。";
      break;
    case EndpointError::kGatewayLocked:
      text =
          "已开启「中国境内数据合规锁」，已拦截境外的内置算力网关（" + f("gateway") +
          "）。请在账号窗口的「高级网关设置」中确认境内节点可以连通，或切换为国内厂商直连（BYOK）"
          "方案或本机离线模型。";
      break;
    case EndpointError::kGatewayLevel:
      text = "当前课题保密级别为「" + level + "」，禁止连接内置算力网关（" + f("gateway") +
             "）。\n" + level_detail_line(f("level"));
      break;
    case EndpointError::kEndpointLocked:
      text =
          "已开启「中国境内数据合规锁」，已拦截可能出境的模型端点「" + f("name") + "」（" +
          f("url") +
          "）。请切换为国内厂商（如 DeepSeek、阿里云百炼、硅基流动）、杭州境内节点或本机/局域网离线"
          "模型。";
      break;
    case EndpointError::kMissingKey:
      text = "算力方案「" + f("name") +
             "」尚未填写 API Key，请先在「设置 → 算力配置」补充 Key 或切换为免 Key 本地模型。";
      break;
    case EndpointError::kNoPlans:
      text = "尚未配置任何算力方案，请先在「设置 → 算力配置」添加方案";
      break;
    case EndpointError::kMissingUrl:
      text = "尚未填写「" + f("name") + "」的地址，未连接任何服务";
      break;
  }
  // The fields are moved only now, since `f` reads them by reference while the text is built.
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

// The order of the checks decides which refusal the user sees: no plan, level, model name, then
// credentials or lock, and the key last. `start` and `chosen` point into `settings`, but the
// result holds its own strings and may outlive it.
common::Result<ResolvedEndpoint> resolve_endpoint_for(const VlmSettings& settings,
                                                      std::string_view level,
                                                      std::string_view purpose,
                                                      const ManagedCredentialsSource& managed) {
  const ModelProfile* start = starting_plan(settings, purpose);
  if (start == nullptr) return endpoint_error(EndpointError::kNoPlans);

  const ModelProfile* chosen = start;
  bool auto_routed = false;
  // At level "saas" the first managed plan replaces a starting plan that is not managed, whatever
  // auto_route_by_security says. With no such plan in the list, the starting plan is kept and no
  // refusal follows.
  if (level == "saas") {
    if (!is_managed(*start)) {
      for (const auto& p : settings.profiles) {
        if (is_managed(p) || p.id == kManagedPlanId) {
          chosen = &p;
          auto_routed = true;
          break;
        }
      }
    }
  } else if (!plan_allowed(*start, level)) {
    // Without auto-routing a blocked plan is refused outright; the call is not moved to another
    // plan behind the user's back.
    if (!settings.auto_route_by_security) return msg_level_blocked(level, *start);
    // The mode matching the level is preferred over list order. At "on_premise", with an allowed
    // "local" plan listed before an allowed "on_premise" one and both keys in order, the later
    // plan is taken. Other levels give "" and skip this pass.
    std::string_view wanted_mode = level == "local_only"   ? "local"
                                   : level == "on_premise" ? "on_premise"
                                                           : "";
    chosen = nullptr;
    if (!wanted_mode.empty()) {
      for (const auto& p : settings.profiles) {
        // A plan lacking its key is passed over, so that routing does not settle on one that would
        // be refused for it further down while a usable plan stands later in the list.
        if (p.mode == wanted_mode && plan_allowed(p, level) && key_in_order(p)) {
          chosen = &p;
          break;
        }
      }
    }
    // The second pass drops the wish for a mode but keeps the level and key tests, so the level is
    // not loosened to find a route.
    if (chosen == nullptr) {
      for (const auto& p : settings.profiles) {
        if (plan_allowed(p, level) && key_in_order(p)) {
          chosen = &p;
          break;
        }
      }
    }
    if (chosen == nullptr) return msg_no_route(level, *start);
    auto_routed = true;
  }

  // A text call whose plan has a blank llm_model uses vlm_model instead. The reverse does not
  // hold: a vision call with a blank vlm_model is refused even if llm_model is filled in.
  std::string model = purpose == "llm" ? trim_ws(chosen->llm_model) : std::string();
  if (model.empty()) model = trim_ws(chosen->vlm_model);
  if (model.empty()) return msg_no_model(*chosen);

  // Address and key start empty; exactly one of the two branches below fills them.
  ResolvedEndpoint out{chosen->id, chosen->name, chosen->provider, {}, {}, model, auto_routed};
  if (is_managed(*chosen)) {
    // An empty source would throw if called, so it is answered as "not signed in".
    auto creds = managed ? managed(settings.cn_compliance_lock)
                         : common::Result<auth::ManagedComputeCredentials>(
                               auth::auth_error(auth::AuthErrorKind::kNotSignedIn));
    if (!creds) return creds.failure();
    if (settings.cn_compliance_lock && !is_cn_compliant_endpoint(creds->base_url))
      return msg_gateway_locked(creds->base_url);
    // The earlier level check saw only the plan's stored URL. The real gateway address is known
    // from here on, so it is tested against the level itself.
    if (level != "saas" && !is_endpoint_allowed_for_security(creds->base_url, level))
      return msg_gateway_level(level, creds->base_url);
    out.base_url = creds->base_url;
    out.api_key = creds->access_token;
    return out;
  }

  if (settings.cn_compliance_lock && !is_cn_compliant_endpoint(chosen->base_url))
    return msg_endpoint_locked(*chosen);
  // This catches a starting plan without its key, and the one chosen by level "saas"; plans found
  // by the two routing passes have passed the test already. Managed plans returned above, so their
  // stored key does not matter.
  if (!key_in_order(*chosen)) return msg_missing_key(*chosen);
  out.base_url = chosen->base_url;
  out.api_key = chosen->api_key;
  return out;
}

// The blank test comes first, so a missing address is reported as such and not as a level refusal.
// On success the caller gets the scope to put into EndpointFields.
common::Result<std::string> admit_endpoint_for_level(std::string_view level, std::string_view name,
                                                     std::string_view base_url) {
  // No address at all is no endpoint the level blocks: it was left out.
  if (common::utf8::is_blank(base_url))
    return endpoint_error(EndpointError::kMissingUrl, {{"name", std::string(name)}});
  if (!is_endpoint_allowed_for_security(base_url, level))
    return msg_endpoint_blocked(level, name, base_url);
  return classify_host_scope(base_url);
}

// An endpoint that was not admitted still gets the "network_scope" key, with null as its value, so
// the block has the same five keys in both cases.
common::Json endpoint_block(const EndpointFields& f) {
  return common::Json{
      {"provider", f.provider},
      {"model", f.model},
      {"base_url", f.base_url},
      {"api_key", f.api_key},
      {"network_scope", f.network_scope ? common::Json(*f.network_scope) : common::Json(nullptr)}};
}

// The scope is taken from the resolved address, which for a managed plan is the gateway's.
common::Json endpoint_block(const ResolvedEndpoint& endpoint) {
  return endpoint_block(EndpointFields{.provider = endpoint.provider,
                                       .model = endpoint.model,
                                       .base_url = endpoint.base_url,
                                       .api_key = endpoint.api_key,
                                       .network_scope = classify_host_scope(endpoint.base_url)});
}

common::Result<ResolvedEndpoint> AppState::resolve_endpoint(std::string_view level,
                                                            std::string_view purpose) const {
  return resolve_endpoint_for(get_settings(), level, purpose,
                              &auth::get_managed_compute_credentials);
}

}  // namespace state

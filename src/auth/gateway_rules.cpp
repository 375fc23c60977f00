/*
 * Holds the rules for gateway addresses: where the global and cn bases come from, how an address
 * is trimmed, which schemes are accepted and how a region is worded. Environment variables are
 * read on each call and come before the built-in or stored values. The last automatic choice is
 * kept here behind a mutex, but its age is judged by the resolver.
 */
#include "auth/gateway_rules.h"
#include "common/text.h"

#include "auth/account.h"
#include "platform/data_dir.h"
#include "platform/paths.h"
#include "net/host_scope.h"

#ifndef VANTREL_GATEWAY_BASE
#define VANTREL_GATEWAY_BASE "https://gateway.vantrel.invalid"
#endif

namespace auth {
namespace {

// Host names of the retired sister edition's gateways.
constexpr std::string_view kLegacyHosts[] = {"api.pellmoor.invalid", "gateway.pellmoor.invalid"};

// Allocated once and never freed, as is the slot below, so threads still running at exit cannot
// meet a destroyed object.
std::mutex& cache_mutex() {
  static auto* mu = new std::mutex();
  return *mu;
}
std::optional<GeoRouteEntry>& cache_slot() {
  static auto* slot = new std::optional<GeoRouteEntry>();
  return *slot;
}

}  // namespace

std::filesystem::path pm_home_dir() { return platform::pm_home_dir(); }

std::string global_api_base_url() {
  // The build's value; the same-named variable replaces it (tests run a local stand-in).
  if (auto v = platform::env_text("VANTREL_GATEWAY_BASE")) {
    // A value of only blanks or slashes trims to nothing and counts as unset.
    std::string t = trim_base_url(*v);
    if (!t.empty()) return t;
  }
  return trim_base_url(VANTREL_GATEWAY_BASE);
}

std::string trim_base_url(std::string_view url) {
  std::string s = common::trim_ascii(url);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::optional<std::string> env_pinned_gateway() {
  auto v = platform::env_text("PM_API_BASE_URL");
  if (!v) return std::nullopt;
  std::string t = trim_base_url(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

std::string cn_api_base_url() {
  if (auto v = platform::env_text("PM_CN_API_BASE_URL")) {
    std::string t = trim_base_url(*v);
    if (!t.empty()) return t;
  }
  return global_api_base_url();
}

std::string normalized_gateway_mode(const PersistedAuthState& state) {
  // Manual mode with a blank address counts as automatic; otherwise the resolver would hand out an
  // empty base.
  if (common::ascii_lower(common::trim_ascii(state.gateway_mode)) == "manual" && !common::trim_ascii(state.api_base_url).empty())
    return "manual";
  return "auto";
}

bool is_manual_gateway_locked(const PersistedAuthState& state) {
  if (auto v = platform::env_text("PM_API_BASE_URL"); v && !common::trim_ascii(*v).empty()) return true;
  return normalized_gateway_mode(state) == "manual";
}

bool is_legacy_pellmoor_gateway(std::string_view url) {
  const std::string s = common::ascii_lower(common::trim_ascii(url));
  // A substring match, so scheme, port and path make no difference.
  for (auto host : kLegacyHosts)
    if (s.find(host) != std::string::npos) return true;
  return false;
}

// A returned text means refusal, so callers treat a set value as "do not use". The scheme must be
// in lower case.
std::optional<std::string> gateway_scheme_refusal(std::string_view base) {
  const std::string s = common::trim_ascii(base);
  if (s.rfind("https://", 0) == 0) return std::nullopt;
  if (s.rfind("http://", 0) == 0 && net::classify_host_scope(s) == "loopback") return std::nullopt;
  return std::string(kGatewaySchemeRefusal);
}

std::string gateway_region_label(std::string_view region,
                                 const std::optional<std::string>& country) {
  const std::string c = country.value_or("");
  if (region == "env_pinned") return "环境变量指定网关";
  if (region == "manual") return "手动指定网关";
  if (region == "default") return "默认网关";
  if (region == "cn_backup") return "中国大陆 IP (CN) → 阿里云维护中，智能备用 Cloudflare";
  if (region == "cn") return "中国大陆 IP (CN) → 阿里云节点";
  if (region == "overseas") return "海外/港澳台 IP (" + c + ") → Cloudflare 边缘节点";
  if (region == "global") return "全球边缘节点 (Cloudflare)";
  if (region == "auto_cn") return "自动按 IP 分配（中国大陆 → 阿里云）";
  if (region == "auto_country") return "自动按 IP 分配（" + c + " → Cloudflare）";
  // Serves "auto" and any region not listed above.
  return "自动按 IP 分配（大陆阿里云 · 海外 Cloudflare）";
}

// Returns a copy, so the caller can read it after the lock is released.
std::optional<GeoRouteEntry> geo_route_cache_get() {
  std::lock_guard lock(cache_mutex());
  return cache_slot();
}

void geo_route_cache_put(GeoRouteEntry entry) {
  std::lock_guard lock(cache_mutex());
  cache_slot() = std::move(entry);
}

void geo_route_cache_clear() {
  std::lock_guard lock(cache_mutex());
  cache_slot().reset();
}

}  // namespace auth

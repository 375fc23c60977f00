// The data directory, the two gateways of the maker's service, how a base URL is trimmed,
// when the user's gateway choice counts as manual, and the cache of the last automatic choice.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace auth {

struct PersistedAuthState;

// `.vantrel` in the home folder, created on the way.
std::filesystem::path pm_home_dir();

// The built-in global gateway base (build configuration), without trailing "/".
std::string global_api_base_url();
// PM_CN_API_BASE_URL trimmed when not empty, else the global base.
std::string cn_api_base_url();

// Leading and trailing white space removed, then every trailing "/".
std::string trim_base_url(std::string_view url);

// PM_API_BASE_URL trimmed, when that leaves something.
std::optional<std::string> env_pinned_gateway();

// "manual" when the stored mode is "manual" in any case and the stored base is not blank.
std::string normalized_gateway_mode(const PersistedAuthState& state);
bool is_manual_gateway_locked(const PersistedAuthState& state);
bool is_legacy_pellmoor_gateway(std::string_view url);

// Plain http is for loopback hosts only, and only http and https are spoken. Answers the
// refusal text, or nothing when the base may be used.
std::optional<std::string> gateway_scheme_refusal(std::string_view base);
inline constexpr const char* kGatewaySchemeRefusal =
    "网关地址必须使用 https://（仅本机回环地址可用 http://）";

// Which gateway answers and why, as the account status names it ("gateway_region"):
// "env_pinned", "manual", "default", "cn", "cn_backup", "overseas", "global" (a resolution),
// "auto", "auto_cn", "auto_country" (the last choice before one); `country` for "overseas" and
// "auto_country". Answers the region's Chinese label ("gateway_region_label").
std::string gateway_region_label(std::string_view region,
                                 const std::optional<std::string>& country);

struct GeoRouteEntry {
  std::string gateway;
  std::string region;  // one of gateway_region_label's resolution regions
  std::optional<std::string> country;
  std::chrono::steady_clock::time_point resolved_at;
};

inline constexpr std::chrono::seconds kGeoRouteFreshFor{1800};

// The process-wide cache of the last automatic resolution.
std::optional<GeoRouteEntry> geo_route_cache_get();
void geo_route_cache_put(GeoRouteEntry entry);
void geo_route_cache_clear();

}  // namespace auth

// The stored credentials of one compute plan, for callers that may only use them with that
// plan's own endpoint.
#include "state/app_state.h"

namespace state {

std::string AppState::get_profile_api_key(const std::string& profile_id) const {
  refresh_settings();
  std::lock_guard<std::mutex> lock(settings_mu_);
  for (const auto& p : settings_.profiles)
    if (p.id == profile_id) return p.api_key;
  return {};
}

std::optional<std::string> AppState::get_profile_base_url(const std::string& profile_id) const {
  refresh_settings();
  std::lock_guard<std::mutex> lock(settings_mu_);
  for (const auto& p : settings_.profiles)
    if (p.id == profile_id) return p.base_url;
  return std::nullopt;
}

}  // namespace state

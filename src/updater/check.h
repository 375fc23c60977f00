// Asking the service's gateways for the latest release, trusting only a verified manifest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "updater/manifest.h"

namespace updater {

// The outcome of one finished check. Without a verified release, latest_version, published_at and
// manifest stay unset.
struct UpdateCheckResult {
  std::string current_version;
  std::optional<std::string> latest_version;
  bool update_available = false;
  bool force_update = false;
  std::string release_notes;
  std::uint64_t dmg_size_bytes = 0;
  std::optional<std::int64_t> published_at;
  std::string gateway_used;
  bool prefer_cn_mirrors = false;
  // Set only together with update_available.
  std::optional<SignedReleaseManifest> manifest;
  std::int64_t checked_at = 0;
};

common::OJson to_json(const UpdateCheckResult& r);

// Seconds since 1970 in UTC, never below 0.
std::int64_t now_epoch();

// Blocks on the network while the gateways are tried in turn.
common::Result<UpdateCheckResult> check_for_update(bool compliance_lock);

}  // namespace updater

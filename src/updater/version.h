// Version numbers of releases: major.minor.patch with an optional pre-release.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/version.h"

namespace updater {

inline constexpr const char* kRunningVersion = common::kVersion;

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::optional<std::string> pre;  // lower case
};

// Never fails: unreadable parts count as 0.
SemVer parse_semver(std::string_view text);
// -1, 0 or 1.
int compare_semver(std::string_view a, std::string_view b);

}  // namespace updater

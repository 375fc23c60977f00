/*
 * Reads version texts leniently into three numbers and a lower-case pre-release, and orders two of
 * them. The comparison parses both sides afresh, goes through the numbers from major to patch, and
 * consults the pre-release only on a tie.
 */
#include "updater/version.h"
#include "common/text.h"

namespace updater {
namespace {

std::uint64_t read_part(std::string_view p) {
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : p) {
    // One stray character voids the whole part: "1x" counts as 0, not 1.
    if (c < '0' || c > '9') return 0;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value cannot wrap; a part too large for 64 bits counts as
    // 0.
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

SemVer parse_semver(std::string_view text) {
  std::string s = common::trim_ascii(text);
  std::size_t lead = 0;
  while (lead < s.size() && (s[lead] == 'v' || s[lead] == 'V')) ++lead;
  s.erase(0, lead);
  SemVer v;
  std::string core = s;
  // " V1.2-RC1" ends as 1, 2, 0 with pre-release "rc1".
  if (auto dash = s.find('-'); dash != std::string::npos) {
    std::string pre = common::trim_ascii(std::string_view(s).substr(dash + 1));
    for (char& c : pre)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (!pre.empty()) v.pre = pre;
    core = s.substr(0, dash);
  }
  if (auto plus = core.find('+'); plus != std::string::npos) core.erase(plus);
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (pos > core.size()) break;
    auto dot = core.find('.', pos);
    *parts[i] = read_part(std::string_view(core).substr(
        pos, dot == std::string::npos ? std::string::npos : dot - pos));
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  return v;
}

int compare_semver(std::string_view a, std::string_view b) {
  const SemVer x = parse_semver(a), y = parse_semver(b);
  auto cmp = [](std::uint64_t p, std::uint64_t q) { return p < q ? -1 : (p > q ? 1 : 0); };
  if (int c = cmp(x.major, y.major)) return c;
  if (int c = cmp(x.minor, y.minor)) return c;
  if (int c = cmp(x.patch, y.patch)) return c;
  if (!x.pre && !y.pre) return 0;
  // A release ranks above its own pre-releases: 1.2.0 is newer than 1.2.0-rc1.
  if (!x.pre) return 1;
  if (!y.pre) return -1;
  int c = x.pre->compare(*y.pre);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace updater

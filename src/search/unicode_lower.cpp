/*
 * Lower-cases UTF-8 in two passes: the text is decoded into code points first, because the form of
 * a capital sigma depends on its neighbours on both sides. Pure ASCII text then takes a short path
 * without tables. Otherwise each code point is looked up by binary search, so the included tables
 * must stay sorted.
 */
#include "search/unicode_lower.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "common/utf8.h"

namespace search {
namespace {

struct LowerEntry {
  std::uint32_t cp;
  std::uint32_t lower[3];  // unused places are 0
};
// Both ends belong to the range.
struct CodeRange {
  std::uint32_t lo;
  std::uint32_t hi;
};

#include "unicode_lower.inc"

constexpr std::uint32_t kCapitalSigma = 0x3A3;
constexpr std::uint32_t kSmallSigma = 0x3C3;
constexpr std::uint32_t kFinalSigma = 0x3C2;

template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], std::uint32_t cp) {
  // Finds the first range starting above cp; only the one before it can hold cp, provided ranges
  // do not overlap.
  auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                             [](std::uint32_t v, const CodeRange& r) { return v < r.lo; });
  return it != std::begin(table) && cp <= std::prev(it)->hi;
}

bool case_ignorable(std::uint32_t cp) { return in_ranges(kCaseIgnorable, cp); }
bool cased(std::uint32_t cp) { return in_ranges(kCased, cp); }

// A capital sigma ends a word when a cased letter comes before it and none after it, case
// ignorable code points skipped on both sides.
bool is_final_sigma(const std::vector<std::uint32_t>& cps, std::size_t i) {
  std::size_t j = i;
  while (j > 0 && case_ignorable(cps[j - 1])) --j;
  // A sigma standing alone stops here and takes the ordinary small form.
  if (j == 0 || !cased(cps[j - 1])) return false;
  std::size_t k = i + 1;
  while (k < cps.size() && case_ignorable(cps[k])) ++k;
  return k == cps.size() || !cased(cps[k]);
}

}  // namespace

std::string to_lower_full(std::string_view text) {
  std::vector<std::uint32_t> cps;
  cps.reserve(text.size());
  bool ascii = true;
  for (std::size_t i = 0; i < text.size();) {
    std::int32_t cp = common::utf8::next(text, i);
    // U+FFFD is not ASCII, so malformed input also leaves the short path.
    if (cp < 0) cp = 0xFFFD;
    if (cp >= 0x80) ascii = false;
    cps.push_back(static_cast<std::uint32_t>(cp));
  }
  std::string out;
  out.reserve(text.size());
  if (ascii) {
    for (auto cp : cps) out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    return out;
  }
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const std::uint32_t cp = cps[i];
    if (cp == kCapitalSigma) {
      common::utf8::append(out, is_final_sigma(cps, i) ? kFinalSigma : kSmallSigma);
      continue;
    }
    auto it = std::lower_bound(std::begin(kLowerTable), std::end(kLowerTable), cp,
                               [](const LowerEntry& e, std::uint32_t v) { return e.cp < v; });
    // Code points without an entry stay as they are, U+0000 included, so the zero filler skipped
    // below loses no text.
    if (it == std::end(kLowerTable) || it->cp != cp) {
      common::utf8::append(out, cp);
      continue;
    }
    for (std::uint32_t l : it->lower) {
      if (l != 0) common::utf8::append(out, l);
    }
  }
  return out;
}

}  // namespace search

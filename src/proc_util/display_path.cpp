/*
 * Turns a path's raw bytes into valid UTF-8 for display and then strips a verbatim prefix. The
 * decoder copies each sequence that the length check accepts and replaces what it rejects. The
 * result may no longer name the file, so it is not for opening it.
 */
#include "proc_util/display_path.h"

#include <string_view>

namespace proc_util {
namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8_seq_len(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  // These bounds apply to the second byte alone. The narrowed ones rule out overlong forms (after
  // E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) n = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else return 0;
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

// Each maximal ill-formed part becomes one U+FFFD, as the usual lossy decoders do.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (std::size_t n = utf8_seq_len(s, i)) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    out += "\xEF\xBF\xBD";
    // Skip the valid prefix of the broken sequence, at least one byte.
    unsigned char c = static_cast<unsigned char>(s[i]);
    // For E2 82 41, want is 3; 82 is in range and is skipped too, 41 is no continuation byte, so
    // one U+FFFD stands for two bytes and "A" is kept.
    std::size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
    std::size_t j = i + 1;
    if (want > 1) {
      unsigned char lo = 0x80, hi = 0xBF;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
      // F5 to FF got 4 above but can start no sequence, so just the one byte is replaced.
      if (c > 0xF4) want = 1;
      if (j < s.size() && want > 1 && static_cast<unsigned char>(s[j]) >= lo &&
          static_cast<unsigned char>(s[j]) <= hi) {
        ++j;
        while (j < i + want && j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80)
          ++j;
      }
    }
    i = j;
  }
  return out;
}

}  // namespace

std::string clean_display_path(const std::filesystem::path& path) {
  std::string text = lossy_utf8(path.native());
  constexpr std::string_view kVerbatimUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kVerbatim = "\\\\?\\";
  // The longer prefix is tested first because it also begins with the shorter one:
  // \\?\UNC\srv\share has to become \\srv\share, not UNC\srv\share.
  if (text.starts_with(kVerbatimUnc)) return "\\\\" + text.substr(kVerbatimUnc.size());
  if (text.starts_with(kVerbatim)) return text.substr(kVerbatim.size());
  return text;
}

}  // namespace proc_util

/*
 * Trims, case-folds and checks UTF-8 text. Trimming decodes to code points first, so a space of
 * several bytes is seen whole. The blank test and the matching of option words are built on it:
 * accepted_word trims, folds, then compares. No state is kept between calls, and results are
 * returned by value.
 */
#include "state/text_util.h"

#include "common/utf8.h"

#include <algorithm>

namespace state {

bool is_valid_utf8(std::string_view s) { return common::utf8::is_valid(s); }

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const std::int32_t c = common::utf8::next(s, i);  // a malformed byte is skipped alone
    out += c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
  }
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) common::utf8::append(out, c);
  return out;
}

std::string utf8_lossy(std::string_view s) { return common::utf8::lossy(s); }

bool is_blank(std::string_view s) { return trim_ws(s).empty(); }

std::optional<std::string> given_or_none(const std::optional<std::string>& v) {
  if (!v || is_blank(*v)) return std::nullopt;
  return v;
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = trim_ws(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

std::string trim_ws(std::string_view s) {
  std::u32string cs = decode_utf8(s);
  size_t b = 0, e = cs.size();
  while (b < e && common::utf8::is_space(static_cast<std::int32_t>(cs[b]))) ++b;
  while (e > b && common::utf8::is_space(static_cast<std::int32_t>(cs[e - 1]))) --e;
  // Valid text with nothing to cut goes back byte for byte. Malformed text is re-encoded even when
  // nothing is trimmed, so its bad bytes come out as U+FFFD.
  if (b == 0 && e == cs.size() && is_valid_utf8(s)) return std::string(s);
  return encode_utf8(std::u32string_view(cs).substr(b, e - b));
}

std::string lower_word(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Without the cast, bytes above 0x7F are negative where char is signed, and the test against
    // 0xE2 would fail.
    unsigned char c = static_cast<unsigned char>(s[i]);
    // U+212A KELVIN SIGN (E2 84 AA) lower-cases to "k".
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x84 &&
        static_cast<unsigned char>(s[i + 2]) == 0xAA) {
      out += 'k';
      // The loop's own ++i passes the third byte.
      i += 2;
      continue;
    }
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
  }
  return out;
}

std::optional<std::string> accepted_word(std::string_view raw,
                                         std::initializer_list<std::string_view> allowed) {
  // " Auto " becomes "auto". Entries of allowed are compared as they stand, so they must be
  // lower-case already.
  std::string w = lower_word(trim_ws(raw));
  for (auto a : allowed)
    if (w == a) return w;
  return std::nullopt;
}

bool holds_mask(std::string_view s) { return s.find(kMaskRun) != std::string_view::npos; }

}  // namespace state

// Text helpers of the state module: Unicode trimming, UTF-8 checks, case folding of option words.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace state {

// Removes Unicode White_Space at both ends.
std::string trim_ws(std::string_view s);
// The trimmed text, or nothing when there is none or it is blank.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& v);
// Paths a user names are taken exactly as given (a file or folder may end in a space): the
// text itself, or nothing when there is none or it is blank.
bool is_blank(std::string_view s);
std::optional<std::string> given_or_none(const std::optional<std::string>& v);
// Lower-cases ASCII letters. Every option word compared after lower-casing is ASCII and no
// non-ASCII letter other than U+212A lower-cases to ASCII; that sign is folded too.
std::string lower_word(std::string_view s);
// The trimmed, lower-cased word when it is one of `allowed`.
std::optional<std::string> accepted_word(std::string_view raw,
                                         std::initializer_list<std::string_view> allowed);
bool is_valid_utf8(std::string_view s);
// Invalid UTF-8 sequences become U+FFFD.
std::string utf8_lossy(std::string_view s);
// Decodes UTF-8 into characters (invalid bytes become U+FFFD); encode_utf8 reverses it.
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);
// The masked form that the interface sends back for a stored key.
bool holds_mask(std::string_view s);

inline constexpr std::string_view kMaskRun = "\u2022\u2022\u2022\u2022";

}  // namespace state

// User-perceived characters (extended grapheme clusters, by ICU) of UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::graphemes {

std::size_t count(std::string_view utf8);
// The text after its first `n` characters (empty when it has no more).
std::string drop(std::string_view utf8, std::size_t n);
// The last character, or empty text.
std::string last(std::string_view utf8);

}  // namespace platform::graphemes

// UTF-8 decoding, checking and repair, shared by every module that reads outside text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common::utf8 {

// Decodes the code point at `i` and advances `i`; a malformed sequence answers -1 and
// advances by one byte.
std::int32_t next(std::string_view s, std::size_t& i);

bool is_valid(std::string_view s);

// `s` with every malformed sequence replaced by U+FFFD.
std::string lossy(std::string_view s);

void append(std::string& out, std::uint32_t cp);

// Appends UTF-16 code units (surrogate pairs joined; a lone surrogate becomes U+FFFD).
void append_utf16(std::string& out, const std::u16string& units);

bool is_space(std::int32_t cp);

// `s` without leading and trailing white space (Unicode White_Space).
std::string_view trim(std::string_view s);
inline bool is_blank(std::string_view s) { return trim(s).empty(); }

}  // namespace common::utf8

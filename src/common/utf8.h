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

// The number of characters (a malformed byte counts as one).
std::size_t length(std::string_view s);

// Whether `s` holds a character that has no place in a one-line name or setting: a control
// character (C0 including tab and line feed, DEL, C1), a line or paragraph separator, or a
// bidirectional embedding, override or isolate (U+202A..U+202E, U+2066..U+2069), which can make
// a text display as something other than it is.
bool has_control_or_bidi(std::string_view s);

// `s` without leading and trailing white space (Unicode White_Space).
std::string_view trim(std::string_view s);
inline bool is_blank(std::string_view s) { return trim(s).empty(); }

}  // namespace common::utf8

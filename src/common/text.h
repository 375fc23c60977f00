// Small ASCII text and file-system checks that many modules share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// `s` with A–Z lower-cased; every other byte as it is.
std::string ascii_lower(std::string_view s);

// Whether `a` and `b` are equal but for the case of A–Z.
bool ascii_iequals(std::string_view a, std::string_view b);

// `s` without leading and trailing ASCII white space (space, tab, CR, LF, FF, VT).
std::string trim_ascii(std::string_view s);

// The lines of a text, without their "\n" or "\r\n"; a final line break ends no extra line.
std::vector<std::string_view> split_lines(std::string_view text);

// Whether `p` is a regular file (following links); false when it cannot be looked at.
bool is_plain_file(const std::filesystem::path& p);

// Whether anything exists at `p` (following links); false when it cannot be looked at.
bool path_exists(const std::filesystem::path& p);

// The canonical form of `p`, or nothing when `p` does not resolve.
std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& p);

// The absolute form of `p`, or `p` itself when there is none.
std::filesystem::path absolute_or_same(const std::filesystem::path& p);

// `s` with every backslash turned into a slash.
std::string forward_slashes(std::string s);

}  // namespace common

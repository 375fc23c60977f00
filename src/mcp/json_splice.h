// Edits of one member of another program's JSON configuration file made in its text: everything
// outside the member keeps its bytes (key order, indentation, spacing, the final line feed), as
// the program or its user wrote them. The text must already be valid JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace mcp {

// The text with the member `key` of the object member `parent` of the top-level object set to
// `value` (replaced where it is, or added after the parent's last member, the parent created
// after the top level's last member when missing). Nothing when the top level or the parent is
// not an object.
std::optional<std::string> json_text_with_member(std::string_view text, std::string_view parent,
                                                 std::string_view key, const common::Json& value);

// The text without the member `key` of `parent` (the text unchanged when it is not there).
std::string json_text_without_member(std::string_view text, std::string_view parent,
                                     std::string_view key);

}  // namespace mcp

// Lists stored as JSON text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common {

// A stored JSON array of texts; empty when the text is not JSON or not an array of texts only.
std::vector<std::string> json_string_list(std::string_view text);

}  // namespace common

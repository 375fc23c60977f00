// LIKE patterns built from user text.
#pragma once

#include <string>
#include <string_view>

namespace db {

// The text with a backslash before every backslash, percent sign and underscore (backslashes
// first, so the added ones are not doubled), for LIKE ... ESCAPE '\'.
std::string escape_like(std::string_view text);

}  // namespace db

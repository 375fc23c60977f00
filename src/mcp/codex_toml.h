// The Codex TOML file: the server's table is put in or taken out line by line (the user's
// other lines stay as they are), and every edit is checked by parsing: an old text that does
// not parse is never written over, and a new text must parse, hold (or no longer hold) the
// server's table and keep every other key with its value.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace mcp {

// The old text without the server's tables, then a blank line and `table` (just `table` when
// nothing else is left).
common::Result<std::string> codex_text_with_table(std::string_view old_text,
                                                  std::string_view table);
// The old text without the server's tables, ended by one line feed (empty when nothing is
// left).
common::Result<std::string> codex_text_without_table(std::string_view old_text);

}  // namespace mcp

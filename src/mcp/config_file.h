// Reading and rewriting another program's configuration file without ever leaving it half
// written: the new text goes to a temporary file beside the target, which then replaces it.
// The original's permissions are kept (a new file is owner-only from its creation), a link is
// written through (the link stays, its target changes), and the backup is no more open than
// the original.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace mcp {

struct ConfigText {
  bool missing = false;  // the file does not exist (only then may a caller start afresh)
  std::string text;
};

// The whole file as UTF-8 text. The error is the system's text, or a note that the file is not
// UTF-8 text.
common::Result<ConfigText> read_config_text(const std::filesystem::path& path);

// Whether the file system reports the path (a file, a folder or a link to one).
bool path_exists(const std::filesystem::path& path);

// Writes `text` to "<path>.bak" with the permissions of `path`. A failure is ignored.
void backup_config_text(const std::filesystem::path& path, std::string_view text);

// Replaces the file's content with `text` in one step. The error is the system's text.
common::Status write_config_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace mcp

// Reading and rewriting another program's configuration file without ever leaving it half
// written: the new text goes to a temporary file beside the target, which then replaces it.
// The original's permissions are kept (a new file is owner-only from its creation) unless the
// file holds a secret, which is always owner-only; a link is
// written through (the link stays, its target changes), and the backup is no more open than
// the original.
#pragma once

#include <filesystem>
#include <optional>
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

// How a rewrite sets a file's permissions: as they were (owner-only for a new file), or
// owner-only whatever they were, for a file that holds a token or a key.
enum class FileAccess { kAsBefore, kOwnerOnly };

// Writes `text` to "<path>.bak" with the permissions of `path`, or owner-only. A failure is
// ignored.
void backup_config_text(const std::filesystem::path& path, std::string_view text,
                        FileAccess access = FileAccess::kAsBefore);

// Replaces the file's content with `text` in one step. The error is the system's text.
common::Status write_config_atomically(const std::filesystem::path& path, std::string_view text);

// Replaces the file's content with `text` in one step, owner-only (0600) from the moment it is
// written, whatever the file's permissions were. Answers those permissions when they let anyone
// but the owner in (the change to report), else nothing. The error is the system's text.
common::Result<std::optional<unsigned>> write_private_config_atomically(
    const std::filesystem::path& path, std::string_view text);

// A permission mode as it is written, "0644".
std::string mode_text(unsigned mode);

}  // namespace mcp

// Reading a file for the native readers (used only inside native_doc).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace native_doc {

// The file's bytes, or the operating system's message.
common::Result<std::string> read_file_bytes(const std::filesystem::path& path);

// The first `limit` bytes of the file, or the operating system's message.
common::Result<std::string> read_file_prefix(const std::filesystem::path& path,
                                             std::uint64_t limit);

}  // namespace native_doc

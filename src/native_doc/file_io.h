// Reading a whole file for the native readers (used only inside native_doc).
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace native_doc {

// The file's bytes, or the operating system's message.
common::Result<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace native_doc

// Release packages are gzip tar archives; unpacking one stands in for mounting a disk image.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.h"

namespace platform {

struct ExtractLimits {
  std::uint64_t max_entries = 20000;
  std::uint64_t max_total_bytes = 4ull * 1024 * 1024 * 1024;
};

// Unpacks `archive` into `dest` (which must exist and be empty). Refuses absolute names, ".."
// components, links that point outside or are written through, devices, FIFOs and sockets,
// and archives beyond the limits; on refusal the error names the entry. Owner permissions of
// the entries are kept; set-id bits are dropped.
common::Status extract_tar_gz(const std::filesystem::path& archive,
                              const std::filesystem::path& dest,
                              const ExtractLimits& limits = {});

}  // namespace platform

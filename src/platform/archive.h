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
// components, links whose target, followed through the package's other links, leaves the
// package, entries written through a link, devices, FIFOs and sockets, and archives beyond the
// limits; on refusal the error names the entry (the caller removes what was unpacked). Folders
// an entry needs are made when the archive does not list them. Owner permissions of the entries
// are kept; set-id bits are dropped.
// `link_root` (relative to `dest`; empty: the whole package) is the folder that is installed on
// its own: a link inside it is followed as it will be from wherever that folder ends up, so it
// may not climb out of it even to come back into the package.
common::Status extract_tar_gz(const std::filesystem::path& archive,
                              const std::filesystem::path& dest, const ExtractLimits& limits = {},
                              const std::filesystem::path& link_root = {});

}  // namespace platform

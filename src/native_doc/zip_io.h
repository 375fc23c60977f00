// Reading parts of a zip container (OOXML, OpenDocument) with bounds on what they inflate to
// (used only inside native_doc). The bounds are checked on the bytes actually inflated, never
// on the sizes the archive's headers claim.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

typedef struct zip zip_t;

namespace native_doc {

struct ZipLimits {
  std::uint64_t max_entry_bytes = 256ull << 20;
  std::uint64_t max_total_bytes = 512ull << 20;
};

class ZipReader {
 public:
  static common::Result<std::unique_ptr<ZipReader>> open(const std::filesystem::path& path,
                                                         ZipLimits limits = {});
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Whether the archive holds the entry (names compared without case, as OOXML part names are).
  bool has(const std::string& name) const;
  // The entry's inflated bytes; an error when it is missing, damaged or inflates past a bound.
  common::Result<std::string> read(const std::string& name);
  // Like `read`, but a missing entry answers none.
  common::Result<std::optional<std::string>> read_optional(const std::string& name);
  // Whether a read was refused for passing a bound (the archive is then refused as a whole).
  bool limit_hit() const { return limit_hit_; }

 private:
  ZipReader(zip_t* za, ZipLimits limits) : za_(za), limits_(limits) {}
  zip_t* za_;
  ZipLimits limits_;
  std::uint64_t total_ = 0;
  bool limit_hit_ = false;
};

// Resolves a relationship target against the folder of the part that names it ("xl/",
// "worksheets/sheet1.xml" -> "xl/worksheets/sheet1.xml"; "/xl/a.xml" -> "xl/a.xml"; ".." steps up).
std::string resolve_part_path(const std::string& base_dir, const std::string& target);

}  // namespace native_doc

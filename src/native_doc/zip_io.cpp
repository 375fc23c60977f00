/*
 * Opens a zip archive read-only and inflates entries into memory in chunks, stopping as soon as an
 * entry or the archive passes its bound. One reader owns the libzip handle and carries a running
 * total across its reads, so the archive bound covers them together. `read_optional` builds on
 * `has` and `read`, and `resolve_part_path` turns relationship targets into names these accept.
 */
#include "native_doc/zip_io.h"

#include <zip.h>

#include <vector>

namespace native_doc {

common::Result<std::unique_ptr<ZipReader>> ZipReader::open(const std::filesystem::path& path,
                                                           ZipLimits limits) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string text = std::string("Zip error: ") + zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return common::Error{text};
  }
  return std::unique_ptr<ZipReader>(new ZipReader(za, limits));
}

// Discarding closes the archive without writing anything back.
ZipReader::~ZipReader() { zip_discard(za_); }

bool ZipReader::has(const std::string& name) const {
  return zip_name_locate(za_, name.c_str(), ZIP_FL_NOCASE) >= 0;
}

common::Result<std::optional<std::string>> ZipReader::read_optional(const std::string& name) {
  if (!has(name)) return std::optional<std::string>{};
  auto r = read(name);
  // Only absence becomes none; a damaged or oversized entry is still an error.
  if (!r.ok()) return r.failure();
  return std::optional<std::string>(std::move(r.value()));
}

common::Result<std::string> ZipReader::read(const std::string& name) {
  const zip_int64_t idx = zip_name_locate(za_, name.c_str(), ZIP_FL_NOCASE);
  if (idx < 0) return common::Error{"Zip error: missing part " + name};
  zip_file_t* f = zip_fopen_index(za_, static_cast<zip_uint64_t>(idx), 0);
  if (!f) return common::Error{std::string("Zip error: ") + zip_strerror(za_)};
  std::string out;
  std::vector<char> buf(1 << 16);
  for (;;) {
    const zip_int64_t n = zip_fread(f, buf.data(), buf.size());
    if (n < 0) {
      std::string text = std::string("Zip error: ") + zip_file_strerror(f);
      zip_fclose(f);
      return common::Error{text};
    }
    if (n == 0) break;
    const auto un = static_cast<std::uint64_t>(n);
    // Both bounds are tested before the chunk is appended. With the defaults, two entries of 256
    // MiB fill the total exactly, and the next byte from a third is refused.
    if (out.size() + un > limits_.max_entry_bytes) {
      limit_hit_ = true;
      zip_fclose(f);
      return common::Error{"Zip error: part " + name + " inflates past " +
                           std::to_string(limits_.max_entry_bytes) + " bytes"};
    }
    if (total_ + un > limits_.max_total_bytes) {
      limit_hit_ = true;
      zip_fclose(f);
      return common::Error{"Zip error: the archive inflates past " +
                           std::to_string(limits_.max_total_bytes) + " bytes"};
    }
    // Bytes stay counted after the read ends, so reading the same entry twice counts twice.
    total_ += un;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  zip_fclose(f);
  return out;
}

std::string resolve_part_path(const std::string& base_dir, const std::string& target) {
  // Plain concatenation, so `base_dir` must end in "/" unless it is empty.
  std::string joined = (!target.empty() && target[0] == '/') ? target.substr(1) : base_dir + target;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string seg = joined.substr(start, end - start);
    if (seg == "..") {
      // "xl/worksheets/" with "../media/a.png" drops "worksheets" and gives "xl/media/a.png". At
      // the root, ".." has nothing to drop and is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

}  // namespace native_doc

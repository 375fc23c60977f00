#include "mirror/conflict_name.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/utf8.h"

namespace mirror {

namespace {

constexpr std::size_t kMaxNameBytes = 255;

struct NameParts {
  std::string stem;
  std::string ext;  // without the dot; empty when the name has none
};

// The extension is what follows the last "."; a name whose only "." is its first character
// has none.
NameParts split_name(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

// `stem` shortened at a character boundary so that stem + suffix fits in a file name.
std::string fit(std::string stem, const std::string& suffix) {
  if (stem.size() + suffix.size() <= kMaxNameBytes) return stem + suffix;
  std::size_t room = suffix.size() >= kMaxNameBytes ? 0 : kMaxNameBytes - suffix.size();
  std::size_t cut = 0;
  for (std::size_t i = 0; i < stem.size();) {
    std::size_t next = i;
    common::utf8::next(stem, next);
    if (next > room) break;
    i = cut = next;
  }
  stem.resize(cut);
  return stem + suffix;
}

}  // namespace

std::string conflict_candidate(std::string_view file_name, std::string_view tag, int n) {
  NameParts parts = split_name(file_name);
  if (parts.stem.empty()) parts.stem = "file";
  const std::string dot_ext = parts.ext.empty() ? "" : "." + parts.ext;
  const std::string t(tag);
  if (n == 0) return fit(parts.stem, "_" + t + dot_ext);
  if (n == 1000) return fit(parts.stem, "." + t + ".bak");
  return fit(parts.stem, "_" + t + "_" + std::to_string(n) + dot_ext);
}

std::optional<std::filesystem::path> unique_conflict_path(const std::filesystem::path& path,
                                                          std::string_view tag) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string name = path.filename().native();
  for (int n = 0; n < kConflictCandidates; ++n) {
    std::filesystem::path candidate = folder / conflict_candidate(name, tag, n);
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
  }
  return std::nullopt;
}

}  // namespace mirror

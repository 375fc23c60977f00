// Names for conflict copies: a version that must not be overwritten is kept beside the file
// under "stem_tag.ext", "stem_tag_1.ext" … "stem_tag_999.ext", then "stem.tag.bak", then
// further numbers. A name is free only when nothing at all (no file, folder or link) has it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirror {

// The tags of the two sync directions.
inline constexpr std::string_view kRefreshConflictTag = "本机离线保留";
inline constexpr std::string_view kSyncBackConflictTag = "外出新增";

// The number of candidates before the chooser gives up.
inline constexpr int kConflictCandidates = 100000;

// The n-th candidate name for a file name (n = 0 is the plain conflict name). Names longer
// than a file name may be have their stem shortened.
std::string conflict_candidate(std::string_view file_name, std::string_view tag, int n);

// A path in the same folder that lstat finds free at the time of the call; nothing when every
// candidate is taken. Nothing is created.
std::optional<std::filesystem::path> unique_conflict_path(const std::filesystem::path& path,
                                                          std::string_view tag);

}  // namespace mirror

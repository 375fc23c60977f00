// Project groups: a name with a position in the group list. A project belongs to a group by
// carrying its name in `cases.group_name` (empty: no group).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/cases.h"
#include "db/sqlite.h"

namespace db {

inline constexpr std::size_t kMaxGroupNameChars = 48;

// The group list: rows of case_groups in position order, then names that only projects carry
// (which gain a row at the end). Never fails; what cannot be read is left out.
std::vector<std::string> query_case_groups_conn(Connection& conn);

// Refuses a blank name (kBlankName), one longer than kMaxGroupNameChars (kNameTooLong) or with
// control or text-direction characters (kNameControl); "创建课题分组失败: …" when writing fails.
common::Result<std::vector<std::string>> create_case_group(const std::filesystem::path& db_path,
                                                           const std::string& name);
// The kinds of the group operations' refusals the interface words itself.
enum class GroupError {
  kNotFound,     // field "name": no group of that name (no row and no project carrying it)
  kBlankName,    // a blank group name
  kNameTooLong,  // field "limit" (characters)
  kNameControl,  // a control or text-direction character in the name
  // A step of a rename the database refused (field "detail", its words); nothing was changed.
  kRenameFailed,   // writing the new name
  kCleanupFailed,  // removing the old name
  kRegroupFailed,  // moving the group's projects to the new name
};
std::string_view error_kind_name(GroupError kind);
// The refusal of `kind`, its Chinese text made from `fields`.
common::Error group_error(GroupError kind, common::ErrorFields fields = {});

// All or nothing (one transaction). Renaming onto an existing group merges into it. A group that
// does not exist (neither a row nor a project carrying the name) is refused as kNotFound
// ("分组不存在: {name}"), nothing written.
common::Result<std::vector<std::string>> rename_case_group(const std::filesystem::path& db_path,
                                                           const std::string& old_name,
                                                           const std::string& new_name);
// All or nothing; the group's projects become ungrouped. A blank name changes nothing.
common::Result<std::vector<std::string>> delete_case_group(const std::filesystem::path& db_path,
                                                           const std::string& name);
// Puts the project into the group (a new name becomes a group at the end of the list); an
// absent or blank name ungroups it.
common::Result<CaseSummary> set_case_group(const std::filesystem::path& db_path,
                                           const std::string& case_id,
                                           const std::optional<std::string>& group_name);

// Whether a case_groups row of exactly this (trimmed) name exists; false on any failure.
bool case_group_row_exists(const std::filesystem::path& db_path, std::string_view name);
// Removes the row of this (trimmed) name unless a project still carries it; for undoing a
// group that a failed command created.
void drop_case_group_if_unused(const std::filesystem::path& db_path, std::string_view name);

}  // namespace db

// Persons and parties of a project (entities_persons), the hand side: adding and editing a
// person, setting a role by hand (which locks it), excluding a person (a tombstone that stays
// excluded), unlocking a role and marking the user's own client. Every statement names both
// the person and the project, so another project's person is never found or changed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "db/case_overview.h"

namespace review {

using db::PersonItem;

// Runs of Unicode white space become one ASCII space; the ends are trimmed.
std::string normalize_person_name(std::string_view name);

struct PersonEdit {
  std::string case_id{};
  std::optional<std::string> person_id{};  // none or blank: found by name, or a new person
  std::string name{};
  std::string role{};
  std::optional<std::string> id_card_or_code{};
  std::optional<std::string> contact_info{};
  std::optional<bool> is_our_client{};  // none keeps the stored mark (a new person: not)
};

// Adds or edits a person and answers it as stored. Errors: "主体名称不能为空",
// "不支持的主体角色类型: {role}", "未找到对应学者/主体记录: {id}", "更新主体信息失败: …",
// "提升已有主体角色失败: …", "新增主体失败: …", "读取已保存主体失败: …".
common::Result<PersonItem> upsert_manual_person(const std::filesystem::path& db_path,
                                                const PersonEdit& edit);

// "excluded" makes a tombstone (role locked, client mark cleared).
common::Status update_person_role(const std::filesystem::path& db_path, const std::string& case_id,
                                  const std::string& person_id, const std::string& role);

// Unlocks the role; a tombstone is deleted instead.
common::Status unlock_person_role(const std::filesystem::path& db_path, const std::string& case_id,
                                  const std::string& person_id);

common::Result<bool> toggle_person_client(const std::filesystem::path& db_path,
                                          const std::string& case_id, const std::string& person_id,
                                          bool is_our_client);

}  // namespace review

// A project's redaction dictionary (table case_redaction_entries): sensitive texts with their
// aliases and the token that stands for them. Entries of source "manual" are made here; the
// sidecar's scan makes those of source "auto".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/sqlite.h"
#include "redaction/tokens.h"

namespace redaction {

struct RedactionEntry {
  std::string id;
  std::string case_id;
  std::string category;
  std::string original_text;
  std::vector<std::string> aliases;
  std::string token;
  bool enabled = true;
  std::string source;
  std::int64_t hit_count = 0;
};

common::OJson to_json(const RedactionEntry& e);

inline constexpr const char* kEmptyTextMessage = "敏感原文不能为空";

// One row of "SELECT id, case_id, category, original_text, aliases_json, token, enabled, source,
// hit_count …", read by column name. Unreadable aliases give an empty list.
common::Result<RedactionEntry> row_to_redaction_entry(const db::Statement& row);

common::Result<std::vector<RedactionEntry>> list_redaction_entries(
    const std::filesystem::path& db_path, const std::string& case_id);

// "脱敏规则不存在: {id}".
std::string missing_entry_text(const std::string& id);

struct EntryEdit {
  std::string case_id{};
  std::optional<std::string> entry_id{};  // none or blank: adds one
  std::string category{};
  std::string original_text{};
  std::vector<std::string> aliases{};
  bool enabled = false;
};

// Adds (no id, or a blank one) or edits an entry of the project. An edit keeps the id, source
// and hit count, and the token unless a new category gives the entry another label: then it
// draws a token of that label and keeps the old one as a former token of the entry (table
// case_redaction_former_tokens), which restoring still reads and no entry draws again. An id that
// names no entry of this project answers redaction.entry_not_found (field "id"), as a toggle
// does, and writes nothing.
common::Result<RedactionEntry> upsert_redaction_entry(
    const std::filesystem::path& db_path, const EntryEdit& edit,
    const UuidSource& uuid_source = random_uuid_v4);

// "脱敏规则不存在: {id}" when no entry has the id.
common::Result<bool> toggle_redaction_entry(const std::filesystem::path& db_path,
                                            const std::string& entry_id, bool enabled);

// The whole project when the category is absent, empty or "all"; else that category as given.
// Answers the number of rows the update matched.
common::Result<std::uint64_t> toggle_all_redaction_entries(
    const std::filesystem::path& db_path, const std::string& case_id, bool enabled,
    const std::optional<std::string>& category);

// Succeeds whether or not the entry existed.
common::Status delete_redaction_entry(const std::filesystem::path& db_path,
                                      const std::string& entry_id);

}  // namespace redaction

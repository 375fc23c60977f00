/*
 * Keeps the list of project groups, whose names live in two places: rows of case_groups, which
 * give the order, and the group_name text that projects carry. query_case_groups_conn brings the
 * two together and adds rows for names that only projects carry; creating, renaming and deleting
 * answer with that list. Renaming and deleting change both tables in one transaction, because a
 * name left behind in a project would bring the old group back at the next listing.
 */
#include "db/case_groups.h"

#include <optional>
#include <set>
#include <utility>

#include "common/utf8.h"
#include "db/connection.h"
#include "state/text_util.h"

namespace db {
namespace {

namespace fs = std::filesystem;

// OR IGNORE passes over a row that would break a uniqueness rule of the table, without an error.
// Callers use this to add a name without first asking whether it is there.
constexpr const char* kInsertGroup =
    "INSERT OR IGNORE INTO case_groups (name, sort_order) VALUES (?1, ?2)";

// Characters are counted on the decoded text, not on bytes: 48 Chinese characters take 144 bytes
// in UTF-8 and are still accepted, 49 are not.
bool too_long(const std::string& name) {
  return state::decode_utf8(name).size() > kMaxGroupNameChars;
}

// The refusal of a group name as it will be stored, or none.
std::optional<common::Error> name_refusal(const std::string& clean) {
  // A blank name isn't refused here, because set_case_group uses it to ungroup a project; creating
  // and renaming test for it themselves.
  if (too_long(clean))
    return group_error(GroupError::kNameTooLong, {{"limit", std::to_string(kMaxGroupNameChars)}});
  if (common::utf8::has_control_or_bidi(clean)) return group_error(GroupError::kNameControl);
  return std::nullopt;
}

// MAX over an empty table is NULL, which COALESCE turns into -1, so the first group gets 0; with a
// highest position of 4 the next is 5. A failed read also gives 0.
std::int64_t next_position(Connection& conn) {
  auto st = conn.prepare("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM case_groups");
  if (!st) return 0;
  auto row = st->step();
  if (!row || !*row) return 0;
  return st->column_int64(0);
}

// Whether a group of this trimmed name exists: a row of its name, or a project carrying it (the
// list counts both).
bool group_exists(Connection& conn, const std::string& name) {
  auto st = conn.prepare(
      "SELECT EXISTS (SELECT 1 FROM case_groups WHERE TRIM(name) = ?1) "
      "OR EXISTS (SELECT 1 FROM cases WHERE TRIM(group_name) = ?1)");
  if (!st) return false;
  st->bind(1, name);
  auto row = st->step();
  return row && *row && st->column_int64(0) != 0;
}

common::Error group_not_found(const std::string& name) {
  return group_error(GroupError::kNotFound, {{"name", name}});
}

}  // namespace

common::Error group_error(GroupError kind, common::ErrorFields fields) {
  std::string text;
  switch (kind) {
    case GroupError::kNotFound:
      text = "分组不存在: " + common::error_field(fields, "name");
      break;
    case GroupError::kBlankName:
      text = "分组名称不能为空";
      break;
    case GroupError::kNameTooLong:
      text = "分组名称请控制在 " + common::error_field(fields, "limit") + " 个字符以内";
      break;
    case GroupError::kNameControl:
      text = "分组名称不能包含控制字符或文字方向控制字符";
      break;
    case GroupError::kRenameFailed:
      text = "重命名分组失败: " + common::error_field(fields, "detail");
      break;
    case GroupError::kCleanupFailed:
      text = "清理旧分组失败: " + common::error_field(fields, "detail");
      break;
    case GroupError::kRegroupFailed:
      text = "更新课题分组失败: " + common::error_field(fields, "detail");
      break;
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

std::string_view error_kind_name(GroupError kind) {
  switch (kind) {
    case GroupError::kNotFound:
      return "case_groups.not_found";
    case GroupError::kBlankName:
      return "case_groups.blank_name";
    case GroupError::kNameTooLong:
      return "case_groups.name_too_long";
    case GroupError::kNameControl:
      return "case_groups.name_control";
    case GroupError::kRenameFailed:
      return "case_groups.rename_failed";
    case GroupError::kCleanupFailed:
      return "case_groups.cleanup_failed";
    case GroupError::kRegroupFailed:
      return "case_groups.regroup_failed";
  }
  return "";
}

std::vector<std::string> query_case_groups_conn(Connection& conn) {
  std::vector<std::string> out;
  // Trimmed names already listed. Rows that differ only in surrounding space collapse into one,
  // and the first in order keeps its place.
  std::set<std::string> seen;
  if (auto st = conn.prepare("SELECT name FROM case_groups WHERE TRIM(name) != '' "
                             "ORDER BY sort_order ASC, created_at ASC, name ASC")) {
    while (true) {
      auto row = st->step();
      if (!row || !*row) break;
      // SQLite's TRIM strips only spaces, so a name made of other white space passes the WHERE
      // clause and is caught here.
      std::string name = state::trim_ws(st->column_text(0));
      if (name.empty() || !seen.insert(name).second) continue;
      out.push_back(std::move(name));
    }
  }
  // Names that projects carry without a row: read them all before inserting.
  std::vector<std::string> orphans;
  // This finds the names that projects carry, with or without a row; `seen` sorts out those
  // already listed.
  if (auto st =
          conn.prepare("SELECT DISTINCT TRIM(group_name) FROM cases WHERE group_name IS NOT NULL "
                       "AND TRIM(group_name) != '' ORDER BY group_name ASC")) {
    while (true) {
      auto row = st->step();
      if (!row || !*row) break;
      orphans.push_back(st->column_text(0));
    }
  }
  for (const std::string& raw : orphans) {
    std::string name = state::trim_ws(raw);
    if (name.empty() || !seen.insert(name).second) continue;
    (void)conn.execute(kInsertGroup, name, static_cast<std::int64_t>(out.size()));
    // Listed even if the insert failed, since a project does carry the name; the next listing
    // tries the insert again.
    out.push_back(std::move(name));
  }
  return out;
}

common::Result<std::vector<std::string>> create_case_group(const fs::path& db_path,
                                                           const std::string& name) {
  std::string clean = state::trim_ws(name);
  if (clean.empty()) return group_error(GroupError::kBlankName);
  if (auto refused = name_refusal(clean)) return std::move(*refused);
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  // Creating a group that already exists is not an error: the insert is ignored and the list comes
  // back with the group in its old place.
  auto n = conn->execute(kInsertGroup, clean, next_position(*conn));
  if (!n) return common::with_words("创建课题分组失败: ", n.failure());
  return query_case_groups_conn(*conn);
}

common::Result<std::vector<std::string>> rename_case_group(const fs::path& db_path,
                                                           const std::string& old_name,
                                                           const std::string& new_name) {
  std::string from = state::trim_ws(old_name);
  std::string to = state::trim_ws(new_name);
  if (from.empty() || to.empty()) return group_error(GroupError::kBlankName);
  if (auto refused = name_refusal(to)) return std::move(*refused);
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  // Equal names must not reach the steps below: the insert would be ignored and the DELETE would
  // then remove the group's own row.
  if (from == to) {
    if (!group_exists(*conn, from)) return group_not_found(from);
    return query_case_groups_conn(*conn);
  }

  // Begun as a writer: it reads whether the group is there, and its place, first.
  auto tx = Transaction::begin(*conn);
  if (!tx) return common::with_words("重命名分组失败: ", tx.failure());
  if (!group_exists(*conn, from)) return group_not_found(from);
  // Stays 0 when only projects carry the name, as there is then no row to take a position from.
  std::int64_t position = 0;
  if (auto st = conn->prepare("SELECT sort_order FROM case_groups WHERE name = ?1")) {
    st->bind(1, from);
    auto row = st->step();
    if (row && *row) position = st->column_int64(0);
  }
  // Every failure below returns with the transaction still open; its destructor rolls back.
  // A failure of the engine's own kind (a busy database) keeps it under the step's words.
  const auto step_failed = [](GroupError kind, const common::Error& cause) {
    common::Error refused = group_error(kind, {{"detail", cause.text}});
    if (cause.kind.name.empty()) return refused;
    refused.kind = cause.kind;
    return refused;
  };
  // The new name takes the old one's position: a group at 3 is still at 3 after the rename. If the
  // new name has a row already, that row keeps its own position and the projects of both groups
  // end up together.
  if (auto n = conn->execute(kInsertGroup, to, position); !n) {
    return step_failed(GroupError::kRenameFailed, n.failure());
  }
  if (auto n = conn->execute("DELETE FROM case_groups WHERE name = ?1", from); !n) {
    return step_failed(GroupError::kCleanupFailed, n.failure());
  }
  // TRIM also finds projects whose stored name has spaces around it; they get the clean form.
  if (auto n = conn->execute("UPDATE cases SET group_name = ?1, updated_at = CURRENT_TIMESTAMP "
                             "WHERE TRIM(group_name) = ?2",
                             to, from);
      !n) {
    return step_failed(GroupError::kRegroupFailed, n.failure());
  }
  if (auto done = tx->commit(); !done) return done.failure();
  return query_case_groups_conn(*conn);
}

common::Result<std::vector<std::string>> delete_case_group(const fs::path& db_path,
                                                           const std::string& name) {
  std::string clean = state::trim_ws(name);
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  if (clean.empty()) return query_case_groups_conn(*conn);
  auto tx = Transaction::begin(*conn);
  if (!tx) return common::with_words("删除分组失败: ", tx.failure());
  // A name without a row is no error here, and its projects are still cleared below, so a group
  // that only projects carry can be deleted too.
  if (auto n = conn->execute("DELETE FROM case_groups WHERE name = ?1", clean); !n) {
    return common::with_words("删除分组失败: ", n.failure());
  }
  // Without this step the projects would still carry the name, and the list made at the end would
  // give the group a new row.
  if (auto n = conn->execute("UPDATE cases SET group_name = '', updated_at = CURRENT_TIMESTAMP "
                             "WHERE TRIM(group_name) = ?1",
                             clean);
      !n) {
    return common::with_words("重置组内课题为未分组失败: ", n.failure());
  }
  if (auto done = tx->commit(); !done) return done.failure();
  return query_case_groups_conn(*conn);
}

common::Result<CaseSummary> set_case_group(const fs::path& db_path, const std::string& case_id,
                                           const std::optional<std::string>& group_name) {
  std::string clean = group_name ? state::trim_ws(*group_name) : std::string();
  if (auto refused = name_refusal(clean)) return std::move(*refused);
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  // The result is not needed: the project's own text puts it in the group, and the next listing
  // adds a missing row. This runs before the id is known to exist, so a wrong id can leave an
  // unused group, which drop_case_group_if_unused removes.
  if (!clean.empty()) (void)conn->execute(kInsertGroup, clean, next_position(*conn));
  auto n = conn->execute(
      "UPDATE cases SET group_name = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2", clean,
      case_id);
  if (!n) return common::with_words("设置课题分组失败: ", n.failure());
  if (*n == 0) return case_not_found(case_id);
  return read_case(*conn, case_id);
}

bool case_group_row_exists(const fs::path& db_path, std::string_view name) {
  auto conn = open_conn(db_path);
  if (!conn) return false;
  // Looks at rows alone, unlike group_exists, which also counts names carried by projects.
  auto st = conn->prepare("SELECT 1 FROM case_groups WHERE name = ?1");
  if (!st) return false;
  st->bind(1, state::trim_ws(name));
  auto row = st->step();
  return row && *row;
}

// One statement both tests and deletes, so no other writer can put a project into the group
// between the two. The caller isn't told whether a row was removed.
void drop_case_group_if_unused(const fs::path& db_path, std::string_view name) {
  std::string clean = state::trim_ws(name);
  if (clean.empty()) return;
  auto conn = open_conn(db_path);
  if (!conn) return;
  (void)conn->execute(
      "DELETE FROM case_groups WHERE name = ?1 "
      "AND NOT EXISTS (SELECT 1 FROM cases WHERE TRIM(group_name) = ?1)",
      clean);
}

}  // namespace db

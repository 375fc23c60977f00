// Projects (the `cases` table): the CaseSummary record and the one query that builds it, the
// project list, reading one project back, creating, editing, deleting and the two MCP switches.
// Every operation opens its own connection on the database path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/sqlite.h"

namespace db {

struct CaseSummary {
  std::string id;
  std::string name;
  std::optional<std::string> case_number;
  std::string practice_area;
  std::string discipline;
  std::string research_question;
  std::string citation_style;
  std::string trial_stage;
  std::string trial_stage_source;
  std::string client_side;
  std::string client_party_role;
  std::optional<std::string> filing_profile;
  std::optional<std::string> source_dir;
  std::optional<std::string> filing_dir;
  std::optional<std::string> local_mirror_dir;
  std::optional<std::string> mirror_synced_at;
  std::string group_name;
  std::string security_level;
  bool mcp_enabled = false;
  bool mcp_redact = false;
  std::int64_t redaction_enabled_count = 0;
  std::optional<std::string> created_at;
  std::int64_t doc_count = 0;
  std::int64_t page_count = 0;
  std::int64_t block_count = 0;
  std::int64_t pending_count = 0;
  std::int64_t low_confidence_pending_count = 0;
  std::int64_t stamp_count = 0;
  std::int64_t finance_count = 0;
  std::int64_t person_count = 0;
  std::int64_t event_count = 0;
  std::int64_t anomaly_count = 0;
};

// Keys in field order; optional fields absent travel as null.
common::OJson to_json(const CaseSummary& c);

// "研究课题不存在: {id}".
std::string case_not_found_text(std::string_view case_id);
// The refusal of a project that does not exist: kind "cases.not_found", field "id", that text.
common::Error case_not_found(std::string_view case_id);

// The case summary query, without WHERE or ORDER BY.
const std::string& case_summary_query();
// Maps one row of the case summary query, reading every column by its name.
common::Result<CaseSummary> row_to_case_summary(const Statement& row);
// The single-case read every writer answers with; "Query returned no rows" without a row.
common::Result<CaseSummary> read_case(Connection& conn, const std::string& case_id);

// Newest first; equal creation times by ascending id. No partial list on failure.
common::Result<std::vector<CaseSummary>> list_cases(const std::filesystem::path& db_path);
// One project as the list shows it: "研究课题不存在: {id}" when there is none, the read's own
// error when the database cannot be read.
common::Result<CaseSummary> get_case(const std::filesystem::path& db_path,
                                     const std::string& case_id);
// Whether the project exists: "研究课题不存在: {id}" when it does not, the read's own error
// when the database cannot be read. For commands that take a project id and would otherwise
// act for a project that is not there.
common::Status require_case(const std::filesystem::path& db_path, const std::string& case_id);
// Whether the project exists; the read's own error when the database cannot be read.
common::Result<bool> case_exists(const std::filesystem::path& db_path, const std::string& case_id);

// Deletes the row; the project's rows in other tables go by ON DELETE CASCADE. No file is
// touched. "删除研究课题失败: …", "研究课题不存在: …".
common::Status delete_case(const std::filesystem::path& db_path, const std::string& case_id);

// Whether a project at this confidentiality level may be read by outside AI clients (MCP): every
// level but "local_only". A project starts with its access on exactly when its level admits it,
// saving it at a level that does not switches the access off, and the switch refuses to turn on.
bool level_admits_mcp(std::string_view security_level);

common::Result<bool> toggle_case_mcp(const std::filesystem::path& db_path,
                                     const std::string& case_id, bool enabled);
common::Result<bool> toggle_case_mcp_redact(const std::filesystem::path& db_path,
                                            const std::string& case_id, bool enabled);
// Never fails: every failure is no value.
std::optional<std::string> get_case_security_level_opt(const std::filesystem::path& db_path,
                                                       const std::string& case_id);
// Party rules older than version 8 on a project that has documents. Never fails: false.
bool case_needs_party_rules_upgrade(const std::filesystem::path& db_path,
                                    const std::string& case_id);

// The longest project name, in characters.
inline constexpr std::size_t kMaxCaseNameChars = 200;

// The kinds of a project's refusals the interface words itself; `case_error` makes their
// Chinese texts.
enum class CaseError {
  kUnknownLevel,  // "level": not one of the security levels
  kBlankName,     // a blank project name
  kNameTooLong,   // "limit" (characters)
  kNameControl,   // a control or text-direction character in the name
  kNotFound,      // "id": no project of that id (deleted, or never made)
};
std::string_view error_kind_name(CaseError kind);
// The refusal of `kind`, its text made from `fields` (the parts the kind's comment names).
common::Error case_error(CaseError kind, common::ErrorFields fields = {});

// A project's fields as the creation and the full edit take them.
struct CaseFields {
  std::string name{};
  std::optional<std::string> case_number{};
  std::string security_level{};
  std::optional<std::string> practice_area{};
  std::optional<std::string> client_side{};
  std::optional<std::string> filing_profile{};
  std::optional<std::string> trial_stage{};
  std::optional<std::string> trial_stage_source{};
  std::optional<std::string> client_party_role{};
};

// Validates and normalises every field before it opens the database, then inserts the row and
// answers it read back. A name that is blank, longer than kMaxCaseNameChars or holds control or
// bidirectional-override characters is refused.
common::Result<CaseSummary> create_case_with_stage(const std::filesystem::path& db_path,
                                                   const CaseFields& fields);

// The main fields of the full edit; stage and client fields change only where given.
common::Result<CaseSummary> update_case_with_stage(const std::filesystem::path& db_path,
                                                   const std::string& case_id,
                                                   const CaseFields& fields);

// The stage fields, client side and party role of a project, as the stage edit takes them.
struct TrialStageFields {
  std::optional<std::string> trial_stage{};
  std::optional<std::string> trial_stage_source{};
  std::optional<std::string> client_party_role{};
  std::optional<std::string> client_side{};
};

// Rewrites the stage fields, client side and party role; moves the filing profile with the
// stage.
common::Result<CaseSummary> update_case_trial_stage(const std::filesystem::path& db_path,
                                                    const std::string& case_id,
                                                    const TrialStageFields& fields);

// The columns that the steps of a create or edit command write, as stored, so that a command
// whose later step fails can put the project back as it was.
struct CaseFieldsSnapshot {
  std::string case_id;
  std::vector<std::optional<std::string>> values;
};
common::Result<CaseFieldsSnapshot> snapshot_case_fields(const std::filesystem::path& db_path,
                                                        const std::string& case_id);
common::Status restore_case_fields(const std::filesystem::path& db_path,
                                   const CaseFieldsSnapshot& snapshot);

}  // namespace db

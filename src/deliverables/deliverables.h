// The deliverable drafts of a project (table case_deliverables): versioned records that the
// sidecar's generation verbs fill. Every operation creates the table when it is missing.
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

namespace deliverables {

struct DeliverableRecord {
  std::string id;
  std::string case_id;
  std::string doc_kind;
  std::string title;
  std::string stance;
  std::optional<std::string> client_party;
  std::optional<std::string> opposing_party;
  std::string court_stage;
  std::optional<std::string> strategy_note;
  common::Json outline;
  std::string content_markdown;
  common::Json table_rows;
  common::Json lint;
  std::string status;
  std::optional<std::string> model_id;
  std::int64_t total_tokens = 0;
  std::int64_t version_no = 1;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
};

common::OJson to_json(const DeliverableRecord& r);

// A save request. Absent optional texts are none; absent or null JSON values are none.
struct SaveDeliverablePayload {
  std::optional<std::string> id;
  std::string case_id;
  std::string doc_kind;
  std::string title;
  std::optional<std::string> stance;
  std::optional<std::string> client_party;
  std::optional<std::string> opposing_party;
  std::optional<std::string> court_stage;
  std::optional<std::string> strategy_note;
  std::optional<common::Json> outline;
  std::optional<std::string> content_markdown;
  std::optional<common::Json> table_rows;
  std::optional<common::Json> lint;
  std::optional<std::string> status;
  // What the editor showed when the edit began ("base_title", "base_content_markdown"): a
  // stored deliverable that reads otherwise now was changed elsewhere, and is not overwritten.
  std::optional<std::string> base_title;
  std::optional<std::string> base_content_markdown;
};

// Reads the request object by key; unknown keys are ignored, null counts as absent.
common::Result<SaveDeliverablePayload> read_save_deliverable_payload(const common::Json& value);

// One row of the table's 19 columns in column order; the error is the database layer's.
common::Result<DeliverableRecord> map_deliverable_row(const db::Statement& row);

// The kinds of the deliverables' refusals.
enum class DeliverableError {
  kNotFound,  // field "id": no deliverable of the project has it
  kTitleNul,  // the title to export holds a NUL character
  kUnknownKind,    // fields "kind", "kinds": not one of the kinds the store keeps
  kUnknownStatus,  // fields "status", "statuses": not one of the draft states
};
// The kinds of document and the draft states the store keeps, in the table's order.
inline constexpr std::string_view kDocKinds[] = {
    "complaint",        "defense",       "evidence_catalog", "cross_exam",
    "attorney_opinion", "trial_outline", "lawyer_letter",    "legal_opinion"};
inline constexpr std::string_view kStatuses[] = {"outline", "draft", "final"};
std::string_view error_kind_name(DeliverableError kind);
// The refusal of `kind`, its text made from `fields`.
common::Error deliverable_error(DeliverableError kind, common::ErrorFields fields);

// Without an id (or a blank one) a new record with the next version number of its project and
// kind; with one, that record of the same project rewritten. Errors: the connection's text,
// "初始化学术交付文稿表失败: …", "保存学术交付文稿失败: …", "未找到学术交付文稿: {id}",
// "创建学术交付文稿失败: …", the database's own text (reading back).
common::Result<DeliverableRecord> save_deliverable(const std::filesystem::path& db_path,
                                                   const SaveDeliverablePayload& payload);
// Newest save first, then the higher version.
common::Result<std::vector<DeliverableRecord>> list_deliverables(
    const std::filesystem::path& db_path, const std::string& case_id);
// An unknown id is not an error.
common::Status delete_deliverable(const std::filesystem::path& db_path, const std::string& id);

}  // namespace deliverables

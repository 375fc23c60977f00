// Verification items (`pending_verifications`, written by the analysis sidecar): the one
// listing routine, shared by the verification queue and the reader's page, and the verdict.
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

struct PendingItem {
  std::string id;
  std::string case_id;
  std::optional<std::string> doc_id;
  std::optional<std::string> doc_title;
  std::optional<std::string> page_id;
  std::optional<std::int64_t> seq_page_num;
  std::optional<std::string> printed_page_label;
  std::optional<std::string> overprint_num;
  std::optional<std::string> image_rel_path;
  std::optional<std::string> block_id;
  std::optional<std::string> section_key;
  // "low_confidence" (text read by OCR), "stamp_overlap", "logic_conflict", and the import's
  // "content_unavailable" (no content, as a recording without its transcript), "text_layer"
  // (a repaired text layer, or one read again by OCR), "page_image" (no page image), "encoding"
  // (a doubtful decode), "unreadable_text" (text that does not read as text, or a script no
  // installed OCR model reads), "transcript" (a machine transcript), "left_out" (parts of the
  // source not stored).
  std::string item_category;
  std::string prompt_message;
  // What the prompt says as a kind and fields (texts), worded by the interface; empty when the
  // item was made without one.
  std::string prompt_kind;
  common::Json prompt_fields = common::Json::object();
  std::string status;  // "pending", "confirmed", "ignored"
  std::optional<std::string> lawyer_note;
  std::optional<std::string> verified_at;
  std::optional<std::string> block_excerpt;  // first 240 characters of the block's text
};

common::OJson to_json(const PendingItem& p);

// The project's items: status and category filter when given, not empty and not exactly
// "all"; document and page filter when given and not empty. Pending first, then confirmed,
// then the rest; then by document title, page number and id. Errors: the database's text.
struct PendingFilter {
  std::optional<std::string> status{};
  std::optional<std::string> category{};
  std::optional<std::string> doc_id{};
  std::optional<std::string> page_id{};
};
common::Result<std::vector<PendingItem>> query_pending_internal(Connection& conn,
                                                                const std::string& case_id,
                                                                const PendingFilter& filter,
                                                                std::int64_t limit);

// The kinds of the verdict's refusals.
enum class PendingError {
  kBadStatus,  // field "status": not "pending", "confirmed" or "ignored"
  kNotFound,   // field "id": no item has it
};
std::string_view error_kind_name(PendingError kind);
// The refusal of `kind`, its text made from `fields`.
common::Error pending_error(PendingError kind, common::ErrorFields fields);

// Records the verdict ("pending", "confirmed" or "ignored" exactly; "pending" clears the time,
// the others stamp it) and the note (none clears it), and answers the item. Errors:
// "非法复核状态: {}" (nothing opened), "待核对项不存在: {}", "更新后未找到待核对项", the database's
// text.
common::Result<PendingItem> update_pending_verification(
    const std::filesystem::path& db_path, const std::string& id, const std::string& status,
    const std::optional<std::string>& lawyer_note);

}  // namespace db

// The verification queue: the points the analysis left for a human check, listed with their
// document, page and block, and the reviewer's verdicts on them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/pending_verifications.h"

namespace review {

// The queue's bound: at most this many items are listed.
inline constexpr std::int64_t kQueueLimit = 500;

// A project's items with the optional filters (status and category: absent, empty or "all"
// means none; document: absent or empty means none), at most kQueueLimit of them.
common::Result<std::vector<db::PendingItem>> list_pending_verifications(
    const std::filesystem::path& db_path, const std::string& case_id,
    const std::optional<std::string>& status, const std::optional<std::string>& category,
    const std::optional<std::string>& doc_id);

// Records a verdict: "confirmed" and "ignored" stamp the time, "pending" clears it; the note
// replaces the stored one (none clears it). Answers the item as listed afterwards.
// Errors: "非法复核状态: {status}" (nothing opened), "待核对项不存在: {id}", the database's
// text unchanged, "更新后未找到待核对项" when the saved item cannot be read back.
common::Result<db::PendingItem> update_pending_verification(
    const std::filesystem::path& db_path, const std::string& id, const std::string& status,
    const std::optional<std::string>& lawyer_note);

}  // namespace review

// The verification queue: the points the analysis left for a human check, listed with their
// document, page and block. Verdicts are recorded by db::update_pending_verification.
#pragma once

#include <cstdint>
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
// means none; document: absent or empty means none), at most kQueueLimit of them. Errors: the
// connection's message or the database's text.
common::Result<std::vector<db::PendingItem>> list_pending_verifications(
    const std::filesystem::path& db_path, const std::string& case_id,
    const std::optional<std::string>& status, const std::optional<std::string>& category,
    const std::optional<std::string>& doc_id);

}  // namespace review

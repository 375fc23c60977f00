#include "review/verification_queue.h"

#include "db/connection.h"

namespace review {

common::Result<std::vector<db::PendingItem>> list_pending_verifications(
    const std::filesystem::path& db_path, const std::string& case_id,
    const std::optional<std::string>& status, const std::optional<std::string>& category,
    const std::optional<std::string>& doc_id) {
  auto conn = db::open_conn(db_path);
  if (!conn) return common::Error{conn.error()};
  return db::query_pending_internal(*conn, case_id, status, category, doc_id, std::nullopt,
                                    kQueueLimit);
}

common::Result<db::PendingItem> update_pending_verification(
    const std::filesystem::path& db_path, const std::string& id, const std::string& status,
    const std::optional<std::string>& lawyer_note) {
  if (status != "pending" && status != "confirmed" && status != "ignored")
    return common::Error{"非法复核状态: " + status};
  auto conn = db::open_conn(db_path);
  if (!conn) return common::Error{conn.error()};
  const char* sql =
      status == "pending"
          ? "UPDATE pending_verifications SET status = ?1, lawyer_note = ?2, verified_at = NULL "
            "WHERE id = ?3"
          : "UPDATE pending_verifications SET status = ?1, lawyer_note = ?2, "
            "verified_at = CURRENT_TIMESTAMP WHERE id = ?3";
  auto changed = conn->execute(sql, status, lawyer_note, id);
  if (!changed) return common::Error{changed.error()};
  if (*changed == 0) return common::Error{"待核对项不存在: " + id};
  // The verdict stands from here on. The item is read back by its id, so one that sorts
  // after the queue's first 500 items is answered too rather than reported as failed.
  auto item = db::query_pending_item(*conn, id);
  if (!item) return common::Error{item.error()};
  if (!*item) return common::Error{"更新后未找到待核对项"};
  return std::move(**item);
}

}  // namespace review

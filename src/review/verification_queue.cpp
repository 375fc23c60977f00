/*
 * Opens the database for each call and passes the filters unchanged to the shared pending-items
 * query, bounded by kQueueLimit; a failed open is returned to the caller as it came.
 */
#include "review/verification_queue.h"

#include "db/connection.h"

namespace review {

common::Result<std::vector<db::PendingItem>> list_pending_verifications(
    const std::filesystem::path& db_path, const std::string& case_id,
    const std::optional<std::string>& status, const std::optional<std::string>& category,
    const std::optional<std::string>& doc_id) {
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  return db::query_pending_internal(
      *conn, case_id, {.status = status, .category = category, .doc_id = doc_id}, kQueueLimit);
}

}  // namespace review

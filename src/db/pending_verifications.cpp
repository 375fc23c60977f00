/*
 * Lists verification items and records the verdict on one. The listing and the read-back after an
 * update share one SELECT text and one row reader, so an item has the same shape from either. The
 * listing runs on the caller's connection, while the update opens its own once the status has
 * passed its check. Database errors are handed on as they come; refusals are built by
 * pending_error from a kind and its fields.
 */
#include "db/pending_verifications.h"

#include "db/connection.h"
#include "db/row_reader.h"

namespace db {
namespace {

// read_items takes these columns by position, so a change here must be matched there. The left
// joins keep an item whose document, page or block is absent, with NULL in those columns. The
// trailing space lets callers append their WHERE.
constexpr const char* kItemSelect =
    "SELECT pv.id, pv.case_id, pv.doc_id, d.doc_title, pv.page_id, p.seq_page_num, "
    "p.printed_page_label, p.overprint_num, p.image_rel_path, pv.block_id, b.section_key, "
    "pv.item_category, pv.prompt_message, pv.status, pv.lawyer_note, pv.verified_at, "
    "SUBSTR(COALESCE(b.content_text, ''), 1, 240) AS block_excerpt, pv.prompt_kind, "
    "pv.prompt_fields_json "
    "FROM pending_verifications pv LEFT JOIN documents d ON d.id = pv.doc_id "
    "LEFT JOIN pages p ON p.id = pv.page_id LEFT JOIN blocks b ON b.id = pv.block_id ";

common::Result<std::vector<PendingItem>> read_items(Statement& st) {
  std::vector<PendingItem> out;
  while (true) {
    auto more = st.step();
    if (!more) return more.failure();
    if (!*more) break;
    RowReader r(st);
    PendingItem p;
    p.id = r.text(0);
    p.case_id = r.text(1);
    p.doc_id = r.opt_text(2);
    p.doc_title = r.opt_text(3);
    p.page_id = r.opt_text(4);
    p.seq_page_num = r.opt_int64(5);
    p.printed_page_label = r.opt_text(6);
    p.overprint_num = r.opt_text(7);
    p.image_rel_path = r.opt_text(8);
    p.block_id = r.opt_text(9);
    p.section_key = r.opt_text(10);
    p.item_category = r.text(11);
    p.prompt_message = r.text(12);
    p.status = r.text(13);
    p.lawyer_note = r.opt_text(14);
    p.verified_at = r.opt_text(15);
    p.block_excerpt = r.opt_text(16);
    p.prompt_kind = r.opt_text(17).value_or("");
    // With exceptions turned off, malformed text parses to a discarded value. That is not an
    // object, so the next line replaces it with an empty one, as it does an array or a number.
    p.prompt_fields = common::Json::parse(r.opt_text(18).value_or("{}"), nullptr, false);
    if (!p.prompt_fields.is_object()) p.prompt_fields = common::Json::object();
    // The reader is asked once, after all columns of the row, and a bad row fails the whole list.
    if (!r.ok()) return r.failure();
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

std::string_view error_kind_name(PendingError kind) {
  switch (kind) {
    case PendingError::kBadStatus:
      return "review.bad_verification_status";
    case PendingError::kNotFound:
      return "review.verification_not_found";
  }
  return "";
}

common::Error pending_error(PendingError kind, common::ErrorFields fields) {
  std::string text = kind == PendingError::kBadStatus
                         ? "非法复核状态: " + common::error_field(fields, "status")
                         : "待核对项不存在: " + common::error_field(fields, "id");
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

common::OJson to_json(const PendingItem& p) {
  common::OJson j = common::OJson::object();
  j["id"] = p.id;
  j["case_id"] = p.case_id;
  j["doc_id"] = common::or_null(p.doc_id);
  j["doc_title"] = common::or_null(p.doc_title);
  j["page_id"] = common::or_null(p.page_id);
  j["seq_page_num"] = common::or_null(p.seq_page_num);
  j["printed_page_label"] = common::or_null(p.printed_page_label);
  j["overprint_num"] = common::or_null(p.overprint_num);
  j["image_rel_path"] = common::or_null(p.image_rel_path);
  j["block_id"] = common::or_null(p.block_id);
  j["section_key"] = common::or_null(p.section_key);
  j["item_category"] = p.item_category;
  j["prompt_message"] = p.prompt_message;
  j["status"] = p.status;
  j["lawyer_note"] = common::or_null(p.lawyer_note);
  j["verified_at"] = common::or_null(p.verified_at);
  j["block_excerpt"] = common::or_null(p.block_excerpt);
  j["prompt_kind"] = p.prompt_kind;
  common::OJson fields = common::OJson::object();
  // Only text fields are passed on: {"a":"x","n":3} comes out as {"a":"x"}.
  for (auto it = p.prompt_fields.begin(); it != p.prompt_fields.end(); ++it)
    if (it->is_string()) fields[it.key()] = it->get<std::string>();
  j["prompt_fields"] = std::move(fields);
  return j;
}

common::Result<std::vector<PendingItem>> query_pending_internal(Connection& conn,
                                                                const std::string& case_id,
                                                                const PendingFilter& filter,
                                                                std::int64_t limit) {
  const auto& [status, category, doc_id, page_id] = filter;
  // The word "all" lifts the filter for status and category only; for a document or page it is
  // compared as an ordinary id.
  auto given = [](const std::optional<std::string>& v, bool all_rule) {
    return v && !v->empty() && !(all_rule && *v == "all");
  };
  // Each condition adds its placeholder and its value together, which keeps the two in step.
  // Project c1 with status "pending", category "all" and page p1 gives three placeholders, bound
  // to c1, pending and p1. Filter values are bound, never written into the SQL.
  std::string where = "pv.case_id = ?";
  std::vector<std::string> params{case_id};
  if (given(status, true)) {
    where += " AND pv.status = ?";
    params.push_back(*status);
  }
  if (given(category, true)) {
    where += " AND pv.item_category = ?";
    params.push_back(*category);
  }
  if (given(doc_id, false)) {
    where += " AND pv.doc_id = ?";
    params.push_back(*doc_id);
  }
  if (given(page_id, false)) {
    where += " AND pv.page_id = ?";
    params.push_back(*page_id);
  }
  // Within a status, items without a document title come first, since SQLite sorts NULL lowest.
  // The limit's placeholder is last, so it is bound after the parameters; a negative limit means
  // none to SQLite.
  const std::string sql =
      std::string(kItemSelect) + "WHERE " + where +
      " ORDER BY CASE pv.status WHEN 'pending' THEN 0 WHEN 'confirmed' THEN 1 ELSE 2 END, "
      "d.doc_title ASC, p.seq_page_num ASC, pv.id ASC LIMIT ?";
  auto st = conn.prepare(sql);
  if (!st) return st.failure();
  int i = 0;
  for (const auto& p : params) st->bind(++i, p);
  st->bind(++i, limit);
  return read_items(*st);
}

common::Result<PendingItem> update_pending_verification(
    const std::filesystem::path& db_path, const std::string& id, const std::string& status,
    const std::optional<std::string>& lawyer_note) {
  if (status != "pending" && status != "confirmed" && status != "ignored") {
    return pending_error(PendingError::kBadStatus, {{"status", status}});
  }
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  auto changed = conn->execute(
      status == "pending"
          ? "UPDATE pending_verifications SET status = ?1, lawyer_note = ?2, verified_at = NULL "
            "WHERE id = ?3"
          : "UPDATE pending_verifications SET status = ?1, lawyer_note = ?2, "
            "verified_at = CURRENT_TIMESTAMP WHERE id = ?3",
      status, lawyer_note, id);
  if (!changed) return changed.failure();
  // SQLite counts a matched row even when its values stay the same, so zero means that no item has
  // this id, not that the verdict was repeated.
  if (*changed == 0) return pending_error(PendingError::kNotFound, {{"id", id}});
  // The item itself is read back, wherever it sorts among its project's items.
  auto st = conn->prepare(std::string(kItemSelect) + "WHERE pv.id = ?1");
  if (!st) return st.failure();
  st->bind(1, id);
  auto items = read_items(*st);
  if (!items) return items.failure();
  // The update and this read are separate statements with no transaction around them, so the item
  // can be gone by now if another connection deleted it.
  if (items->empty()) return common::Error{"更新后未找到待核对项"};
  return std::move(items->front());
}

}  // namespace db

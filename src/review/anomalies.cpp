/*
 * Lists the anomalies stored for a case and records a reviewer's verdict on one of them. Both
 * paths select the columns of kSelect and turn rows into items through row_to_anomaly_item, which
 * in turn has parse_evidence_refs decode the stored reference list. Database faults are returned
 * as failures, while unreadable references only leave an item without references. Each call opens
 * its own connection, so no state is shared between calls.
 */
#include "review/anomalies.h"

#include "review/review_errors.h"

#include <limits>

#include "common/strict_json.h"
#include "db/connection.h"
#include "db/row_reader.h"

namespace review {
namespace {

// The trailing space lets callers append "FROM ...". row_to_anomaly_item finds columns by name, so
// their order is free but every name it asks for must be here.
constexpr const char* kSelect =
    "SELECT id, case_id, anomaly_type, severity, title, description, evidence_refs_json, "
    "detection_mode, status, lawyer_note, created_at, updated_at ";

bool given(const std::optional<std::string>& filter) {
  return filter && !filter->empty() && *filter != "all";
}

// Accepts whole numbers that fit a signed 64-bit integer. The JSON library counts unsigned values
// as integers too, so the first branch excludes them and the second checks their range:
// 9223372036854775807 passes, 9223372036854775808 does not. A number such as 3.0 is a float and is
// refused.
bool read_page_no(const common::Json& v, std::int64_t& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return true;
  }
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  return false;
}

// Takes a reference as an object, where extra keys are ignored, or as an array of exactly four
// values. All types are checked before anything is stored, so r is unchanged when the answer is
// false.
bool read_ref(const common::Json& e, AnomalyRef& r) {
  const common::Json *doc_id, *doc_title, *page_no, *quote;
  if (e.is_object()) {
    auto find = [&](const char* k) -> const common::Json* {
      auto it = e.find(k);
      return it == e.end() ? nullptr : &*it;
    };
    doc_id = find("doc_id");
    doc_title = find("doc_title");
    page_no = find("page_no");
    quote = find("quote");
    if (!doc_id || !doc_title || !page_no || !quote) return false;
  } else if (e.is_array() && e.size() == 4) {
    doc_id = &e[0];
    doc_title = &e[1];
    page_no = &e[2];
    quote = &e[3];
  } else {
    return false;
  }
  if (!doc_id->is_string() || !doc_title->is_string() || !quote->is_string()) return false;
  if (!read_page_no(*page_no, r.page_no)) return false;
  r.doc_id = doc_id->get<std::string>();
  r.doc_title = doc_title->get<std::string>();
  r.quote = quote->get<std::string>();
  return true;
}

}  // namespace

common::OJson to_json(const AnomalyRef& r) {
  common::OJson j;
  j["doc_id"] = r.doc_id;
  j["doc_title"] = r.doc_title;
  j["page_no"] = r.page_no;
  j["quote"] = r.quote;
  return j;
}

common::OJson to_json(const AnomalyItem& a) {
  common::OJson refs = common::OJson::array();
  for (const auto& r : a.evidence_refs) refs.push_back(to_json(r));
  common::OJson j;
  j["id"] = a.id;
  j["case_id"] = a.case_id;
  j["anomaly_type"] = a.anomaly_type;
  j["severity"] = a.severity;
  j["title"] = a.title;
  j["description"] = a.description;
  j["evidence_refs"] = std::move(refs);
  j["detection_mode"] = a.detection_mode;
  j["status"] = a.status;
  j["lawyer_note"] = common::or_null(a.lawyer_note);
  j["created_at"] = common::or_null(a.created_at);
  j["updated_at"] = common::or_null(a.updated_at);
  return j;
}

std::vector<AnomalyRef> parse_evidence_refs(const std::string& text) {
  auto parsed = common::parse_strict_json(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<AnomalyRef> out;
  out.reserve(parsed->size());
  for (const auto& e : *parsed) {
    AnomalyRef r;
    if (!read_ref(e, r)) return {};
    out.push_back(std::move(r));
  }
  return out;
}

// The statement must already stand on a row. Only the note and the two timestamps may be NULL and
// stay empty; a fault in any column read fails the whole item.
common::Result<AnomalyItem> row_to_anomaly_item(const db::Statement& row) {
  db::RowReader r(row);
  auto col = [&](const char* name) { return row.column_index(name); };
  AnomalyItem a;
  std::string refs = r.text(col("evidence_refs_json"));
  a.id = r.text(col("id"));
  a.case_id = r.text(col("case_id"));
  a.anomaly_type = r.text(col("anomaly_type"));
  a.severity = r.text(col("severity"));
  a.title = r.text(col("title"));
  a.description = r.text(col("description"));
  a.detection_mode = r.text(col("detection_mode"));
  a.status = r.text(col("status"));
  a.lawyer_note = r.opt_text(col("lawyer_note"));
  a.created_at = r.opt_text(col("created_at"));
  a.updated_at = r.opt_text(col("updated_at"));
  if (!r.ok()) return r.failure();
  // Decoded only after the column reads have passed; bad JSON gives an empty list, not a failure.
  a.evidence_refs = parse_evidence_refs(refs);
  return a;
}

common::Result<std::vector<AnomalyItem>> list_anomalies(
    const std::filesystem::path& db_path, const std::string& case_id,
    const std::optional<std::string>& status, const std::optional<std::string>& anomaly_type,
    const std::optional<std::string>& severity) {
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  // Only fixed text is joined into the condition, and each value is pushed in the order of its
  // placeholder. With status "open" and severity "high" it becomes "case_id = ? AND status = ? AND
  // severity = ?" with three parameters.
  std::string where = "case_id = ?";
  std::vector<std::string> params = {case_id};
  if (given(status)) {
    where += " AND status = ?";
    params.push_back(*status);
  }
  if (given(anomaly_type)) {
    where += " AND anomaly_type = ?";
    params.push_back(*anomaly_type);
  }
  if (given(severity)) {
    where += " AND severity = ?";
    params.push_back(*severity);
  }
  // Status outranks severity, so an open medium item comes before a confirmed high one. ELSE also
  // catches values that the CASE does not name. The limit applies after sorting, so the rows cut
  // off are the lowest ranked.
  const std::string sql =
      std::string(kSelect) + "FROM case_anomalies WHERE " + where +
      " ORDER BY CASE status WHEN 'open' THEN 0 WHEN 'confirmed' THEN 1 ELSE 2 END, "
      "CASE severity WHEN 'high' THEN 0 WHEN 'medium' THEN 1 ELSE 2 END, "
      "CASE detection_mode WHEN 'llm' THEN 0 ELSE 1 END, created_at DESC LIMIT 200";
  auto st = conn->prepare(sql);
  if (!st) return st.failure();
  // SQLite numbers its parameters from 1, hence the shift.
  for (std::size_t i = 0; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
  std::vector<AnomalyItem> out;
  while (true) {
    auto more = st->step();
    if (!more) return more.failure();
    if (!*more) break;
    auto item = row_to_anomaly_item(*st);
    // One unreadable row fails the whole listing; it is not skipped.
    if (!item) return item.failure();
    out.push_back(std::move(*item));
  }
  return out;
}

common::Result<AnomalyItem> update_anomaly(const std::filesystem::path& db_path,
                                           const std::string& id, const std::string& status,
                                           const std::optional<std::string>& lawyer_note) {
  // Checked before the database is opened, so a bad status changes nothing.
  if (status != "open" && status != "confirmed" && status != "dismissed")
    return review_error(ReviewErrorKind::kBadAnomalyStatus, {{"status", status}});
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  // The note is written on every call together with the status, so a caller who wants to keep the
  // old note has to send it again.
  auto changed = conn->execute(
      "UPDATE case_anomalies SET status = ?1, lawyer_note = ?2, updated_at = CURRENT_TIMESTAMP "
      "WHERE id = ?3",
      status, lawyer_note, id);
  if (!changed) return changed.failure();
  // SQLite counts matched rows even when the values stay the same, so zero means that no row has
  // this id.
  if (*changed == 0) return review_error(ReviewErrorKind::kAnomalyNotFound, {{"id", id}});
  // The row is read back so that the answer carries the updated_at value set by the database.
  auto st = conn->prepare(std::string(kSelect) + "FROM case_anomalies WHERE id = ?1");
  if (!st) return st.failure();
  st->bind(1, id);
  if (auto r = st->step_row(); !r) return r.failure();
  return row_to_anomaly_item(*st);
}

}  // namespace review

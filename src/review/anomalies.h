// Anomalies that the analysis recorded for a project (table case_anomalies): the listing, most
// pressing first, and the reviewer's verdict. The sidecar writes the rows; the core never adds
// or removes one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/sqlite.h"

namespace review {

struct AnomalyRef {
  std::string doc_id;
  std::string doc_title;
  std::int64_t page_no = 0;
  std::string quote;
};

struct AnomalyItem {
  std::string id;
  std::string case_id;
  std::string anomaly_type;
  std::string severity;
  std::string title;
  std::string description;
  std::vector<AnomalyRef> evidence_refs;
  std::string detection_mode;
  std::string status;
  std::optional<std::string> lawyer_note;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
};

common::OJson to_json(const AnomalyRef& r);
common::OJson to_json(const AnomalyItem& a);

// The evidence references of `evidence_refs_json`: a JSON array whose elements are objects with
// the four keys (strings and a 64-bit integer page) or arrays of the four values in order. Any
// fault anywhere gives the empty list.
std::vector<AnomalyRef> parse_evidence_refs(const std::string& text);

common::Result<AnomalyItem> row_to_anomaly_item(const db::Statement& row);

// At most 200, open before confirmed before dismissed, then high before medium before low, then
// language-model findings first, then newest. A filter that is absent, empty or exactly "all"
// is not applied.
common::Result<std::vector<AnomalyItem>> list_anomalies(
    const std::filesystem::path& db_path, const std::string& case_id,
    const std::optional<std::string>& status, const std::optional<std::string>& anomaly_type,
    const std::optional<std::string>& severity);

// Errors: "非法异常项状态: {status}", "异常项不存在: {id}", the database's text.
common::Result<AnomalyItem> update_anomaly(const std::filesystem::path& db_path,
                                           const std::string& id, const std::string& status,
                                           const std::optional<std::string>& lawyer_note);

}  // namespace review

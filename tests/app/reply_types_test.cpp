// The replies the command table names (its `types`, which the interface's client is typed by) are
// what the core answers: each record's JSON has the table's fields, of the table's types, and no
// other.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "db/cases.h"
#include "db/documents.h"
#include "db/ignored_files.h"
#include "mcp/http_config.h"
#include "mcp/http_status.h"
#include "redaction/dictionary.h"
#include "review/anomalies.h"
#include "review/timeline.h"
#include "search/embedding_rebuild.h"
#include "search/embedding_status.h"
#include "search/evidence_search.h"

namespace {

common::OJson manifest_types() {
  std::ifstream in(std::filesystem::path(VT_SOURCE_DIR) / "src/app/commands.json");
  std::stringstream text;
  text << in.rdbuf();
  return common::OJson::parse(text.str()).at("types");
}

// Whether `v` is of the field type `expr` ("string", "number | null", "SearchHit[]", …); the
// faults found on the way go to `faults`.
bool of_type(const common::OJson& types, const common::OJson& v, const std::string& expr,
             const std::string& at, std::vector<std::string>& faults);

void check_record(const common::OJson& types, const common::OJson& v, const std::string& name,
                  const std::string& at, std::vector<std::string>& faults) {
  if (!v.is_object()) {
    faults.push_back(at + ": not an object");
    return;
  }
  const common::OJson& fields = types.at(name);
  for (const auto& [field, expr] : fields.items()) {
    const bool optional = field.ends_with("?");
    const std::string key = optional ? field.substr(0, field.size() - 1) : field;
    if (!v.contains(key)) {
      if (!optional) faults.push_back(at + "." + key + ": missing");
      continue;
    }
    if (!of_type(types, v.at(key), expr.get<std::string>(), at + "." + key, faults))
      faults.push_back(at + "." + key + ": not " + expr.get<std::string>());
  }
  for (const auto& [key, value] : v.items()) {
    if (!fields.contains(key) && !fields.contains(key + "?"))
      faults.push_back(at + "." + key + ": not in the table");
  }
}

bool of_type(const common::OJson& types, const common::OJson& v, const std::string& expr,
             const std::string& at, std::vector<std::string>& faults) {
  std::size_t from = 0;
  while (from <= expr.size()) {
    std::size_t bar = expr.find(" | ", from);
    if (bar == std::string::npos) bar = expr.size();
    const std::string alt = expr.substr(from, bar - from);
    from = bar + 3;
    if (alt == "null" && v.is_null()) return true;
    if (alt == "string" && v.is_string()) return true;
    if (alt == "number" && v.is_number()) return true;
    if (alt == "boolean" && v.is_boolean()) return true;
    if (alt == "unknown") return true;
    if (alt.ends_with("[]") && v.is_array()) {
      const std::string item = alt.substr(0, alt.size() - 2);
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (!of_type(types, v[i], item, at + "[" + std::to_string(i) + "]", faults))
          faults.push_back(at + "[" + std::to_string(i) + "]: not " + item);
      }
      return true;
    }
    if (types.contains(alt) && v.is_object()) {
      check_record(types, v, alt, at, faults);
      return true;
    }
  }
  return false;
}

std::vector<std::string> faults_of(const common::OJson& v, const std::string& type) {
  std::vector<std::string> faults;
  check_record(manifest_types(), v, type, type, faults);
  return faults;
}

search::SearchHit full_hit() {
  search::SearchHit h;
  h.block_id = "blk_1";
  h.doc_id = "doc_1";
  h.doc_title = "借款合同";
  h.doc_type = "contract";
  h.seq_page_num = 2;
  h.printed_page_label = "ii";
  h.overprint_num = "3";
  h.image_rel_path = "out/p2.png";
  h.section_key = "body";
  h.block_type = "paragraph";
  h.bm25_score = -1.5;
  h.semantic_score = 0.8;
  h.match_source = "both";
  h.bbox = db::BBox{0.1, 0.2, 0.3, 0.4};
  h.snippet = "…借款…";
  return h;
}

TEST(ReplyTypes, a_search_reply_is_the_record_the_table_names) {
  search::SearchResponse whole{.case_id = "case_1",
                               .query = "借款",
                               .effective_mode = "hybrid_rrf",
                               .total_hits = 2,
                               .hits = {full_hit(), search::SearchHit{}},
                               .total_matches = std::nullopt,
                               .offset = std::nullopt};
  EXPECT_EQ(faults_of(search::to_json(whole), "SearchResponse"), std::vector<std::string>{});
  search::SearchResponse window = whole;
  window.total_matches = 9;
  window.offset = 4;
  EXPECT_EQ(faults_of(search::to_json(window), "SearchResponse"), std::vector<std::string>{});
}

TEST(ReplyTypes, the_embedding_index_replies_are_the_records_the_table_names) {
  search::EmbeddingStatus none;
  none.case_id = "case_1";
  EXPECT_EQ(faults_of(search::to_json(none), "EmbeddingStatus"), std::vector<std::string>{});
  search::EmbeddingStatus built{.case_id = "case_1",
                                .active_model = "local-128",
                                .dimensions = 128,
                                .indexed_blocks = 3,
                                .total_blocks = 4,
                                .stale_blocks = 1};
  EXPECT_EQ(faults_of(search::to_json(built), "EmbeddingStatus"), std::vector<std::string>{});
  search::RebuildEmbeddingsResult rebuilt{.case_id = "case_1",
                                          .provider = "local_builtin",
                                          .model_id = "local-128",
                                          .dimensions = 128,
                                          .total_blocks = 4,
                                          .indexed_blocks = 4,
                                          .skipped_cached = 0,
                                          .elapsed_ms = 12};
  EXPECT_EQ(faults_of(search::to_json(rebuilt), "RebuildEmbeddingsResult"),
            std::vector<std::string>{});
}

// A record's reply has the table's fields bare (every optional field empty) and whole (`fill`
// gives every one); its module's to_json is found by argument-dependent lookup.
template <class Record, class Fill>
void expect_fits(const char* type, Fill fill) {
  SCOPED_TRACE(type);
  Record bare;
  EXPECT_EQ(faults_of(to_json(bare), type), std::vector<std::string>{});
  Record whole;
  fill(whole);
  EXPECT_EQ(faults_of(to_json(whole), type), std::vector<std::string>{});
}

TEST(ReplyTypes, the_project_and_list_records_are_the_records_the_table_names) {
  expect_fits<db::CaseSummary>("CaseSummary", [](db::CaseSummary& c) {
    c.case_number = "2024-1";
    c.filing_profile = "court";
    c.source_dir = "/home/a/src";
    c.filing_dir = "/home/a/out";
    c.local_mirror_dir = "/home/a/mirror";
    c.mirror_synced_at = "2024-05-01T10:00:00Z";
    c.created_at = "2024-04-01T10:00:00Z";
    c.mcp_enabled = true;
    c.doc_count = 3;
  });
  expect_fits<db::IgnoredFileEntry>("IgnoredFileEntry",
                                    [](db::IgnoredFileEntry& e) { e.created_at = "x"; });
  expect_fits<db::DocumentItem>("DocumentItem", [](db::DocumentItem& d) {
    d.doc_type = "x";
    d.page_start = 2;
    d.page_end = 2;
    d.markdown_rel_path = "x";
    d.file_name = "x";
    d.file_rel_path = "x";
    d.pending_entity_preview = {"a", "b"};
  });
  expect_fits<redaction::RedactionEntry>("RedactionEntry", [](redaction::RedactionEntry& e) {
    e.aliases = {"a", "b"};
  });
  expect_fits<review::TimelineEvent>("TimelineEvent", [](review::TimelineEvent& e) {
    e.event_date_raw = "x";
    e.event_date_sort = "x";
    e.event_time = "x";
    e.event_location = "x";
    e.event_summary = "x";
    e.event_type = "x";
    e.doc_id = "x";
    e.doc_title = "x";
    e.seq_page_num = 2;
    e.printed_page_label = "x";
    e.involved_persons = {"a", "b"};
  });
}

TEST(ReplyTypes, the_server_status_and_anomaly_records_are_the_records_the_table_names) {
  expect_fits<mcp::McpHttpStatus>("McpHttpStatus", [](mcp::McpHttpStatus& s) {
    s.running = true;
    s.port = 39011;
    s.lan_ip = "192.168.1.5";
    s.lan_url = "http://192.168.1.5:39011/mcp";
    s.sse_lan_url = "http://192.168.1.5:39011/sse";
    mcp::McpAuditLogEntry bare;
    mcp::McpAuditLogEntry whole;
    whole.tool_name = "search_evidence";
    whole.case_id = "case_1";
    whole.note = "ok";
    s.recent_logs = {bare, whole};
  });
  expect_fits<review::AnomalyItem>("AnomalyItem", [](review::AnomalyItem& a) {
    a.evidence_refs = {review::AnomalyRef{}, review::AnomalyRef{"d1", "借款合同", 2, "…"}};
    a.lawyer_note = "x";
    a.created_at = "x";
    a.updated_at = "x";
  });
}

TEST(ReplyTypes, a_reply_unlike_the_table_is_found) {
  common::OJson reply = search::to_json(search::SearchResponse{.case_id = "c",
                                                               .query = "q",
                                                               .effective_mode = "fts5_trigram",
                                                               .total_hits = 1,
                                                               .hits = {full_hit()},
                                                               .total_matches = std::nullopt,
                                                               .offset = std::nullopt});
  reply["hits"][0].erase("snippet");
  reply["hits"][0]["score"] = 1;
  reply["total_hits"] = "1";
  EXPECT_EQ(faults_of(reply, "SearchResponse"),
            (std::vector<std::string>{"SearchResponse.total_hits: not number",
                                      "SearchResponse.hits[0].snippet: missing",
                                      "SearchResponse.hits[0].score: not in the table"}));
}

}  // namespace

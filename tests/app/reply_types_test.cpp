// The replies the command table names (its `types`, which the interface's client is typed by) are
// what the core answers: each record's JSON has the table's fields, of the table's types, and no
// other.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "db/cases.h"
#include "db/documents.h"
#include "db/ignored_files.h"
#include "redaction/dictionary.h"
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
  search::SearchResponse whole{
      "case_1", "借款", "hybrid_rrf", 2, {full_hit(), search::SearchHit{}}};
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

TEST(ReplyTypes, a_project_reply_is_the_record_the_table_names) {
  db::CaseSummary bare;
  bare.id = "case_1";
  bare.name = "课题甲";
  EXPECT_EQ(faults_of(db::to_json(bare), "CaseSummary"), std::vector<std::string>{});
  db::CaseSummary whole = bare;
  whole.case_number = "2024-1";
  whole.filing_profile = "court";
  whole.source_dir = "/home/a/src";
  whole.filing_dir = "/home/a/out";
  whole.local_mirror_dir = "/home/a/mirror";
  whole.mirror_synced_at = "2024-05-01T10:00:00Z";
  whole.created_at = "2024-04-01T10:00:00Z";
  whole.mcp_enabled = true;
  whole.doc_count = 3;
  EXPECT_EQ(faults_of(db::to_json(whole), "CaseSummary"), std::vector<std::string>{});
}

// A record is checked bare (every optional field empty) and whole (every one given).
TEST(ReplyTypes, the_list_records_are_the_records_the_table_names) {
  {
    db::IgnoredFileEntry bare;
    EXPECT_EQ(faults_of(db::to_json(bare), "IgnoredFileEntry"), std::vector<std::string>{});
    db::IgnoredFileEntry whole;
    whole.created_at = "x";
    EXPECT_EQ(faults_of(db::to_json(whole), "IgnoredFileEntry"), std::vector<std::string>{});
  }
  {
    db::DocumentItem bare;
    EXPECT_EQ(faults_of(db::to_json(bare), "DocumentItem"), std::vector<std::string>{});
    db::DocumentItem whole;
    whole.doc_type = "x";
    whole.page_start = 2;
    whole.page_end = 2;
    whole.markdown_rel_path = "x";
    whole.file_name = "x";
    whole.file_rel_path = "x";
    whole.pending_entity_preview = {"a", "b"};
    EXPECT_EQ(faults_of(db::to_json(whole), "DocumentItem"), std::vector<std::string>{});
  }
  {
    redaction::RedactionEntry bare;
    EXPECT_EQ(faults_of(redaction::to_json(bare), "RedactionEntry"), std::vector<std::string>{});
    redaction::RedactionEntry whole;
    whole.aliases = {"a", "b"};
    EXPECT_EQ(faults_of(redaction::to_json(whole), "RedactionEntry"), std::vector<std::string>{});
  }
  {
    review::TimelineEvent bare;
    EXPECT_EQ(faults_of(review::to_json(bare), "TimelineEvent"), std::vector<std::string>{});
    review::TimelineEvent whole;
    whole.event_date_raw = "x";
    whole.event_date_sort = "x";
    whole.event_time = "x";
    whole.event_location = "x";
    whole.event_summary = "x";
    whole.event_type = "x";
    whole.doc_id = "x";
    whole.doc_title = "x";
    whole.seq_page_num = 2;
    whole.printed_page_label = "x";
    whole.involved_persons = {"a", "b"};
    EXPECT_EQ(faults_of(review::to_json(whole), "TimelineEvent"), std::vector<std::string>{});
  }
}

TEST(ReplyTypes, a_reply_unlike_the_table_is_found) {
  common::OJson reply =
      search::to_json(search::SearchResponse{"c", "q", "fts5_trigram", 1, {full_hit()}});
  reply["hits"][0].erase("snippet");
  reply["hits"][0]["score"] = 1;
  reply["total_hits"] = "1";
  EXPECT_EQ(faults_of(reply, "SearchResponse"),
            (std::vector<std::string>{"SearchResponse.total_hits: not number",
                                      "SearchResponse.hits[0].snippet: missing",
                                      "SearchResponse.hits[0].score: not in the table"}));
}

}  // namespace

// The replies the command table names (its `types`, which the interface's client is typed by) are
// what the core answers: each record's JSON has the table's fields, of the table's types, and no
// other.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ai/region_ocr.h"
#include "auth/account.h"
#include "auth/sign_in.h"
#include "common/json.h"
#include "db/academic_citations.h"
#include "db/case_overview.h"
#include "db/cases.h"
#include "db/connection.h"
#include "db/documents.h"
#include "db/ignored_files.h"
#include "db/schema.h"
#include "db/pending_verifications.h"
#include "deliverables/deliverables.h"
#include "importing/batch_import.h"
#include "importing/batch_record.h"
#include "importing/import_outcomes.h"
#include "importing/import_scan.h"
#include "importing/staging.h"
#include "live_audio/live_audio_manager.h"
#include "mcp/clients.h"
#include "mcp/http_config.h"
#include "mcp/http_status.h"
#include "mcp/install.h"
#include "mcp/self_test.h"
#include "mirror/case_mirror.h"
#include "mirror/relocate.h"
#include "native_doc/native_original.h"
#include "pages/page_detail.h"
#include "pages/translation_cache.h"
#include "redaction/bundle_export.h"
#include "redaction/dictionary.h"
#include "redaction/restore.h"
#include "redaction/scan.h"
#include "review/anomalies.h"
#include "review/case_report.h"
#include "review/entity_scope.h"
#include "review/timeline.h"
#include "search/embedding_rebuild.h"
#include "search/embedding_status.h"
#include "search/evidence_search.h"
#include "search/text_match.h"
#include "state/public_settings.h"
#include "state/vault_cores.h"
#include "updater/check.h"
#include "../live_audio/speech_server.h"
#include "../mcp/mcp_test_env.h"
#include "support/fake_app.h"

namespace {

// Reads the table from the source tree on each call, so the checks follow the file as it is now.
// If it cannot be opened the text stays empty, and parse rejects that, so the tests cannot pass
// without a table.
common::OJson manifest() {
  std::ifstream in(std::filesystem::path(VT_SOURCE_DIR) / "src/app/commands.json");
  std::stringstream text;
  text << in.rdbuf();
  return common::OJson::parse(text.str());
}

common::OJson manifest_types() { return manifest().at("types"); }

// Whether `v` is of the field type `expr` ("string", "number | null", "SearchHit[]", …); the
// faults found on the way go to `faults`.
bool of_type(const common::OJson& types, const common::OJson& v, const std::string& expr,
             const std::string& at, std::vector<std::string>& faults);

// Compares in both directions: first each field of the table against the reply, then each key of
// the reply against the table. Faults are collected instead of stopping at the first, each with
// its path, so one run shows all the differences in a record.
void check_record(const common::OJson& types, const common::OJson& v, const std::string& name,
                  const std::string& at, std::vector<std::string>& faults) {
  // Without an object there are no fields to look at, so this one fault stands for the whole
  // record.
  if (!v.is_object()) {
    faults.push_back(at + ": not an object");
    return;
  }
  // at throws for a name the table does not have, so a misspelt type in a test cannot pass as a
  // record without fields.
  const common::OJson& fields = types.at(name);
  for (const auto& [field, expr] : fields.items()) {
    // The table marks an optional field with a trailing "?", so "offset?" is looked up in the
    // reply as "offset".
    const bool optional = field.ends_with("?");
    const std::string key = optional ? field.substr(0, field.size() - 1) : field;
    // Absent and null are different: an optional field may be absent, but once present its value
    // must fit the type, and null fits only where the type allows it.
    if (!v.contains(key)) {
      if (!optional) faults.push_back(at + "." + key + ": missing");
      continue;
    }
    // of_type returns false when no alternative fits, and the fault is written here. For a list or
    // record with faults inside it returns true, having already reported them at their own paths,
    // so they are not repeated one level up.
    if (!of_type(types, v.at(key), expr.get<std::string>(), at + "." + key, faults))
      faults.push_back(at + "." + key + ": not " + expr.get<std::string>());
  }
  for (const auto& [key, value] : v.items()) {
    // The table may hold the key with or without its "?", so both spellings are tried before the
    // key is called unknown.
    if (!fields.contains(key) && !fields.contains(key + "?"))
      faults.push_back(at + "." + key + ": not in the table");
  }
}

// Tries the alternatives between " | " from left to right. For "number | null" the first cut is at
// 6, giving "number"; from becomes 9, giving "null"; then from passes the end and the loop stops.
// The split takes no notice of brackets, so a union may stand at the top level of an expression
// but not inside a Record<...>.
bool of_type(const common::OJson& types, const common::OJson& v, const std::string& expr,
             const std::string& at, std::vector<std::string>& faults) {
  std::size_t from = 0;
  while (from <= expr.size()) {
    std::size_t bar = expr.find(" | ", from);
    // The last alternative has no bar after it and runs to the end; adding 3 then puts from beyond
    // the size, which ends the loop.
    if (bar == std::string::npos) bar = expr.size();
    const std::string alt = expr.substr(from, bar - from);
    from = bar + 3;
    if (alt == "null" && v.is_null()) return true;
    if (alt == "string" && v.is_string()) return true;
    if (alt == "number" && v.is_number()) return true;
    if (alt == "boolean" && v.is_boolean()) return true;
    // Accepts whatever the reply holds, null included, and looks no deeper.
    if (alt == "unknown") return true;
    // A quoted alternative stands for one exact string, compared without its quotes. The size
    // check keeps a lone quote from counting as both the opening and the closing one.
    if (alt.size() >= 2 && alt.front() == '\'' && alt.back() == '\'' && v.is_string() &&
        v.get<std::string>() == alt.substr(1, alt.size() - 2))
      return true;
    // Takes off one pair of brackets and checks each element against the rest, so "string[][]"
    // goes through here twice. An empty list fits any element type, which is why the filled
    // samples put elements in their lists.
    if (alt.ends_with("[]") && v.is_array()) {
      const std::string item = alt.substr(0, alt.size() - 2);
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (!of_type(types, v[i], item, at + "[" + std::to_string(i) + "]", faults))
          faults.push_back(at + "[" + std::to_string(i) + "]: not " + item);
      }
      // Once the value is a list the alternative is settled, even with faults in its elements;
      // later alternatives are not tried.
      return true;
    }
    if (alt.starts_with("Record<string, ") && alt.ends_with(">") && v.is_object()) {
      // "Record<string, " is 15 characters and the closing ">" one more, hence 15 and 16:
      // "Record<string, number>" has 22 characters and leaves the 6 of "number".
      const std::string value = alt.substr(15, alt.size() - 16);
      for (const auto& [key, item] : v.items()) {
        if (!of_type(types, item, value, at + "." + key, faults))
          faults.push_back(at + "." + key + ": not " + value);
      }
      return true;
    }
    // Named records come last. In a union of several, the first one named takes any object and is
    // the one it is checked against.
    if (types.contains(alt) && v.is_object()) {
      check_record(types, v, alt, at, faults);
      return true;
    }
  }
  // Nothing is added to faults here: the caller knows the path and the full expression and words
  // the message.
  return false;
}

// The path starts with the type's name, which gives messages such as
// "SearchResponse.hits[0].snippet: missing". An empty result means that the reply and the table
// agree.
std::vector<std::string> faults_of(const common::OJson& v, const std::string& type) {
  std::vector<std::string> faults;
  check_record(manifest_types(), v, type, type, faults);
  return faults;
}

// The filled counterpart of a default SearchHit{}. Placed together in one reply they show a hit's
// optional fields both with and without a value.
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
  // total_matches and offset are left without a value here and set in the copy below, so the reply
  // is checked in both of its forms.
  search::SearchResponse whole{.case_id = "case_1",
                               .query = "借款",
                               .effective_mode = "hybrid_rrf",
                               .total_hits = 2,
                               .hits = {full_hit(), search::SearchHit{}},
                               .total_matches = std::nullopt,
                               .offset = std::nullopt};
  // Comparing with an empty list instead of testing empty() makes gtest print the faults
  // themselves when the check fails.
  EXPECT_EQ(faults_of(search::to_json(whole), "SearchResponse"), std::vector<std::string>{});
  search::SearchResponse window = whole;
  window.total_matches = 9;
  window.offset = 4;
  EXPECT_EQ(faults_of(search::to_json(window), "SearchResponse"), std::vector<std::string>{});
}

TEST(ReplyTypes, the_embedding_index_replies_are_the_records_the_table_names) {
  // A project without an index: everything but the id stays at its default, so this is the reply
  // with its optional fields empty. built below gives them values.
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
  // The checks below are shared by several types, and the trace says in a failure which one was
  // being checked.
  SCOPED_TRACE(type);
  Record bare;
  EXPECT_EQ(faults_of(to_json(bare), type), std::vector<std::string>{});
  Record whole;
  fill(whole);
  EXPECT_EQ(faults_of(to_json(whole), type), std::vector<std::string>{});
}

TEST(ReplyTypes, the_project_and_list_records_are_the_records_the_table_names) {
  // fill needs to set just the fields that a default record leaves empty; the others are already
  // in the bare form with their default values.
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
  // Just the aliases are filled: an empty list would pass whatever its element type, so it needs
  // elements to be checked.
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
    // One entry with nothing set and one filled, in the same list, so the nested record is checked
    // in both forms too.
    mcp::McpAuditLogEntry bare;
    mcp::McpAuditLogEntry whole;
    whole.tool_name = "search_evidence";
    whole.case_id = "case_1";
    whole.note = "ok";
    s.recent_logs = {bare, whole};
  });
  expect_fits<review::AnomalyItem>("AnomalyItem", [](review::AnomalyItem& a) {
    // The same pairing for the references: one default, one with a value for each member.
    a.evidence_refs = {review::AnomalyRef{}, review::AnomalyRef{"d1", "借款合同", 2, "…"}};
    a.lawyer_note = "x";
    a.created_at = "x";
    a.updated_at = "x";
  });
}

// Tests the checker itself. The other tests expect no faults, so they would also pass if it found
// nothing; here a reply is spoiled in three ways and each must be reported.
TEST(ReplyTypes, a_reply_unlike_the_table_is_found) {
  common::OJson reply = search::to_json(search::SearchResponse{.case_id = "c",
                                                               .query = "q",
                                                               .effective_mode = "fts5_trigram",
                                                               .total_hits = 1,
                                                               .hits = {full_hit()},
                                                               .total_matches = std::nullopt,
                                                               .offset = std::nullopt});
  // One required field taken out, one unknown key put in, and one number turned into a string.
  reply["hits"][0].erase("snippet");
  reply["hits"][0]["score"] = 1;
  reply["total_hits"] = "1";
  // The order is fixed by check_record: it follows the table's field order, where total_hits
  // stands before hits, and within a hit it reports what is missing before what is unknown. No
  // line says that hits itself is wrong, because of_type settles on the list and reports inside
  // it.
  EXPECT_EQ(faults_of(reply, "SearchResponse"),
            (std::vector<std::string>{"SearchResponse.total_hits: not number",
                                      "SearchResponse.hits[0].snippet: missing",
                                      "SearchResponse.hits[0].score: not in the table"}));
}

// One record a reply names, bare (every optional field empty, every list empty) and whole (every
// field given, every list with an element), as its module's to_json answers it.
struct Sample {
  // Holds finished JSON instead of the records, so that samples of unrelated C++ types fit into
  // one vector. type must be spelt as in the table, since it is both looked up there and ticked
  // off in the last test.
  std::string type;
  common::OJson bare, whole;
};

// Does the same as expect_fits but returns the two forms unchecked, for the last test to go
// through. Record must be default-constructible, and to_json is found in the record's own
// namespace. The callers' lambdas take auto&, so the record type is written just once.
template <class Record, class Fill>
Sample sample(std::string type, Fill fill) {
  Record bare;
  Record whole;
  fill(whole);
  return Sample{std::move(type), to_json(bare), to_json(whole)};
}

// Shared by the PendingItem sample and the page sample that nests it, so a field added here is
// checked in both places.
db::PendingItem whole_pending() {
  db::PendingItem p;
  p.doc_id = "doc_1";
  p.doc_title = "借款合同";
  p.page_id = "page_1";
  p.seq_page_num = 3;
  p.printed_page_label = "iii";
  p.overprint_num = "3";
  p.image_rel_path = "out/p3.png";
  p.block_id = "blk_1";
  p.section_key = "body";
  p.lawyer_note = "x";
  p.verified_at = "2024-05-01T10:00:00Z";
  p.block_excerpt = "…";
  return p;
}

// Used for the status itself and again inside the sync result, which nests it.
mirror::CaseMirrorStatus whole_mirror_status() {
  mirror::CaseMirrorStatus s;
  s.source_dir = "/home/a/src";
  s.local_mirror_dir = "/home/a/mirror";
  s.mirror_synced_at = "2024-05-01T10:00:00Z";
  return s;
}

// Builds one entry for each reply type not covered by a test of its own. The values need the right
// type, not real meaning, so a sample may combine fields that would not normally go together, such
// as ok with an error. A new optional field or list should be filled here, or its non-null form
// goes unchecked.
std::vector<Sample> reply_samples() {
  std::vector<Sample> out;
  out.push_back(sample<live_audio::LiveAudioStatus>("LiveAudioStatus", [](auto& s) {
    s.active = true;
    s.session_id = "live_1";
  }));
  out.push_back(sample<mirror::CaseMirrorStatus>("CaseMirrorStatus",
                                                 [](auto& s) { s = whole_mirror_status(); }));
  // The nested status and project summary get their optional values here, and both lists get an
  // element, so SkippedEntry is checked as well.
  out.push_back(sample<mirror::CaseMirrorSyncResult>("CaseMirrorSyncResult", [](auto& r) {
    r.status = whole_mirror_status();
    r.case_summary.case_number = "2024-1";
    r.unreadable = {mirror::SkippedEntry{"a/b.pdf", "source", "permission", "denied"}};
    r.passed_over = {mirror::SkippedEntry{"c.tmp", "mirror", "in_use", ""}};
  }));
  out.push_back(sample<db::PendingItem>("PendingItem", [](auto& p) { p = whole_pending(); }));
  out.push_back(sample<pages::PageDetail>("PageDetail", [](auto& p) {
    p.doc_type = "contract";
    p.page_numbers_in_doc = {1, 2, 3};
    p.printed_page_label = "ii";
    p.overprint_num = "2";
    p.source_file_name = "a.pdf";
    p.source_file_rel_path = "sources/a.pdf";
    p.source_ext = "pdf";
    // A block with and one without the section, box and timestamps, since one page may hold both
    // kinds.
    pages::PageBlock bare;
    pages::PageBlock whole;
    whole.section_key = "body";
    whole.bbox = db::BBox{0.1, 0.2, 0.3, 0.4};
    whole.timestamp_start_ms = 1000;
    whole.timestamp_end_ms = 2000;
    p.blocks = {bare, whole};
    p.pending_verifications = {db::PendingItem{}, whole_pending()};
  }));
  out.push_back(sample<pages::PageTranslationResult>("PageTranslationResult", [](auto& r) {
    r.model_used = "llm-x";
    pages::BlockTranslationItem whole;
    whole.model_used = "llm-x";
    whole.updated_at = "2024-05-01T10:00:00Z";
    r.items = {pages::BlockTranslationItem{}, whole};
  }));
  out.push_back(sample<ai::RegionOcrResult>("RegionOcrResult", [](auto& r) {
    r.ok = true;
    r.error = "x";
  }));
  // account is free JSON, given as an object here and left at its default in the bare form.
  out.push_back(sample<auth::LocalAuthStatus>("LocalAuthStatus", [](auto& s) {
    s.email = "a@example.org";
    s.detected_country = "CN";
    s.account = common::Json{{"plan", "pro"}};
  }));
  out.push_back(sample<auth::OtpSent>("OtpSent", [](auto& s) { s.message = "sent"; }));
  out.push_back(sample<updater::UpdateCheckResult>("UpdateCheckResult", [](auto& r) {
    r.latest_version = "2.0.0";
    r.published_at = 1714557600;
    // A default manifest is enough: it makes the nested object appear in the reply, and its fields
    // are then checked one by one.
    r.manifest = updater::SignedReleaseManifest{};
  }));
  out.push_back(sample<state::PublicSettings>("PublicSettings", [](auto& v) {
    v.profiles = {state::PublicProfile{}};
    v.has_api_key = true;
  }));
  out.push_back(sample<state::VaultCore>("VaultCore", [](auto& c) {
    c.pid = 4242;
    c.mode = "serve";
    c.self = true;
  }));
  out.push_back(sample<mirror::RelocationSummary>("RelocationSummary", [](auto& r) {
    r.case_summary.source_dir = "/home/a/new";
    r.new_source_dir = "/home/a/new";
  }));
  // Kept outside the lambdas because two samples need it. Capturing it by reference is sound, as
  // sample calls fill at once and does not keep it.
  importing::ImportCandidate whole_candidate;
  whole_candidate.zip_source = "a.zip";
  whole_candidate.cloud_stub_path = "/home/a/.a.icloud";
  out.push_back(
      sample<importing::ImportCandidate>("ImportCandidate", [&](auto& c) { c = whole_candidate; }));
  out.push_back(sample<importing::ScanReport>("ScanReport", [&](auto& r) {
    r.candidates = {importing::ImportCandidate{}, whole_candidate};
    importing::LeftOutFile whole_left;
    whole_left.zip_source = "a.zip";
    whole_left.member = "../evil.md";
    // The scan's files that were left out, again one default and one filled. The counts next to
    // them are keyed by reason, so they are given two keys.
    r.left_out.files = {importing::LeftOutFile{}, whole_left};
    r.left_out.counts = {{"unsupported", 2}, {"duplicate", 1}};
    r.left_out.total = 3;
  }));
  out.push_back(sample<importing::BatchJobStarted>("BatchJobStarted", [](auto& s) {
    s.items = {importing::BatchItemDescriptor{"item_1", "/home/a/a.pdf", "a.pdf"}};
  }));
  out.push_back(sample<native_doc::NativeOriginalPayload>("NativeOriginalPayload", [](auto& p) {
    p.docx_base64 = "UEsDBA==";
    p.text_content = "x";
    p.line_count = 1;
    // The sheet's lists are all filled, because an empty rows or merges would match any element
    // type. p.sheets is then set to a list that also holds a default sheet.
    native_doc::SpreadsheetSheet sheet;
    sheet.col_widths_px = {80, 120};
    sheet.rows = {{"a", "b"}, {"c", "d"}};
    sheet.merges = {native_doc::SpreadsheetMerge{0, 0, 0, 1}};
    p.sheets = std::vector<native_doc::SpreadsheetSheet>{native_doc::SpreadsheetSheet{}, sheet};
  }));
  out.push_back(sample<deliverables::DeliverableRecord>("DeliverableRecord", [](auto& r) {
    r.client_party = "甲";
    r.opposing_party = "乙";
    r.strategy_note = "x";
    // outline, table_rows and lint are free JSON in the record; a small value of the expected
    // shape stands in for each.
    r.outline = common::Json{{"sections", common::Json::array()}};
    r.table_rows = common::Json::array();
    r.lint = common::Json{{"ok", true}};
    r.model_id = "llm-x";
    r.created_at = "2024-05-01T10:00:00Z";
    r.updated_at = "2024-05-01T10:00:00Z";
  }));
  out.push_back(sample<db::AcademicCitationRecord>("AcademicCitationRecord", [](auto& r) {
    // Two forms of author: one with family and given names and no third value, one with those left
    // blank and an institution in the third.
    r.authors = {db::AcademicAuthorItem{"Doe", "Jane", std::nullopt},
                 db::AcademicAuthorItem{"", "", "World Health Organization"}};
    r.chapter_tree = {db::AcademicChapterNode{1, "1", "Introduction", "1 Introduction", 3, "1"}};
  }));
  out.push_back(sample<mcp::McpBundleInfo>("McpBundleInfo", [](auto& b) {
    b.args = {"-m", "core.mcp_server"};
    // The default profile beside it leaves the path, the steps and the install command empty.
    mcp::McpClientProfile whole;
    whole.config_path = "/home/a/.config/x.json";
    whole.steps = {"a", "b"};
    whole.cli_install_cmd = "x mcp add";
    b.clients = {mcp::McpClientProfile{}, whole};
  }));
  out.push_back(sample<mcp::McpSelfCheckResult>("McpSelfCheckResult", [](auto& r) {
    r.ok = true;
    r.tool_names = {"search_evidence"};
    r.authorized_cases = {mcp::McpAuthorizedCase{}};
    r.error = "x";
  }));
  // A lambda because both the PersonItem sample and the overview's list of persons need the same
  // filled person.
  auto whole_person = [] {
    db::PersonItem p;
    p.id_card_or_code = "x";
    p.person_role = "plaintiff";
    p.counterclaim_role = "x";
    p.appellate_role = "x";
    p.contact_info = "x";
    p.first_seen_doc_id = "doc_1";
    p.first_seen_doc_title = "借款合同";
    return p;
  };
  out.push_back(sample<db::PersonItem>("PersonItem", [&](auto& p) { p = whole_person(); }));
  out.push_back(
      sample<review::EntityScopeResult>("EntityScopeResult", [](auto& r) { r.updated = 2; }));
  out.push_back(
      sample<redaction::RedactionScanResult>("RedactionScanResult", [](auto& r) { r.added = 3; }));
  out.push_back(sample<redaction::RedactExportResult>(
      "RedactExportResult", [](auto& r) { r.residual_warnings = {"x"}; }));
  out.push_back(sample<redaction::RedactBackupResult>("RedactBackupResult",
                                                      [](auto& r) { r.entry_count = 2; }));
  out.push_back(sample<redaction::RestoreTextResult>(
      "RestoreTextResult", [](auto& r) { r.unresolved_tokens = {"[PER_9]"}; }));
  out.push_back(sample<redaction::RestoreFileResult>(
      "RestoreFileResult", [](auto& r) { r.unresolved_tokens = {"[PER_9]"}; }));
  out.push_back(
      sample<review::ExportReportResult>("ExportReportResult", [](auto& r) { r.row_count = 4; }));
  out.push_back(sample<db::CaseOverview>("CaseOverview", [&](auto& o) {
    o.persons = {db::PersonItem{}, whole_person()};
    db::StampItem stamp;
    stamp.stamp_type = "official";
    stamp.color = "red";
    stamp.overlapping_text = "x";
    stamp.doc_id = "doc_1";
    stamp.doc_title = "借款合同";
    stamp.seq_page_num = 2;
    o.stamps = {db::StampItem{}, stamp};
    db::TransactionItem t;
    t.trans_date = "2024-01-01";
    t.currency = "CNY";
    t.seq_page_num = 2;
    t.payer_name = "甲";
    o.transactions = {db::TransactionItem{}, t};
    db::DocumentItem d;
    d.doc_type = "contract";
    // documents is kept as JSON, not as records, so the items go through to_json before they are
    // put in.
    o.documents = common::OJson::array({to_json(db::DocumentItem{}), to_json(d)});
  }));
  // Mixes values of a failed and a finished import on purpose: the aim is to have each field
  // present once, not to show a real outcome.
  out.push_back(sample<importing::ImportOutcome>("ImportOutcome", [](auto& o) {
    o.pdf_path = "/home/a/a.pdf";
    o.file_name = "a.pdf";
    o.pages = "1-3";
    o.state = "failed";
    o.failure_code = "PDF_UNREADABLE";
    o.error_kind = "import.file_unreadable";
    o.error_fields = common::Json{{"detail", "x"}};
    o.message = "x";
    o.quality = common::Json{{"status", "done"}};
    o.final_note = common::Json{{"kind", "unread"}};
    o.job_id = "job_1";
    o.ended_at = 1700000000;
  }));
  // list_interrupted_imports answers each recorded batch with its project's name beside it.
  const auto interrupted = [](const importing::RecordedBatch& b) {
    common::OJson j = importing::to_json(b);
    // The batch's own to_json does not write this key; the command adds it, so the sample has to
    // do so too before it is compared with the table.
    j["case_name"] = "课题甲";
    return j;
  };
  importing::RecordedBatch batch;
  batch.job_id = "job_0123456789";
  batch.case_id = "case_1";
  batch.started_at = 1700000000;
  // A failed item with its provenance filled, to stand between a default item and a finished one
  // in the same batch.
  importing::RecordedItem left;
  left.pages = "1-2";
  left.provenance.submitting_party = "x";
  left.provenance.party_reason = "x";
  left.provenance.material_role = "primary";
  left.provenance.pinned_folder_key = "01_core";
  left.state = "failed";
  importing::RecordedItem stored;
  stored.state = "done";
  batch.items = {importing::RecordedItem{}, left, stored};
  // Built by hand, because sample would call to_json on the batch alone and leave out the
  // project's name.
  out.push_back(Sample{"InterruptedBatch", interrupted(importing::RecordedBatch{}), interrupted(batch)});
  out.push_back(sample<search::TextsMatch>("TextsMatch", [](auto& m) {
    m.words = 2;
    // A text without matches next to one with flags and a range, so the innermost lists have
    // elements to check.
    m.texts = {search::TextMatch{}, search::TextMatch{{true, false}, {common::TextRange{0, 3}}}};
  }));
  return out;
}

// Connecting every detected client, on real files in a temporary home: with nothing detected, and
// with one client written, one whose file cannot be, and no project open to outside AI yet.
TEST(ReplyTypes, connecting_every_detected_client_answers_the_record_the_table_names) {
  mcp_test::Env env;
  EXPECT_EQ(faults_of(mcp::install_all_detected_mcp_configs(env.state()), "McpInstallAll"),
            std::vector<std::string>{});
  // The folder alone is enough for this client to count as detected; its configuration is then
  // written by the call below.
  std::filesystem::create_directories(env.home() / ".cursor");
  // A key without a value is not valid TOML, so this client's file cannot be updated and must turn
  // up among the problems.
  mcp_test::write_file(mcp::codex_config_path(), "broken = \n");
  const common::OJson answer = mcp::install_all_detected_mcp_configs(env.state());
  // The two ASSERTs make sure the reply really took its full form. Without them the shape check
  // could pass on a reply with an empty problems list and a null reach.
  ASSERT_EQ(answer["problems"].size(), 1u) << answer.dump();
  ASSERT_FALSE(answer["reach"].is_null()) << answer.dump();
  EXPECT_EQ(faults_of(answer, "McpInstallAll"), std::vector<std::string>{});
}

// Files dropped onto a project: with no folder to copy them into (the short reply), and copied into
// the project's folder, which the stand-in then scans for what is new.
TEST(ReplyTypes, staging_dropped_files_answers_the_record_the_table_names) {
  mcp_test::Env env;
  const auto db_path = env.state().get_db_path();
  // The database has to have its tables before a connection inserts the two projects.
  ASSERT_TRUE(db::ensure_schema(db_path, env.vault()).ok());
  const std::filesystem::path folder = env.root() / "project";
  std::filesystem::create_directories(folder);
  auto conn = db::open_conn(db_path);
  ASSERT_TRUE(conn);
  // No source_dir: with nowhere to copy to, this project gets the short reply.
  ASSERT_TRUE(conn->exec("INSERT INTO cases (id, name) VALUES ('case_bare', 'A')").ok());
  ASSERT_TRUE(conn->exec("INSERT INTO cases (id, name, source_dir) VALUES ('case_1', 'B', '" +
                         folder.string() + "')")
                  .ok());
  const std::filesystem::path dropped = env.root() / "notes.md";
  mcp_test::write_file(dropped, "# Notes\n\nA new page.\n");
  auto bare = importing::stage_dropped_files_to_case(env.state(), "case_bare", {dropped.string()},
                                                     std::nullopt);
  ASSERT_TRUE(bare.ok()) << bare.error();
  // The result is dumped and parsed again because faults_of takes an OJson, the type the table is
  // read into.
  EXPECT_EQ(faults_of(common::OJson::parse(bare->dump()), "StagedFiles"),
            std::vector<std::string>{});
  auto whole =
      importing::stage_dropped_files_to_case(env.state(), "case_1", {dropped.string()}, std::nullopt);
  ASSERT_TRUE(whole.ok()) << whole.error();
  // Shows that the file was copied and then found by the scan. Otherwise the short reply, or an
  // empty candidate list, would be checked a second time in place of the long one.
  ASSERT_EQ((*whole)["copied_files"], 1) << whole->dump();
  ASSERT_EQ((*whole)["scan"]["candidates"].size(), 1u) << whole->dump();
  EXPECT_EQ(faults_of(common::OJson::parse(whole->dump()), "StagedFiles"),
            std::vector<std::string>{});
}

// A frame of live speech, transcribed by a loopback speech service: heard as a sentence of a page
// (the stand-in finds the page), and as silence (the core answers alone).
TEST(ReplyTypes, a_transcribed_frame_answers_the_record_the_table_names) {
  // Declared before app, so the speech service is still there while app is being destroyed.
  testing_support::SpeechServer speech;
  testing_support::TempDir vault;
  testing_support::FakeApp app{vault.path()};
  // The full runtime is needed, not just the schema, because finding the page is the sidecar's
  // work.
  std::filesystem::copy(std::filesystem::path(VT_SOURCE_DIR) / "runtime" / "core",
                        vault.path() / "core", std::filesystem::copy_options::recursive);
  const auto db_path = app.app_state().get_db_path();
  ASSERT_TRUE(db::ensure_schema(db_path, vault.path()).ok());
  auto conn = db::open_conn(db_path);
  ASSERT_TRUE(conn);
  // One document with one page and one block, whose text is the very sentence the speech service
  // will be told to hear, so a match is certain to be there.
  ASSERT_TRUE(conn->exec(R"SQL(
      INSERT INTO cases (id, name, security_level) VALUES ('case_open', 'A', 'saas');
      INSERT INTO documents (id, case_id, doc_title) VALUES ('doc_la', 'case_open', 'Linear Algebra');
      INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('p1', 'case_open', 'doc_la', 1);
      INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) VALUES
        ('b1', 'case_open', 'doc_la', 'p1', 0, 'Eigenvalues describe how a linear map stretches space.');
    )SQL")
                  .ok());
  // The same frame is sent in both rounds. What is heard is set by cue_text, not by the audio, so
  // the samples themselves do not matter.
  const common::Json frame = {{"caseId", "case_open"},   {"pcm16Base64", "AAABAAIAAwA="},
                              {"sampleRate", 16000},     {"channels", 1},
                              {"asrEndpointUrl", speech.base() + "/inference"},
                              {"asrApiKey", nullptr},    {"asrModel", "whisper-1"},
                              {"language", "en"}};
  for (const char* heard : {"Eigenvalues describe how a linear map stretches space.", "   "}) {
    SCOPED_TRACE(heard);
    // Must come before the call, since the service answers with the text cued last.
    speech.cue_text(heard);
    testing_support::Answer a = testing_support::call(app, "transcribe_and_match_live_audio_frame",
                                                      frame, std::chrono::seconds(60));
    ASSERT_TRUE(a.ok) << a.text;
    const common::OJson reply = common::OJson::parse(a.text);
    // The expected count follows from the cue: the sentence matches one page, while the text
    // starting with a space is silence and matches none.
    EXPECT_EQ(reply["matches"].size(), std::string(heard).front() == ' ' ? 0u : 1u) << a.text;
    EXPECT_EQ(faults_of(reply, "LiveFrameMatch"), std::vector<std::string>{});
  }
}

// The records the tests above check, each with its own cases.
const std::set<std::string> kCheckedAbove = {
    "SearchResponse",   "EmbeddingStatus", "RebuildEmbeddingsResult", "CaseSummary",
    "IgnoredFileEntry", "DocumentItem",    "RedactionEntry",          "TimelineEvent",
    "McpHttpStatus",    "AnomalyItem",     "McpInstallAll",           "StagedFiles",
    "LiveFrameMatch"};

// Checks the samples, then goes through the command table to see that each record a command names
// as its reply is covered. A new command with a new reply type fails here until it has a sample in
// reply_samples, or a test of its own and its name in kCheckedAbove.
TEST(ReplyTypes, every_record_a_command_answers_is_checked_against_the_cores_json) {
  std::set<std::string> checked = kCheckedAbove;
  for (const Sample& s : reply_samples()) {
    SCOPED_TRACE(s.type);
    EXPECT_EQ(faults_of(s.bare, s.type), std::vector<std::string>{});
    EXPECT_EQ(faults_of(s.whole, s.type), std::vector<std::string>{});
    // Ticks the type off by name; the names from kCheckedAbove are in the set from the start.
    checked.insert(s.type);
  }
  const common::OJson m = manifest();
  for (const auto& c : m.at("commands")) {
    // The analysis sidecar's answer passed on unchanged: the stand-in's tests check it against the
    // table (runtime/tests/reply_types.py).
    if (!c.contains("reply") || c.contains("reply_from")) continue;
    const std::string reply = c.at("reply").get<std::string>();
    // Splits the reply at " | " as of_type does, so "SearchResponse | null" gives two names to
    // look at.
    std::size_t from = 0;
    while (from <= reply.size()) {
      std::size_t bar = reply.find(" | ", from);
      if (bar == std::string::npos) bar = reply.size();
      std::string alt = reply.substr(from, bar - from);
      from = bar + 3;
      // For a list it is the element's record that needs a test, so one pair of brackets is taken
      // off.
      if (alt.ends_with("[]")) alt.resize(alt.size() - 2);
      // Names that are not records in the table, such as null or string, need no sample. Records
      // nested in a reply are not asked for here either; check_record reaches them through the
      // record that holds them.
      if (m.at("types").contains(alt)) {
        // The message names the command and the record, which is what one needs to add the sample.
        EXPECT_EQ(checked.count(alt), 1u) << c.at("name").get<std::string>() << " answers " << alt
                                          << ", which no test here checks";
      }
    }
  }
}

}  // namespace

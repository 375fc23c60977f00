// Evidence search over one project's text blocks: phrases in the FTS5 trigram index for tokens
// of three or more characters, LIKE substrings for shorter ones (among the candidates of the
// character-gram index when the query has only short tokens), the built-in vectors for
// meaning, and reciprocal-rank fusion of the lexical and vector lists ("hybrid").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/text_fold.h"
#include "db/bbox.h"
#include "db/sqlite.h"
#include "search/search_channels.h"

namespace search {

struct SearchHit {
  std::string block_id;
  std::optional<std::string> doc_id;
  std::optional<std::string> doc_title;
  std::optional<std::string> doc_type;
  std::optional<std::int64_t> seq_page_num;
  std::optional<std::string> printed_page_label;
  std::optional<std::string> overprint_num;
  std::optional<std::string> image_rel_path;
  std::optional<std::string> section_key;
  std::string block_type;
  std::optional<double> bm25_score;      // FTS5 rank to four decimals; lower is better
  std::optional<double> semantic_score;  // vector score to four decimals
  std::string match_source;              // "lexical", "semantic" or "both"
  std::optional<db::BBox> bbox;
  std::string snippet;
  // What the query matched, as the interface marks it: stretches of the block's text as stored
  // (characters, common::match_ranges), the stored text of each (each once, in order), and the
  // stretches of the snippet.
  std::vector<common::TextRange> match_ranges;
  std::vector<std::string> match_texts;
  std::vector<common::TextRange> snippet_ranges;
};

struct SearchResponse {
  std::string case_id;
  std::string query;
  // "fts5_trigram", "fts5_trigram+like", "exact_substring_short_cjk", "hybrid_rrf",
  // "semantic_vector" or "semantic_unindexed".
  std::string effective_mode;
  std::int64_t total_hits = 0;
  std::vector<SearchHit> hits;
  // Only for a windowed search: the number of hits of the whole result, and where the window
  // starts in it.
  std::optional<std::int64_t> total_matches;
  std::optional<std::int64_t> offset;
};

// What is searched for, and where.
struct SearchQuery {
  std::string case_id{};
  std::string query{};
  std::optional<std::string> mode{};
  std::optional<std::string> doc_id{};
  std::optional<std::string> section_key{};
  std::optional<std::int64_t> limit{};
};

struct SearchControl {
  // A window of the whole result: with an offset the search runs as without a limit, and the
  // reply holds `limit` hits (the rest when none) from the offset, with the whole count.
  std::optional<std::int64_t> offset;
  // The language of refusals: "zh", "en" or "ja".
  std::string lang = "zh";
  // Raised by a newer search of the same channel: the search stops and is refused as superseded.
  StopFlag stop;
};

common::OJson to_json(const SearchHit& h);
common::OJson to_json(const SearchResponse& r);

// Mode "hybrid" (the default when none), "semantic", or anything else for the lexical search
// alone; compared trimmed and lower-cased. A limit of none or 0 or less means no limit. Empty
// docId and sectionKey filter nothing. A query without tokens is answered without opening the
// database. A query with a NUL, longer than max_query_chars() or of more than max_query_terms()
// words is refused (query_bounds.h) before any work. Other errors are the database engine's text.
common::Result<SearchResponse> search_evidence(const std::filesystem::path& db_path,
                                               const SearchQuery& query,
                                               const SearchControl& control = {});

// Hits of the given blocks (any project) keyed by id: match source "semantic", no scores,
// snippets for `tokens`. Blocks that do not exist are missing from the map.
common::Result<std::unordered_map<std::string, SearchHit>> fetch_blocks_by_ids(
    db::Connection& conn, const std::vector<std::string>& block_ids,
    const std::vector<std::string>& tokens);

}  // namespace search

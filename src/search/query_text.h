// The text side of evidence search: query tokens and the snippet shown for a hit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_fold.h"
#include "search/ranking_table.h"

namespace search {

inline constexpr std::size_t kSnippetBudget = ranking::kSnippetBudget;

// The search form of each token (common/text_fold.h), those that fold to nothing dropped.
std::vector<std::string> fold_tokens(const std::vector<std::string>& tokens);

// Tokens of the query: split at white space; a group in double quotes or in apostrophes is one
// token (white space and the other quote included); tokens are trimmed, empty ones dropped.
std::vector<std::string> tokenize_query(std::string_view query);

// Length in characters (Unicode scalar values).
std::size_t char_count(std::string_view text);

// The text with white space runs collapsed; when longer than `budget` characters, a window of
// `budget` characters starting a third of the budget before the first token found (compared in
// the search form, common/text_fold.h, and placed in the text as stored), with "…" where text
// was cut.
std::string make_snippet(std::string_view text, const std::vector<std::string>& tokens,
                         std::size_t budget = kSnippetBudget);

// The snippet with the stretches of it that the tokens matched (common::match_ranges over the
// collapsed text, cut to the window and counted in the snippet's own characters, its "…"
// included): a match the window cuts is marked as far as it shows.
struct MarkedSnippet {
  std::string text;
  std::vector<common::TextRange> ranges;
};
MarkedSnippet make_marked_snippet(std::string_view text, const std::vector<std::string>& tokens,
                                  std::size_t budget = kSnippetBudget);

// The FTS5 query of the long tokens: each a phrase (inner double quotes doubled), joined with
// " AND ".
std::string fts_phrase_query(const std::vector<std::string>& tokens);

}  // namespace search
